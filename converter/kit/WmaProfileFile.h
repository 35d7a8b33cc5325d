// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace tessaline {

// One WMA encoding profile.
struct WmaProfile {
  std::string name;     // "WMA 128 kbps, 44 kHz, Stereo"
  std::string details;  // "Music: 44,100 Hz; Stereo; 128 kbps"
  int rate = 44100;     // Hz
  int channels = 2;
  int bitrate = 128;    // kbit/s
};

// The kit's WMA profile object over its profile file, a small INI file with one
// section per profile ("[Profile1]", "[Profile2]", ...) holding Name, Details,
// Rate, Channels and Bitrate. LoadProfileFile writes the default set when the file
// is missing, and the profiles loaded last are the ones AudioFile::SetWmaProfile
// picks from.
class WmaProfileFile {
 public:
  enum Result : int { kOk = 0, kFailed = -1 };

  // Loads the profile list. A missing file is first written with the default set
  // (a failure to write it still loads the defaults). A file that cannot be read
  // leaves the list empty and returns kFailed. Sections with a rate, channel count
  // or bit rate out of reach are left out.
  int LoadProfileFile(const std::string& path);

  int ProfileCount() const;
  // 1 to ProfileCount(); 0 when the list is empty. Setting a number out of range
  // leaves the selection unchanged.
  int ProfileNum() const;
  void ProfileNum(int number);
  std::string ProfileName() const;
  std::string ProfileDetails() const;
  // The selected profile; nullptr when the list is empty.
  const WmaProfile* Current() const;

  // The profiles written into a new profile file.
  static std::vector<WmaProfile> DefaultProfiles();
  // The profiles of the file loaded last by any WmaProfileFile, else the defaults.
  static std::vector<WmaProfile> ActiveProfiles();
  std::string LastError() const { return lastError_; }

 private:
  std::vector<WmaProfile> profiles_;
  int current_ = 0;
  std::string lastError_;
};

}  // namespace tessaline
