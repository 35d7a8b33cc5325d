// SPDX-License-Identifier: GPL-3.0-or-later
#include "cCDROM.h"
#include "clsMISC.h"
#include "clsMSF.h"

#include <gtest/gtest.h>

namespace {

using pyrelle::clsMISC;
using pyrelle::clsMSF;

TEST(Arithmetic, MsfToLbaFollowsTheNinetyMinuteRule)
{
    struct Row {
        int m, s, f;
        bool positive;
        int32_t lba;
    };
    const Row rows[] = {
        {0, 2, 0, false, 0},
        {0, 0, 0, false, -150},
        {90, 0, 0, false, -45150},
        {90, 0, 0, true, 404850},
        {89, 59, 74, false, 404849},
        {97, 26, 65, false, -11635},
        {79, 59, 74, false, 359849},
        {99, 59, 74, false, -151},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(clsMISC::MSF2LBA(r.m, r.s, r.f, r.positive), r.lba) << r.m << ":" << r.s << ":" << r.f;
        EXPECT_EQ(pyrelle::cCDROM::MSF2LBA(r.m, r.s, r.f, r.positive), r.lba);
    }
}

TEST(Arithmetic, LbaToMsfText)
{
    const std::pair<int32_t, const char*> rows[] = {
        {0, "00:02:00"},      {-150, "00:00:00"},   {-151, "99:59:74"}, {-11635, "97:26:65"},
        {359849, "79:59:74"}, {404849, "89:59:74"}, {23120, "05:10:20"}, {-45150, "90:00:00"},
    };
    for (const auto& [lba, text] : rows)
        EXPECT_EQ(clsMISC::LBA2MSF(lba), text) << lba;
}

TEST(Arithmetic, MsfTextRoundTripsOverTheWholeAddressRange)
{
    for (int32_t lba = -45150; lba <= 404849; lba += 7) {
        const clsMSF parts = clsMISC::MSF2Parts(clsMISC::LBA2MSF(lba));
        ASSERT_EQ(clsMISC::MSF2LBA(parts.M, parts.s, parts.F, false), lba);
    }
}

TEST(Arithmetic, MsfObjectConvertsBothWays)
{
    clsMSF msf;
    msf.SetMSF("05:10:20");
    EXPECT_EQ(msf.M, 5);
    EXPECT_EQ(msf.s, 10);
    EXPECT_EQ(msf.F, 20);
    EXPECT_EQ(msf.LBA(), 23120);

    msf.SetLBA(-11635);
    EXPECT_EQ(msf.MSF(), "97:26:65");
    // Reading LBA counts every address as positive.
    EXPECT_EQ(msf.LBA(), 97 * 4500 + 26 * 75 + 65 - 150);

    msf.SetMSF("garbage");
    EXPECT_EQ(msf.M, 0);
    EXPECT_EQ(msf.s, 0);
    EXPECT_EQ(msf.F, 0);
}

TEST(Arithmetic, ShiftsAreLogicalAndBounded)
{
    struct Row {
        bool right;
        uint32_t value;
        int32_t bits;
        uint32_t result;
    };
    const Row rows[] = {
        {true, 0x80000000u, 31, 1},      {false, 1, 31, 0x80000000u},   {false, 5, 32, 0},
        {true, 0xFFFFFFFFu, 1, 0x7FFFFFFFu}, {true, 0x1234, 0, 0x1234}, {false, 0x1234, -3, 0x1234},
        {true, 0x1234, 40, 0},          {false, 0xF0000001u, 4, 0x00000010u},
    };
    for (const auto& r : rows) {
        const int32_t v = static_cast<int32_t>(r.value);
        const int32_t got = r.right ? clsMISC::RShift(v, r.bits) : clsMISC::LShift(v, r.bits);
        EXPECT_EQ(static_cast<uint32_t>(got), r.result) << (r.right ? "R" : "L") << std::hex << r.value << " " << r.bits;
    }
}

TEST(Arithmetic, IsBitSetLooksAtTheLowByteOnly)
{
    EXPECT_TRUE(clsMISC::IsBitSet(0x02, 1));
    EXPECT_FALSE(clsMISC::IsBitSet(0x02, 0));
    EXPECT_TRUE(clsMISC::IsBitSet(0x180, 7));
    EXPECT_FALSE(clsMISC::IsBitSet(0x100, 8));
    EXPECT_FALSE(clsMISC::IsBitSet(0xFF, -1));
}

}  // namespace
