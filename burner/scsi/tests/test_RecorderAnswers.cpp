// SPDX-License-Identifier: GPL-3.0-or-later
// Answers of the software recorder that the drive layer reads, each as an
// MMC-5 recorder gives it.
#include "BigEndian.h"
#include "../../drive/tests/DriveTestSupport.h"
#include "clsDriveInf.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace pyrelle;
using namespace pyrelle::mdlMMC;
using drivetest::SetIniValue;

class RecorderAnswers : public drivetest::VirtualDriveTest {
protected:
    void SetUp() override { ASSERT_TRUE(TestUnitReady(cd, id)); }  // makes disc.ini

    std::vector<uint8_t> Atip()
    {
        std::vector<uint8_t> atip(28, 0);
        EXPECT_TRUE(ReadTocPmaAtip(cd, id, true, 4, 0, 28, atip)) << Sense();
        return atip;
    }

    // Byte 2 (version, persistent, current) and the data of every feature
    // descriptor GET CONFIGURATION lists.
    struct Descriptor {
        uint8_t flags = 0;
        std::vector<uint8_t> data;
    };
    std::map<uint16_t, Descriptor> Features()
    {
        std::vector<uint8_t> b(1025, 0);
        EXPECT_TRUE(GetConfiguration(cd, id, 0, 0, 1024, b)) << Sense();
        std::map<uint16_t, Descriptor> out;
        const size_t end = std::min<size_t>(4 + be::Get32(b.data()), 1024);
        for (size_t at = 8; at + 4 <= end; at += 4 + b[at + 3])
            out[be::Get16(&b[at])] = {b[at + 2], std::vector<uint8_t>(b.begin() + at + 4, b.begin() + at + 4 + b[at + 3])};
        return out;
    }

    std::vector<uint8_t> DiscInformation()
    {
        std::vector<uint8_t> di(34, 0);
        EXPECT_TRUE(ReadDiscInformation(cd, id, 34, di)) << Sense();
        return di;
    }
};

// Blanks of 90 minutes and more have lead-outs at 90:00:00 and later: still
// addresses after the program area, which can be written up to them.
TEST_F(RecorderAnswers, LongBlanksAreWritableToTheirLeadOut)
{
    const struct {
        const char* leadOut;
        int32_t lba;
    } cases[] = {{"79:59:74", 359849}, {"89:59:74", 404849}, {"90:00:00", 404850}, {"99:59:74", 449849}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leadOut);
        SetIniValue(Ini(), "disc", "leadout", c.leadOut);
        const auto atip = Atip();
        int m = 0, s = 0, f = 0;
        std::sscanf(c.leadOut, "%d:%d:%d", &m, &s, &f);
        EXPECT_EQ(std::vector<int>(atip.begin() + 12, atip.begin() + 15), (std::vector<int>{m, s, f}));
        std::vector<uint8_t> track(36, 0);
        ASSERT_TRUE(ReadTrackInformation(cd, id, 1, 1, 36, track)) << Sense();
        EXPECT_EQ(static_cast<int32_t>(be::Get32(&track[16])), c.lba);  // free blocks from NWA 0
    }
    ASSERT_TRUE(SetAudioWritePage());
    const std::vector<uint8_t> audio(20 * 2352, 0x11);
    EXPECT_TRUE(Write10(cd, id, 0, 20, audio.data(), audio.size())) << Sense();
}

// No medium: a closed tray says so with 3A/01, an open one with 3A/02, and
// the drive information tells the two apart from that alone.
TEST_F(RecorderAnswers, AnEmptyTraySaysWhetherItIsOpen)
{
    SetIniValue(Ini(), "disc", "media", "none");
    EXPECT_FALSE(TestUnitReady(cd, id));
    EXPECT_EQ(Sense(), "2/3A/01");
    clsDriveInf drive(cd);
    ASSERT_TRUE(drive.GetInfo(id));
    EXPECT_TRUE(drive.DriveClosed());
    EXPECT_FALSE(drive.DiscPresent());

    ASSERT_TRUE(EjectMedium(cd, id));
    EXPECT_FALSE(TestUnitReady(cd, id));
    EXPECT_EQ(Sense(), "2/3A/02");
    ASSERT_TRUE(drive.GetInfo(id));
    EXPECT_FALSE(drive.DriveClosed());
}

