// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsBinding.h"

#include "frmSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

namespace tessaline {

namespace {

void Fill(QComboBox* list, const std::vector<std::string>& entries) {
  list->clear();
  for (const auto& entry : entries) list->addItem(ToQ(entry));
  list->setCurrentIndex(-1);
}

void Choose(QComboBox* list, const std::optional<int>& position) {
  if (position && *position >= 0 && *position < list->count()) list->setCurrentIndex(*position);
}

void Tick(QCheckBox* box, const std::optional<bool>& value) {
  if (value) box->setChecked(*value);
}

std::optional<int> Position(const QComboBox* list) {
  return list->currentIndex();
}

}  // namespace

void FillQualityLists(frmSettings& s) {
  Fill(s.cboMP3Attributes, Presets::Mp3Entries());
  Fill(s.cboMP2Attributes, Presets::Mp2Entries());
  Fill(s.cboOGGAttributes, Presets::OggEntries());
  Fill(s.cboWAVAttributes, Presets::WavEntries());
  Fill(s.cboVOXAttributes, Presets::VoxEntries());
  for (QComboBox* list : {s.cboMP3Channel, s.cboMP2Channel, s.cboOGGChannel, s.cboWAVChannel})
    Fill(list, Presets::ChannelEntries());
  Fill(s.cboVOXChannel, Presets::VoxChannelEntries());
  Fill(s.cboFLACAttributes, Presets::FlacEntries());
  Fill(s.cboFLACRate, Presets::FlacRateEntries());
  Fill(s.cboFLACBits, Presets::FlacBitsEntries());
  Fill(s.cboFLACChannel, Presets::FlacChannelEntries());
  Fill(s.cboOPUSAttributes, Presets::OpusEntries());
  Fill(s.cboOPUSChannel, Presets::ChannelEntries());
}

void ApplySettings(frmSettings& s, const Settings& v) {
  s.lblLocation->setText(ToQ(v.lblLocation));
  Tick(s.chkOpenFolder, v.chkOpenFolder);
  Tick(s.chkOverwrite, v.chkOverwrite);
  Tick(s.chkSettings, v.chkSettings);
  Tick(s.chkSound, v.chkSound);
  Tick(s.chkReplayGain, v.chkReplayGain);
  Choose(s.cboNormalization, v.cboNormalization);
  Choose(s.cboMP3Attributes, v.cboMP3Attributes);
  Choose(s.cboMP3Channel, v.cboMP3Channel);
  Choose(s.cboMP2Attributes, v.cboMP2Attributes);
  Choose(s.cboMP2Channel, v.cboMP2Channel);
  Choose(s.cboVOXAttributes, v.cboVOXAttributes);
  Choose(s.cboVOXChannel, v.cboVOXChannel);
  Choose(s.cboWMAAttributes, v.cboWMAAttributes);
  Choose(s.cboOGGAttributes, v.cboOGGAttributes);
  Choose(s.cboOGGChannel, v.cboOGGChannel);
  Choose(s.cboWAVAttributes, v.cboWAVAttributes);
  Choose(s.cboWAVChannel, v.cboWAVChannel);
  Choose(s.cboFLACAttributes, v.cboFLACAttributes);
  Choose(s.cboFLACRate, v.cboFLACRate);
  Choose(s.cboFLACBits, v.cboFLACBits);
  Choose(s.cboFLACChannel, v.cboFLACChannel);
  Choose(s.cboOPUSAttributes, v.cboOPUSAttributes);
  Choose(s.cboOPUSChannel, v.cboOPUSChannel);
}

Settings SettingsFromControls(const frmSettings& s) {
  Settings v;
  v.lblLocation = ToStd(s.lblLocation->text());
  v.chkOpenFolder = s.chkOpenFolder->isChecked();
  v.chkOverwrite = s.chkOverwrite->isChecked();
  v.chkSettings = s.chkSettings->isChecked();
  v.chkSound = s.chkSound->isChecked();
  v.chkReplayGain = s.chkReplayGain->isChecked();
  v.cboNormalization = Position(s.cboNormalization);
  v.cboMP3Attributes = Position(s.cboMP3Attributes);
  v.cboMP3Channel = Position(s.cboMP3Channel);
  v.cboMP2Attributes = Position(s.cboMP2Attributes);
  v.cboMP2Channel = Position(s.cboMP2Channel);
  v.cboVOXAttributes = Position(s.cboVOXAttributes);
  v.cboVOXChannel = Position(s.cboVOXChannel);
  v.cboWMAAttributes = Position(s.cboWMAAttributes);
  v.cboOGGAttributes = Position(s.cboOGGAttributes);
  v.cboOGGChannel = Position(s.cboOGGChannel);
  v.cboWAVAttributes = Position(s.cboWAVAttributes);
  v.cboWAVChannel = Position(s.cboWAVChannel);
  v.cboFLACAttributes = Position(s.cboFLACAttributes);
  v.cboFLACRate = Position(s.cboFLACRate);
  v.cboFLACBits = Position(s.cboFLACBits);
  v.cboFLACChannel = Position(s.cboFLACChannel);
  v.cboOPUSAttributes = Position(s.cboOPUSAttributes);
  v.cboOPUSChannel = Position(s.cboOPUSChannel);
  return v;
}

QualitySettings QualityFromControls(const frmSettings& s) {
  QualitySettings q;
  q.mp3Quality = s.cboMP3Attributes->currentIndex();
  q.mp3Channel = s.cboMP3Channel->currentIndex();
  q.mp2Quality = s.cboMP2Attributes->currentIndex();
  q.mp2Channel = s.cboMP2Channel->currentIndex();
  q.oggQuality = s.cboOGGAttributes->currentIndex();
  q.oggChannel = s.cboOGGChannel->currentIndex();
  q.wavQuality = s.cboWAVAttributes->currentIndex();
  q.wavChannel = s.cboWAVChannel->currentIndex();
  q.voxQuality = s.cboVOXAttributes->currentIndex();
  q.voxChannel = s.cboVOXChannel->currentIndex();
  q.wmaProfile = s.cboWMAAttributes->currentIndex();
  q.flacQuality = s.cboFLACAttributes->currentIndex();
  q.flacRate = s.cboFLACRate->currentIndex();
  q.flacBits = s.cboFLACBits->currentIndex();
  q.flacChannel = s.cboFLACChannel->currentIndex();
  q.opusQuality = s.cboOPUSAttributes->currentIndex();
  q.opusChannel = s.cboOPUSChannel->currentIndex();
  return q;
}

bool WriteSettings(const frmSettings& s, const QString& path) {
  SettingsFile file(ToStd(path));
  return file.Save(SettingsFromControls(s));
}

QString SettingsNotSavedText(const QString& path) {
  return QStringLiteral("The settings could not be saved to %1.").arg(path);
}

}  // namespace tessaline
