// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFile.h"
#include "TestSupport.h"
#include "WmaProfileFile.h"

using namespace tessaline;
using testsupport::TempDir;

// A path with no file behind it is written with the default set and then loaded, so the call
// succeeds and the count matches the defaults. Numbering is 1-based: the first profile is selected
// after the load, and profile n is the defaults' entry n - 1.
TEST(WmaProfileFile, AMissingFileIsWrittenWithTheDefaultSet) {
  TempDir dir;
  std::string path = dir / "NCTWMAProfiles.prx";
  WmaProfileFile profiles;
  ASSERT_EQ(profiles.LoadProfileFile(path), 0) << profiles.LastError();
  ASSERT_TRUE(std::filesystem::exists(path));
  const auto defaults = WmaProfileFile::DefaultProfiles();
  ASSERT_EQ(profiles.ProfileCount(), int(defaults.size()));
  EXPECT_EQ(profiles.ProfileNum(), 1);
  for (int n = 1; n <= profiles.ProfileCount(); ++n) {
    profiles.ProfileNum(n);
    EXPECT_EQ(profiles.ProfileNum(), n);
    EXPECT_EQ(profiles.ProfileName(), defaults[n - 1].name);
    EXPECT_EQ(profiles.ProfileDetails(), defaults[n - 1].details);
  }
  // Out of range leaves the selection alone.
  profiles.ProfileNum(0);
  // After the loop the last profile is selected. Numbers 0 and count + 1 are both ignored, so the
  // selection stays at the count.
  profiles.ProfileNum(profiles.ProfileCount() + 1);
  EXPECT_EQ(profiles.ProfileNum(), profiles.ProfileCount());
  // A second load reads the file just written.
  WmaProfileFile again;
  ASSERT_EQ(again.LoadProfileFile(path), 0);
  EXPECT_EQ(again.ProfileCount(), int(defaults.size()));
}

// Each default profile, picked by its number through AudioFile, must give a wmav2 file with that
// profile's rate and channels.
TEST(WmaProfileFile, EveryDefaultProfileEncodes) {
  TempDir dir;
  WmaProfileFile profiles;
  ASSERT_EQ(profiles.LoadProfileFile(dir / "p.prx"), 0);
  for (int n = 1; n <= profiles.ProfileCount(); ++n) {
    SCOPED_TRACE(n);
    profiles.ProfileNum(n);
    const WmaProfile* p = profiles.Current();
    AudioFile w;
    ASSERT_EQ(w.SetWmaProfile(n), 0);
    std::string out = dir / ("p" + std::to_string(n) + ".wma");
    ASSERT_EQ(w.CreateForWrite(out), 0) << w.LastError();
    // 22050 × 2 samples of the constant 500, given with 44100 and 2, make half a second of stereo
    // sound.
    ASSERT_EQ(w.WriteSamples({std::vector<int16_t>(22050 * 2, 500), 44100, 2}), 0);
    ASSERT_EQ(w.CloseFile(), 0) << w.LastError();
    auto probe = testsupport::Probe(out);
    EXPECT_EQ(probe["codec_name"], "wmav2");
    EXPECT_EQ(probe["sample_rate"], std::to_string(p->rate));
    EXPECT_EQ(probe["channels"], std::to_string(p->channels));
    // Profiles hold their bitrate in kbit/s, while the probe reports bit/s, hence the factor of
    // 1000.
    EXPECT_EQ(probe["bit_rate"], std::to_string(p->bitrate * 1000));
  }
}

// The section without a Rate and the one with 9 channels are dropped. The rest keep their file
// order as numbers 1 and 2 whatever their section names are, so Music is 2, not 4.
TEST(WmaProfileFile, ReadsItsOwnFileAndSkipsBrokenProfiles) {
  TempDir dir;
  std::string path = dir / "p.prx";
  testsupport::WriteAll(path,
                        "[Profile1]\nName=Speech\nDetails=16 kHz mono\nRate=16000\nChannels=1\n"
                        "Bitrate=24\n"
                        "[Broken]\nName=No rate\nChannels=2\nBitrate=128\n"
                        "[Profile3]\nName=Wide\nDetails=x\nRate=48000\nChannels=9\nBitrate=128\n"
                        "[Profile4]\nName=Music\nDetails=44 kHz\nRate=44100\nChannels=2\n"
                        "Bitrate=160\n");
  WmaProfileFile profiles;
  ASSERT_EQ(profiles.LoadProfileFile(path), 0);
  ASSERT_EQ(profiles.ProfileCount(), 2);
  EXPECT_EQ(profiles.ProfileName(), "Speech");
  profiles.ProfileNum(2);
  EXPECT_EQ(profiles.ProfileName(), "Music");
  EXPECT_EQ(profiles.ProfileDetails(), "44 kHz");
  // The writer takes profiles from the file loaded last.
  AudioFile w;
  // Profile 2 is Music at 160. Profile 3 existed as a section but was dropped, so selecting it
  // fails.
  ASSERT_EQ(w.SetWmaProfile(2), 0);
  EXPECT_EQ(w.EffectiveBitrate(), 160);
  EXPECT_LT(w.SetWmaProfile(3), 0);

  // A file without profiles gives an empty list: no selection, empty texts.
  testsupport::WriteAll(path, "");
  // An existing but empty file loads successfully and is not replaced with the defaults; only a
  // missing file gets the default set written.
  ASSERT_EQ(profiles.LoadProfileFile(path), 0);
  EXPECT_EQ(profiles.ProfileCount(), 0);
  EXPECT_EQ(profiles.ProfileNum(), 0);
  EXPECT_EQ(profiles.ProfileName(), "");
  EXPECT_EQ(profiles.Current(), nullptr);
}