// Feature descriptors: byte 2 holds the version (bits 5-2), persistent (bit 1)
// and current (bit 0) as MMC-5 gives them.
TEST_F(RecorderAnswers, FeaturesCarryTheirVersionsAndWhatTheDriveWrites)
{
    auto features = Features();
    const std::map<uint16_t, uint8_t> flags = {
        {0x0000, 0x03},  // profile list: version 0, persistent, current
        {0x0001, 0x0B},  // core: version 2, persistent, current
        {0x0003, 0x03},  // removable medium: version 0, persistent, current
        {0x001E, 0x09},  // CD read: version 2, current with a CD
        {0x001F, 0x04},  // DVD read: version 1, not current
        {0x002B, 0x00},  // DVD+R: version 0, not current
        {0x002D, 0x09},  // CD track at once: version 2, current on a blank CD-R
        {0x002E, 0x01},  // CD mastering: version 0, current on a blank CD-R
    };
    for (const auto& [code, expected] : flags) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(features.count(code));
        EXPECT_EQ(features[code].flags, expected);
    }
    EXPECT_EQ(be::Get32(features[0x0001].data.data()), 2u);  // ATAPI
    // Byte 4 of track at once and mastering: BUF 40h, SAO 20h (mastering),
    // test write 04h, R-W 01h (mastering: CD-Text in the lead-in).
    EXPECT_EQ(features[0x002D].data[0], 0x44);
    EXPECT_EQ(features[0x002E].data[0], 0x65);
    SetIniValue(Ini(), "drive", "write_cd_text", "no");
    EXPECT_EQ(Features()[0x002E].data[0], 0x64);

    SetIniValue(Ini(), "drive", "underrun_protection", "no");
    SetIniValue(Ini(), "drive", "write_modes", "tao,raw96");
    SetIniValue(Ini(), "drive", "test_write", "no");
    features = Features();
    EXPECT_EQ(features[0x002D].data[0], 0x00);
    EXPECT_EQ(features[0x002E].data[0], 0x08);  // raw only
}

// The capabilities page reports; it cannot be set.
TEST_F(RecorderAnswers, ModeSelectOfTheCapabilitiesPageIsRefused)
{
    std::vector<uint8_t> page(257, 0);
    ASSERT_TRUE(ModeSense10(cd, id, 0x2A, false, true, 256, page));
    const size_t length = be::Get16(page.data()) + 2;
    std::fill(page.begin(), page.begin() + 2, 0);  // mode data length is reserved in MODE SELECT
    EXPECT_FALSE(ModeSelect10(cd, id, std::span<const uint8_t>(page.data(), length)));
    EXPECT_EQ(Sense(), "5/26/00");
    // The write parameters page still can be.
    EXPECT_TRUE(SetAudioWritePage()) << Sense();
}

