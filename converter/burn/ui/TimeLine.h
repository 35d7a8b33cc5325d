// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace tessaline {

// The burn window's time line: marks from 0 to 90 minutes and a green bar
// for the length of the list.
class TimeLine : public QWidget {
  Q_OBJECT
 public:
  explicit TimeLine(QWidget* parent = nullptr);

  // The list's total in whole minutes; above 90 the bar fills the line.
  void SetMinutes(qint64 minutes);
  qint64 Minutes() const { return minutes_; }
  // The share of the line the bar fills, 0 to 1.
  double Share() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qint64 minutes_ = 0;
};

}  // namespace tessaline
