// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlayerPanel.h"

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidgetItem>

#include "AudioListView.h"
#include "QtText.h"
#include "Visualizer.h"
#include "VisualPresets.h"
#include "frmMain.h"

namespace tessaline {

PlayerPanel::PlayerPanel(frmMain& main)
    : QObject(&main),
      main_(main),
      // The wake-up comes on the audio thread: it only queues the delivery here.
      control_(*this, [this] { QMetaObject::invokeMethod(this, [this] { control_.DeliverEvents(); }, Qt::QueuedConnection); }) {
  tick_ = new QTimer(this);
  tick_->setTimerType(Qt::PreciseTimer);
  tick_->setInterval(TickInterval());
  connect(tick_, &QTimer::timeout, this, [this] { control_.Tick(); });

  const bool available = control_.Available();
  for (QAction* a : {main.mnuPlay, main.mnuStop, main.mnuPause, main.mnuForward, main.mnuBackward,
                     main.mnuNextSong, main.mnuPreviousSong, main.mnuPopPlay})
    a->setEnabled(available);
  for (QToolButton* b : {main.cmdPlay, main.cmdPause, main.cmdStop, main.cmdForward, main.cmdBackward})
    b->setEnabled(available);
  main.slPosition->setEnabled(available);

  PlayerControl& c = control_;
  for (QAction* play : {main.mnuPlay, main.mnuPopPlay}) connect(play, &QAction::triggered, this, [&c] { c.Play(); });
  connect(main.cmdPlay, &QToolButton::clicked, this, [&c] { c.Play(); });
  connect(main.mnuStop, &QAction::triggered, this, [&c] { c.Stop(); });
  connect(main.cmdStop, &QToolButton::clicked, this, [this, &c] {
    c.Stop();
    VisualDraw({});
  });
  connect(main.mnuPause, &QAction::triggered, this, [&c] { c.Pause(); });
  connect(main.cmdPause, &QToolButton::clicked, this, [&c] { c.Pause(); });
  connect(main.mnuForward, &QAction::triggered, this, [&c] { c.Forward(); });
  connect(main.cmdForward, &QToolButton::clicked, this, [&c] { c.Forward(); });
  connect(main.mnuBackward, &QAction::triggered, this, [&c] { c.Backward(); });
  connect(main.cmdBackward, &QToolButton::clicked, this, [&c] { c.Backward(); });
  connect(main.mnuNextSong, &QAction::triggered, this, [&c] { c.Next(); });
  connect(main.mnuPreviousSong, &QAction::triggered, this, [&c] { c.Previous(); });
  connect(main.slPosition, &QSlider::sliderPressed, this, [&c] { c.SliderPressed(); });
  connect(main.slPosition, &QSlider::sliderReleased, this,
          [this, &c] { c.SliderReleased(main_.slPosition->value()); });
  // A drag seeks once, on release. Every other move (a click on the groove, the
  // arrow, Page, Home and End keys, the wheel) seeks at once; a press that sets
  // the handle where the mouse is starts a drag.
  connect(main.slPosition, &QAbstractSlider::actionTriggered, this, [this, &c](int action) {
    if (action == QAbstractSlider::SliderNoAction) return;
    if (action == QAbstractSlider::SliderMove &&
        (main_.slPosition->isSliderDown() || QGuiApplication::mouseButtons() != Qt::NoButton))
      return;
    c.SliderMoved(main_.slPosition->sliderPosition());
  });
  connect(main.cboVisual, &QComboBox::currentIndexChanged, this, [this](int type) {
    if (type >= 0) main_.AV->SetProperty(Visualizer::kType, type);
  });
}

PlayerPanel::~PlayerPanel() = default;

int PlayerPanel::TickInterval() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double hz = screen && screen->refreshRate() >= 20 ? screen->refreshRate() : 60.0;
  return std::max(1, static_cast<int>(1000 / hz));
}

void PlayerPanel::ApplyPreset(int n) {
  if (n < 0 || n >= kVisualPresetCount) return;
  const VisualPreset& preset = VisualPresetAt(n);
  main_.cboVisual->setCurrentIndex(preset.type);
  for (const auto& [id, value] : preset.properties) main_.AV->SetProperty(id, value);
}

int PlayerPanel::RowCount() const { return main_.lsAudio->RowCount(); }

int PlayerPanel::SelectedRow() const {
  const QList<int> rows = main_.lsAudio->SelectedRows();
  return rows.isEmpty() ? 0 : rows.front();
}

void PlayerPanel::SelectRow(int row) { main_.lsAudio->SelectRow(row); }

std::string PlayerPanel::RowPath(int row) const {
  return ToStd(main_.lsAudio->Text(row, AudioListView::Location));
}

int PlayerPanel::SliderValue() const { return main_.slPosition->value(); }

void PlayerPanel::ShowSlider(int value) { main_.slPosition->setValue(value); }

void PlayerPanel::ShowTime(const std::string& text) {
  main_.Label1->setText(ToQ(text));
  main_.Label1->repaint();
}

void PlayerPanel::VisualFormat(int rate, int channels) { main_.AV->SetFormat(rate, channels); }

void PlayerPanel::VisualDraw(const std::vector<int16_t>& samples) { main_.AV->Draw(samples); }

void PlayerPanel::RefreshStatusBar() { main_.RefreshStatusBar(); }

void PlayerPanel::PlayingChanged(bool playing) {
  if (playing) tick_->start();
  else tick_->stop();
}

}  // namespace tessaline