// Bytes 16-19 of the disc information: the lead-in of the session that is
// open. The first session's is the ATIP's, whatever tracks it holds already.
TEST_F(RecorderAnswers, DiscInformationKeepsTheAtipLeadInForAnOpenFirstSession)
{
    const std::vector<uint8_t> atipLeadIn = {97, 26, 65};
    auto leadIn = [&] {
        const auto di = DiscInformation();
        return std::vector<uint8_t>(di.begin() + 17, di.begin() + 20);
    };
    EXPECT_EQ(leadIn(), atipLeadIn);
    ASSERT_TRUE(SetAudioWritePage(3));
    const std::vector<uint8_t> audio(300 * 2352, 0x22);
    ASSERT_TRUE(Write10(cd, id, 0, 300, audio.data(), audio.size())) << Sense();
    ASSERT_TRUE(CloseTrackSession(cd, id, 1, 1)) << Sense();
    EXPECT_EQ(leadIn(), atipLeadIn);
    EXPECT_EQ(DiscInformation()[2] & 0x03, 1);  // incomplete
    // Once the session is closed, the next one's lead-in follows its lead-out.
    ASSERT_TRUE(CloseTrackSession(cd, id, 2, 0)) << Sense();
    const int32_t next = 300 + 6750 + 150;  // end of track 1, lead-out, the MSF offset
    EXPECT_EQ(leadIn(), (std::vector<uint8_t>{static_cast<uint8_t>(next / 4500),
                                              static_cast<uint8_t>(next / 75 % 60),
                                              static_cast<uint8_t>(next % 75)}));
}

// A DVD holds one track: a pressed one is recorded whole, a DVD+R or DVD-R
// here is blank. Track information and the table of contents say so.
TEST_F(RecorderAnswers, DvdMediaAnswerTrackInformationAndTheTableOfContents)
{
    const uint32_t capacity = 0x230540;  // blocks of a single-layer DVD
    for (const char* media : {"dvd-rom", "dvd+r", "dvd-r"}) {
        SCOPED_TRACE(media);
        SetIniValue(Ini(), "disc", "media", media);
        const bool pressed = std::string(media) == "dvd-rom";
        std::vector<uint8_t> t(36, 0);
        ASSERT_TRUE(ReadTrackInformation(cd, id, 1, 1, 36, t)) << Sense();
        EXPECT_EQ(t[2], 1);                                        // track 1
        EXPECT_EQ(t[3], 1);                                        // session 1
        EXPECT_EQ(be::Get32(&t[8]), 0u);                           // starts at 0
        EXPECT_EQ((t[6] & 0x40) != 0, !pressed);                   // blank
        EXPECT_EQ((t[7] & 0x01) != 0, !pressed);                   // next writable address valid
        EXPECT_EQ(be::Get32(&t[16]), pressed ? 0u : capacity);     // free blocks
        EXPECT_EQ(be::Get32(&t[24]), capacity);                    // track size
        std::vector<uint8_t> same(36, 0);
        ASSERT_TRUE(ReadTrackInformation(cd, id, 1, 0xFF, 36, same)) << Sense();
        EXPECT_EQ(same, t);

        std::vector<uint8_t> toc(804, 0);
        if (!pressed) {
            // Nothing recorded, as on a blank CD-R.
            EXPECT_FALSE(ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc));
            EXPECT_EQ(Sense(), "5/24/00");
            continue;
        }
        ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc)) << Sense();
        EXPECT_EQ(be::Get16(toc.data()), 18u);                     // two descriptors
        EXPECT_EQ(toc[3], 1);                                      // last track
        EXPECT_EQ(toc[5], 0x14);                                   // ADR 1, data track
        EXPECT_EQ(toc[6], 1);
        EXPECT_EQ(be::Get32(&toc[8]), 0u);
        EXPECT_EQ(toc[14], 0xAA);
        EXPECT_EQ(be::Get32(&toc[16]), capacity);                  // lead-out
        ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 1, 0, 804, toc)) << Sense();
        EXPECT_EQ(toc[3], 1);                                      // last complete session
        EXPECT_EQ(toc[6], 1);                                      // its first track
        EXPECT_EQ(be::Get32(&toc[8]), 0u);
        ASSERT_TRUE(ReadTocPmaAtip(cd, id, false, 2, 1, 804, toc)) << Sense();
        EXPECT_EQ(be::Get16(toc.data()), 2u + 4 * 11);             // A0, A1, A2, track 1
        EXPECT_EQ(toc[4 + 3], 0xA0);
        EXPECT_EQ(toc[4 + 33 + 3], 1);
    }
}

}  // namespace
