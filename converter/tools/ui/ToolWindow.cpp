// SPDX-License-Identifier: GPL-3.0-or-later
#include "ToolWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "Artwork.h"
#include "AudioListView.h"
#include "OutputFormatOptions.h"
#include "Placement.h"
#include "ToolHost.h"

namespace tessaline {

// A negative listKind selects Kind::kTool; any other value is cast unchecked to
// AudioListView::Kind.
ToolWindow::ToolWindow(Dialogs& dialogs, ToolHost& host, QWidget* parent, int listKind)
    : QWidget(parent, Qt::Dialog),
      dialogs_(dialogs),
      host_(host) {
  host_.StopPlayback();
  setWindowIcon(Artwork::AppIcon());
  lsAudio = new AudioListView(
      dialogs_, listKind < 0 ? AudioListView::Kind::kTool : static_cast<AudioListView::Kind>(listKind), this);
  lsAudio->setObjectName("lsAudio");
  // The drop area belongs to the list; the window only keeps a pointer to it.
  picDragDrop = lsAudio->dropArea();
  mnuPopup = new QMenu(this);
  mnuPopup->setObjectName("mnuPopup");
  // The menu opens at the point the list passes in its contextMenuWanted signal.
  connect(lsAudio, &AudioListView::contextMenuWanted, mnuPopup,
          [this](const QPoint& at) { mnuPopup->popup(at); });

  lblOutputCaption = new QLabel(this);
  lblOutput = new QLineEdit(this);
  lblOutput->setObjectName("lblOutput");
  lblOutput->setReadOnly(true);
  cmdBrowse = new QToolButton(this);
  cmdBrowse->setObjectName("cmdBrowse");
  cmdBrowse->setIcon(Artwork::ToolIcon(Artwork::Tool::Folder));
  cmdBrowse->setAutoRaise(true);
  auto* outputRow = new QHBoxLayout;
  outputRow->addWidget(lblOutputCaption);
  outputRow->addWidget(lblOutput, 1);
  outputRow->addWidget(cmdBrowse);

  fraFormat = new OutputFormatOptions(this);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  lblStatus = new QLabel(QStringLiteral("Status:"), this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setWordWrap(true);
  cmdAction = new QPushButton(this);
  cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
  cmdCancel->setObjectName("cmdCancel");
  auto* bottomRow = new QHBoxLayout;
  bottomRow->addWidget(lblStatus, 1);
  bottomRow->addWidget(cmdAction);
  bottomRow->addWidget(cmdCancel);

  // extraRows_ sits between the list and the output row, and extraRows() hands it to derived
  // windows for their own rows.
  extraRows_ = new QVBoxLayout;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lsAudio, 1);
  layout->addLayout(extraRows_);
  layout->addLayout(outputRow);
  layout->addWidget(fraFormat);
  layout->addWidget(ProgressBar1);
  layout->addLayout(bottomRow);
  resize(BoundedToScreen(QSize(640, 500), parent, kFrameAllowance));

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Escape clicks Cancel, so it takes the same path as a press of the button.
  connect(escape, &QShortcut::activated, cmdCancel, &QPushButton::click);
}

void ToolWindow::showEvent(QShowEvent* event) {
  // placed_ limits centring to the first show, so a window hidden and shown again keeps where it
  // was.
  if (!placed_) {
    placed_ = true;
    CentreOver(this, parentWidget());
  }
  QWidget::showEvent(event);
}

void ToolWindow::SetStatus(const QString& text) { lblStatus->setText(text); }

// Work runs on the GUI thread. Pumping lets repaints happen and lets clicks reach the window,
// including Cancel and the close box, which can re-enter closeEvent while the work is still
// running.
void ToolWindow::Pump() { QCoreApplication::processEvents(); }

void ToolWindow::RunWork(const std::function<void()>& work) {
  running_ = true;
  work();
  running_ = false;
  // A close that arrived during the work was only noted; the deletion happens here, after the work
  // has returned.
  if (closeWanted_) deleteLater();
}

void ToolWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // The work is still on the stack below this close (it pumps the event loop):
  // the window must outlive it.
  if (running_) {
    closeWanted_ = true;
    CancelWork();
  } else {
    // deleteLater rather than delete, because this handler is still running on the window.
    deleteLater();
  }
}

}  // namespace tessaline
