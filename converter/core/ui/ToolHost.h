// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "Presets.h"

namespace tessaline {

class AudioListView;

// What the main window offers the windows it opens (mixing, normalising, burning),
// so that they need nothing of the main window itself.
class ToolHost {
 public:
  virtual ~ToolHost() = default;

  // The main window's file list; a tool window copies its rows when it loads.
  virtual const AudioListView& MainList() const = 0;
  // The main window's output folder field.
  virtual QString OutputFolder() const = 0;
  // What the Settings window holds now for the quality of each format.
  virtual QualitySettings Quality() const = 0;
  // Shows the Settings window on tab `tab` without blocking the caller's window.
  virtual void ShowSettingsTab(int tab) = 0;
  // Starts the main window's delayed deletion of the temporary files.
  virtual void RequestCleanUp() = 0;
  // Stops the main window's player; every tool window calls it before it opens.
  virtual void StopPlayback() {}
};

}  // namespace tessaline
