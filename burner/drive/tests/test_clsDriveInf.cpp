// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualDrive.h"
#include "clsDriveInf.h"
#include "clsManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pyrelle {
namespace {

using test::VirtualDrive;

TEST(clsDriveInf, GetInfoReadsTheRecorder)
{
    // Builds a recorder whose identity, speeds and buffer size come from the ini. The remaining
    // fields checked below take the virtual drive's defaults.
    VirtualDrive drive("[drive]\nvendor=ACME\nproduct=Burner 52\nrevision=1.2\nmax_read_speed=44320\n"
                       "max_write_speed=7056\nbuffer_kb=2048\n");
    clsDriveInf inf(drive.cd());
    ASSERT_TRUE(inf.GetInfo(drive.id()));
    // Vendor, product and revision come back space-padded to 8, 16 and 4 characters.
    EXPECT_EQ(inf.vendor(), "ACME    ");
    EXPECT_EQ(inf.product(), "Burner 52       ");
    EXPECT_EQ(inf.revision(), "1.2 ");
    EXPECT_TRUE(inf.DiscPresent());
    EXPECT_TRUE(inf.DriveClosed());
    EXPECT_FALSE(inf.DriveLocked());
    EXPECT_TRUE(inf.Lockable());
    EXPECT_EQ(inf.LoadingMechanism(), 1);   // tray
    EXPECT_EQ(inf.PhysicalInterface(), 1);  // ATAPI
    EXPECT_EQ(inf.SpinDownTimerMS(), 60000);
    EXPECT_EQ(inf.IdleTimer100MS(), 0);
    EXPECT_EQ(inf.StandbyTimer100MS(), 3000);
    EXPECT_EQ(inf.BufferSizeKB(), 2048);
    EXPECT_EQ(inf.ReadSpeedMax(), 44320);  // above 32767 and still a speed
    EXPECT_EQ(inf.WriteSpeedMax(), 7056);
    EXPECT_TRUE(inf.AnalogAudioPlayback());
    EXPECT_TRUE(inf.JitterEffectCorrection());

    const int32_t read = inf.ReadCapabilities();
    // The listed bits must be set in the read capabilities, and those in the next loop must be
    // clear.
    for (int32_t bit : {clsDriveInf::kReadCDR, clsDriveInf::kReadCDRW, clsDriveInf::kReadDVDROM,
                        clsDriveInf::kReadCDDA, clsDriveInf::kReadMode2Form1, clsDriveInf::kReadMode2Form2,
                        clsDriveInf::kReadMultiSession, clsDriveInf::kReadCDText, clsDriveInf::kReadDVDPlusR})
        EXPECT_TRUE(read & bit) << std::hex << bit;
    for (int32_t bit : {clsDriveInf::kReadDVDRAM, clsDriveInf::kReadMRW, clsDriveInf::kReadDVDPlusRDL})
        EXPECT_FALSE(read & bit) << std::hex << bit;

    const int32_t write = inf.WriteCapabilities();
    for (int32_t bit : {clsDriveInf::kWriteCDR, clsDriveInf::kWriteCDRW, clsDriveInf::kWriteTest,
                        clsDriveInf::kWriteBufferUnderrunProtection})
        EXPECT_TRUE(write & bit) << std::hex << bit;
    for (int32_t bit : {clsDriveInf::kWriteDVDR, clsDriveInf::kWriteDVDRAM, clsDriveInf::kWriteDVDPlusR,
                        clsDriveInf::kWriteDVDPlusRW, clsDriveInf::kWriteMRW})
        EXPECT_FALSE(write & bit) << std::hex << bit;
}

TEST(clsDriveInf, UnknownDriveHasNoAddress)
{
    VirtualDrive drive;
    clsDriveInf inf(drive.cd());
    EXPECT_FALSE(inf.GetInfo("Q"));
}

struct ProbeCase {
    const char* ini;
    // The 40h..2000h range is the mask 0x3FC0 applied below.
    int32_t modes;  // WriteCapabilities bits 40h..2000h
};

// Each write parameters page the drive accepts sets its bit; the others stay clear.
TEST(clsDriveInf, WriteModeProbes)
{
    // When test_write is absent, as in the third row, both test bits are set alongside the modes.
    // An empty write_modes list sets no bits.
    const ProbeCase cases[] = {
        {"[drive]\nwrite_modes=tao\ntest_write=no\n", clsDriveInf::kWriteTAO},
        {"[drive]\nwrite_modes=tao\ntest_write=yes\n", clsDriveInf::kWriteTAO | clsDriveInf::kWriteTAOTest},
        {"[drive]\nwrite_modes=tao,sao\n",
         clsDriveInf::kWriteTAO | clsDriveInf::kWriteTAOTest | clsDriveInf::kWriteSAO | clsDriveInf::kWriteSAOTest},
        {"[drive]\nwrite_modes=raw16,raw96\ntest_write=no\n", clsDriveInf::kWriteRaw16 | clsDriveInf::kWriteRaw96},
        {"[drive]\nwrite_modes=\n", 0},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.ini);
        VirtualDrive drive(c.ini);
        clsDriveInf inf(drive.cd());
        ASSERT_TRUE(inf.GetInfo(drive.id()));
        EXPECT_EQ(inf.WriteCapabilities() & 0x3FC0, c.modes);
    }
}

