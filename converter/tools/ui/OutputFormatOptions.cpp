// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFormatOptions.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>

#include "Presets.h"

namespace tessaline {

OutputFormatOptions::OutputFormatOptions(QWidget* parent)
    : QGroupBox(QStringLiteral("Output Format:"), parent) {
  setObjectName("fraOutputFormat");
  auto* group = new QButtonGroup(this);
  auto* row = new QHBoxLayout(this);
  // Each button's group id is its format constant. The group keeps the buttons exclusive, and its
  // idClicked passes that id straight on as formatChosen.
  auto option = [&](const char* name, const char* text, int format) {
    auto* button = new QRadioButton(QString::fromUtf8(text), this);
    button->setObjectName(name);
    group->addButton(button, format);
    row->addWidget(button);
    return button;
  };
  optMP2 = option("optMP2", "MP2", kMp2);
  optMP3 = option("optMP3", "MP3", kMp3);
  optWAV = option("optWAV", "WAV", kWav);
  optWMA = option("optWMA", "WMA", kWma);
  optOGG = option("optOGG", "OGG", kOgg);
  row->addStretch(1);
  optMP3->setChecked(true);
  connect(group, &QButtonGroup::idClicked, this, &OutputFormatOptions::formatChosen);
}

// Only four buttons are tested. Whenever none of them is checked, the result is kMp3, matching the
// button checked at start.
int OutputFormatOptions::Format() const {
  if (optMP2->isChecked()) return kMp2;
  if (optWAV->isChecked()) return kWav;
  if (optWMA->isChecked()) return kWma;
  if (optOGG->isChecked()) return kOgg;
  return kMp3;
}

}  // namespace tessaline
