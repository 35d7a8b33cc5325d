// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include "AudioListView.h"
#include "ToolHost.h"

namespace tessaline::test {

// The main window as the tool windows see it: a main list of its own and records
// of what the windows asked for.
class FakeToolHost : public ToolHost {
 public:
  explicit FakeToolHost(Dialogs& dialogs) : mainList(dialogs, AudioListView::Kind::kMain) {}

  const AudioListView& MainList() const override { return mainList; }
  QString OutputFolder() const override { return outputFolder; }
  QualitySettings Quality() const override { return quality; }
  void ShowSettingsTab(int tab) override { settingsTabs << tab; }
  void RequestCleanUp() override { ++cleanUps; }
  void StopPlayback() override { ++playbackStops; }

  AudioListView mainList;
  QString outputFolder;
  QualitySettings quality;
  QList<int> settingsTabs;
  int cleanUps = 0;
  int playbackStops = 0;
};

}  // namespace tessaline::test
