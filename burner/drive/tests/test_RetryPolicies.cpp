// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriveTestSupport.h"
#include "MessagePump.h"

#include <gtest/gtest.h>

namespace {

using namespace pyrelle;
using namespace pyrelle::mdlMMC;
using drivetest::SetIniValue;

class RetryPolicies : public drivetest::VirtualDriveTest {
protected:
    void SetUp() override { ASSERT_TRUE(TestUnitReady(cd, id)); }
};

TEST_F(RetryPolicies, TestUnitReadyWaitsForADriveBecomingReadyButNotForAMissingDisc)
{
    struct Row {
        const char* name;
        const char* media;
        const char* tray;
        int becomingReady;
        bool ready;
        int commands;
        int waits;
    };
    const Row rows[] = {
        {"ready", "cd-r", "closed", 0, true, 1, 0},
        {"no disc", "none", "closed", 0, false, 1, 0},
        {"tray open", "cd-r", "open", 0, false, 1, 0},
        {"ready at the second try", "cd-r", "closed", 1, true, 3, 0},
        {"ready at the fourth try", "cd-r", "closed", 3, true, 5, 2},
        {"ready only at the last try", "cd-r", "closed", 6, true, 7, 5},
        {"never ready", "cd-r", "closed", 7, false, 7, 5},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetIniValue(Ini(), "disc", "media", r.media);
        SetIniValue(Ini(), "disc", "tray", r.tray);
        SetIniValue(Ini(), "faults", "becoming_ready", std::to_string(r.becomingReady));
        drivetest::CommandLog log;
        drivetest::SleepLog sleeps;
        EXPECT_EQ(TestUnitReadyRetry(cd, id), r.ready);
        EXPECT_EQ(log.Count(op::kTestUnitReady), r.commands);
        EXPECT_EQ(sleeps.waits, std::vector<unsigned>(r.waits, 1000));
    }
}

TEST_F(RetryPolicies, TestUnitReadyRidesOverAChangedMedium)
{
    ASSERT_TRUE(EjectMedium(cd, id));
    ASSERT_TRUE(LoadMedium(cd, id));
    drivetest::CommandLog log;
    drivetest::SleepLog sleeps;
    EXPECT_TRUE(TestUnitReadyRetry(cd, id));
    EXPECT_EQ(log.Count(op::kTestUnitReady), 3);
    EXPECT_TRUE(sleeps.waits.empty());
}

TEST_F(RetryPolicies, WriteWaitsOutAFullBufferTwentyTimesAtMost)
{
    ASSERT_TRUE(SetAudioWritePage());
    const auto data = drivetest::Pattern(20, 1);
    struct Row {
        int fullWrites;
        bool ok;
        int writes;
    };
    const Row rows[] = {{0, true, 1}, {3, true, 4}, {20, true, 21}, {21, false, 21}};
    int32_t lba = 0;
    int pumps = 0;
    SetMessagePump([&pumps] { ++pumps; });
    for (const auto& r : rows) {
        SCOPED_TRACE(r.fullWrites);
        SetIniValue(Ini(), "faults", "buffer_full_writes", std::to_string(r.fullWrites));
        drivetest::CommandLog log;
        drivetest::SleepLog sleeps;
        pumps = 0;
        EXPECT_EQ(WriteRetry(cd, id, lba, 20, data.data(), 20 * 2352), r.ok);
        EXPECT_EQ(log.Count(op::kWrite10), r.writes);
        EXPECT_EQ(log.Count(op::kReadBufferCapacity), std::min(r.fullWrites, 20));
        EXPECT_EQ(sleeps.waits, std::vector<unsigned>(std::min(r.fullWrites, 20), 50));
        EXPECT_EQ(pumps, std::min(r.fullWrites, 20));
        if (r.ok)
            lba += 20;
    }
    SetMessagePump(nullptr);
}

TEST_F(RetryPolicies, WriteFailsAtOnceWhenTheBufferIsNotTheCause)
{
    ASSERT_TRUE(SetAudioWritePage());
    const auto data = drivetest::Pattern(20, 2);

    // Medium write error: no buffer query, no retry.
    SetIniValue(Ini(), "faults", "write_error_lba", "3");
    {
        drivetest::CommandLog log;
        drivetest::SleepLog sleeps;
        EXPECT_FALSE(WriteRetry(cd, id, 0, 20, data.data(), 20 * 2352));
        EXPECT_EQ(log.Count(op::kWrite10), 1);
        EXPECT_EQ(log.Count(op::kReadBufferCapacity), 0);
        EXPECT_TRUE(sleeps.waits.empty());
        EXPECT_EQ(cd.LastSK(), 3);
        EXPECT_EQ(cd.LastASC(), 0x0C);
    }
    // A wrong address with an empty buffer: one look at the buffer, then give up.
    SetIniValue(Ini(), "faults", "write_error_lba", "");
    {
        drivetest::CommandLog log;
        drivetest::SleepLog sleeps;
        EXPECT_FALSE(WriteRetry(cd, id, 100, 20, data.data(), 20 * 2352));
        EXPECT_EQ(log.Count(op::kWrite10), 1);
        EXPECT_EQ(log.Count(op::kReadBufferCapacity), 1);
        EXPECT_TRUE(sleeps.waits.empty());
    }
}

}  // namespace
