// SPDX-License-Identifier: GPL-3.0-or-later
#include "frmOverwrite.h"

#include "Artwork.h"
#include "Dialogs.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessaline {

namespace {

QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QString& tip) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setToolTip(tip);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

frmOverwrite::frmOverwrite(Dialogs& dialogs, const QString& oldFilename, const QString& filter,
                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      strOldFilename(oldFilename),
      strFilter(filter),
      dialogs_(dialogs) {
  setObjectName("frmOverwrite");
  setWindowTitle(QStringLiteral("Overwrite file(s)"));
  setModal(true);

  imgWarning = new QLabel(this);
  imgWarning->setObjectName("imgWarning");
  imgWarning->setPixmap(Artwork::WarningPicture());
  imgWarning->setAlignment(Qt::AlignTop);
  lblMsg = new QLabel(this);
  lblMsg->setObjectName("lblMsg");
  lblMsg->setWordWrap(true);
  lblMsg->setMinimumWidth(420);
  lblMsg->setText(QStringLiteral("File: ") + strOldFilename +
                  QStringLiteral(" Already Exists! Do you like to overwrite this file?"));

  cmdYes = Button(this, "cmdYes", QStringLiteral("&Yes"), QStringLiteral("Yes"));
  cmdYesAll = Button(this, "cmdYesAll", QStringLiteral("Yes to &All"), QStringLiteral("Yes to All"));
  cmdSaveAs = Button(this, "cmdSaveAs", QStringLiteral("&Save As"), QStringLiteral("Save As"));
  cmdSkip = Button(this, "cmdSkip", QStringLiteral("&Skip"), QStringLiteral("Skip"));
  cmdSkipAll = Button(this, "cmdSkipAll", QStringLiteral("&Skip All"), QStringLiteral("Skip All"));
  // Enter keeps the existing file; writing over it takes a deliberate choice.
  cmdSkip->setDefault(true);
  chkAlways = new QCheckBox(
      QStringLiteral("Always Overwrite (Never show this dialog message again)"), this);
  chkAlways->setObjectName("chkAlways");

  connect(cmdYes, &QPushButton::clicked, this, [this] { Answer(QStringLiteral("Yes")); });
  connect(cmdYesAll, &QPushButton::clicked, this, [this] { Answer(QStringLiteral("Yes All")); });
  connect(cmdSkip, &QPushButton::clicked, this, [this] { Answer(QStringLiteral("Skip")); });
  connect(cmdSkipAll, &QPushButton::clicked, this, [this] { Answer(QStringLiteral("Skip All")); });
  connect(cmdSaveAs, &QPushButton::clicked, this, &frmOverwrite::cmdSaveAs_Click);
  connect(chkAlways, &QCheckBox::clicked, this, [this](bool checked) {
    if (!checked) return;
    alwaysOverwrite = true;
    Answer(QStringLiteral("Yes All"));
  });

  auto* top = new QHBoxLayout;
  top->addWidget(imgWarning);
  top->addSpacing(10);
  top->addWidget(lblMsg, 1);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {cmdYes, cmdYesAll, cmdSaveAs, cmdSkip, cmdSkipAll}) buttons->addWidget(b);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addLayout(top);
  layout->addSpacing(10);
  layout->addLayout(buttons);
  layout->addWidget(chkAlways);
  setFixedSize(sizeHint());
  cmdSkip->setFocus();
}

void frmOverwrite::Answer(const QString& respond) {
  strOverwriteRespond = respond;
  done(QDialog::Accepted);
}

void frmOverwrite::reject() {
  if (strOverwriteRespond.isEmpty()) strOverwriteRespond = QStringLiteral("Skip");
  QDialog::reject();
}

void frmOverwrite::cmdSaveAs_Click() {
  const QString filter =
      strFilter.isEmpty() ? QString() : QStringLiteral("*%1 (*%1)").arg(strFilter);
  const QString path = dialogs_.saveFileName(this, QStringLiteral("Save As"), filter);
  // Leaving the save dialog without a name keeps the question open, so the existing
  // file is never written over without an answer.
  if (path.isEmpty()) return;
  // The run appends the extension to the chosen name, so the file it writes may exist
  // although the save dialog saw no clash; that file is only replaced on a Yes.
  const QString target = path + strFilter;
  if (QFileInfo::exists(target) &&
      !dialogs_.askYesNo(this, QStringLiteral("Save As"),
                         QStringLiteral("File: ") + target +
                             QStringLiteral(" Already Exists! Do you like to overwrite this file?")))
    return;
  strNewFileName = path;
  Answer(QStringLiteral("Yes"));
}

}  // namespace tessaline