struct TrayCase {
    const char* ini;
    bool discPresent;
    bool closed;
};

TEST(clsDriveInf, TrayAndDisc)
{
    // A disc counts as present only when media is loaded and the tray is closed; an open tray
    // hides even a loaded cd-r.
    const TrayCase cases[] = {
        {"[disc]\nmedia=cd-r\ntray=closed\n", true, true},
        {"[disc]\nmedia=none\ntray=closed\n", false, true},
        {"[disc]\nmedia=none\ntray=open\n", false, false},
        {"[disc]\nmedia=cd-r\ntray=open\n", false, false},
    };
    for (const TrayCase& c : cases) {
        SCOPED_TRACE(c.ini);
        VirtualDrive drive(c.ini);
        clsDriveInf inf(drive.cd());
        ASSERT_TRUE(inf.GetInfo(drive.id()));
        EXPECT_EQ(inf.DiscPresent(), c.discPresent);
        EXPECT_EQ(inf.DriveClosed(), c.closed);
        // The direct query must agree with the value cached by GetInfo.
        EXPECT_EQ(inf.QueryDriveClosed(drive.id()), c.closed);
    }
}

struct SpeedCase {
    const char* name;
    const char* ini;
    // The expected list pairs a speed in kB/s with a flag that is true where the drive marks that
    // speed CAV.
    std::vector<WriteSpeed> list;
};

class WriteSpeeds : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(WriteSpeeds, ListInTheDrivesOrder)
{
    const SpeedCase& c = GetParam();
    VirtualDrive drive(c.ini);
    clsDriveInf inf(drive.cd());
    std::vector<WriteSpeed> list;
    // The static form needs only the transport, not an object.
    ASSERT_TRUE(clsDriveInf::WriteSpeedList(drive.cd(), drive.id(), list));
    EXPECT_EQ(list, c.list);

    std::vector<uint16_t> plain;
    // GetWriteSpeeds gives the same order but keeps only the kB/s values.
    ASSERT_TRUE(inf.GetWriteSpeeds(drive.id(), plain));
    ASSERT_EQ(plain.size(), c.list.size());
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(plain[i], c.list[i].kBps);
}

// With descriptors, the list follows the drive's order and ends with a non-CAV entry for the
// maximum speed. Without descriptors, it steps in multiples of 708 below the maximum and then adds
// the maximum, for example 708*9 = 6372, then 7056. A 150 kB/s drive yields a single zero entry.
INSTANTIATE_TEST_SUITE_P(
    Drives, WriteSpeeds,
    ::testing::Values(
        SpeedCase{"FourDescriptors",
                  "[drive]\nmax_write_speed=7056\nwrite_speeds=7056,5645,4234,2822\ncav_speeds=5645\n",
                  {{7056, false}, {5645, true}, {4234, false}, {2822, false}, {7056, false}}},
        SpeedCase{"NoDescriptors40x", "[drive]\nmax_write_speed=7056\nspeed_descriptors=no\n",
                  {{708, false}, {1416, false}, {2124, false}, {2832, false}, {3540, false}, {4248, false},
                   {4956, false}, {5664, false}, {6372, false}, {7056, false}}},
        SpeedCase{"NoDescriptors10x", "[drive]\nmax_write_speed=1760\nspeed_descriptors=no\n",
                  {{708, false}, {1760, false}}},
        SpeedCase{"NoDescriptors24x", "[drive]\nmax_write_speed=4224\nspeed_descriptors=no\n",
                  {{708, false}, {1416, false}, {2124, false}, {2832, false}, {3540, false}, {4224, false}}},
        SpeedCase{"ReadOnly", "[drive]\nmax_write_speed=150\nspeed_descriptors=no\n", {{0, false}}},
        SpeedCase{"FastDVDWriter", "[drive]\nmax_write_speed=33240\nwrite_speeds=33240,22160\ncav_speeds=33240\n",
                  {{33240, true}, {22160, false}, {33240, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A drive that counts more descriptors than its page holds gives the ones
// it sent, never bytes beyond its answer.
TEST(clsDriveInf, DescriptorCountBeyondThePage)
{
    // The page lengths are deliberately wrong; only the two sent descriptors are listed, plus the
    // closing maximum entry.
    VirtualDrive drive("[drive]\nmax_write_speed=7056\nwrite_speeds=7056,2822\n[faults]\nbad_page_lengths=yes\n");
    std::vector<WriteSpeed> list;
    ASSERT_TRUE(clsDriveInf::WriteSpeedList(drive.cd(), drive.id(), list));
    EXPECT_EQ(list, (std::vector<WriteSpeed>{{7056, false}, {2822, false}, {7056, false}}));
}

TEST(clsDriveInf, NoCapabilitiesPageMeansNoSpeeds)
{
    VirtualDrive drive;
    clsDriveInf inf(drive.cd());
    // The list is filled beforehand to show that failure empties it.
    std::vector<uint16_t> speeds{1, 2};
    DriveError error;
    // Q is not a known drive, so the capabilities page cannot be read; the call fails with
    // kErrNoWriteSpeeds and a description.
    EXPECT_FALSE(inf.GetWriteSpeeds("Q", speeds, &error));
    EXPECT_TRUE(speeds.empty());
    EXPECT_EQ(error.Number, kErrNoWriteSpeeds);
    EXPECT_FALSE(error.Description.empty());
}

}  // namespace
}  // namespace pyrelle
