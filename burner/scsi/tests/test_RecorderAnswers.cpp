// SPDX-License-Identifier: GPL-3.0-or-later
// Answers of the software recorder that the drive layer reads, each as an
// MMC-5 recorder gives it.
#include "BigEndian.h"
#include "../../drive/tests/DriveTestSupport.h"

#include <gtest/gtest.h>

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

}  // namespace
