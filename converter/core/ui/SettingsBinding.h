// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <string>

#include "Presets.h"
#include "QtText.h"
#include "SettingsFile.h"

// How the Settings window's controls meet the window-free settings and presets.
namespace tessaline {

class frmSettings;

// Fills every quality and channel list except the WMA profiles, none chosen.
void FillQualityLists(frmSettings& settings);
// Sets each control whose value is present and within its list; the others stay.
void ApplySettings(frmSettings& settings, const Settings& values);
Settings SettingsFromControls(const frmSettings& settings);
QualitySettings QualityFromControls(const frmSettings& settings);
// Writes every key from the controls into the settings file at `path`.
bool WriteSettings(const frmSettings& settings, const QString& path);
// The message shown when settings.ini cannot be written.
QString SettingsNotSavedText(const QString& path);

}  // namespace tessaline
