// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>

class QRadioButton;

namespace tessaline {

// "Output Format:" with the five exclusive options of the tool windows, "MP2",
// "MP3" (chosen at start), "WAV", "WMA", "OGG".
class OutputFormatOptions : public QGroupBox {
  Q_OBJECT
 public:
  explicit OutputFormatOptions(QWidget* parent = nullptr);

  // The chosen output format position (kMp2, kMp3, kWav, kWma or kOgg).
  int Format() const;

  QRadioButton* optMP2;
  QRadioButton* optMP3;
  QRadioButton* optWAV;
  QRadioButton* optWMA;
  QRadioButton* optOGG;

 signals:
  // A click chose this output format position.
  void formatChosen(int format);
};

}  // namespace tessaline
