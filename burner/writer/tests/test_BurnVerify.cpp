// SPDX-License-Identifier: GPL-3.0-or-later
// Verify reads a burned disc back on drives whose read and write offsets,
// and a stream without accuracy, put the audio some samples off.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "BurnVerify.h"
#include "DriveTable.h"
#include "VirtualDisc.h"
#include "WriterFixtures.h"
#include "cCDROM.h"
#include "cdManager.h"
#include "clsCDCDWriter.h"
#include "mdlMMC.h"

namespace pyrelle {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

class Verify : public ::testing::Test {
protected:
    void SetUp() override { mdlMMC::SetSleep([](unsigned) {}); }
    void TearDown() override { mdlMMC::SetSleep(nullptr); }

    // Tracks of `seconds` of a test signal, each after `silence` seconds of
    // digital silence, burned to a fresh blank in a drive with these keys.
    void Burn(const std::vector<std::pair<std::string, std::string>>& keys, double silence, int tracks = 2,
              bool atOnce = false)
    {
        std::error_code ec;
        fs::remove_all(m_disc, ec);
        fs::create_directories(m_disc);
        m_writer.reset();
        m_cd.reset();
        cCDROM::Options options;
        options.drives = DriveTable::Build("/nonexistent", "V=virtual:" + m_disc);
        m_cd = std::make_unique<cCDROM>(options);
        ASSERT_TRUE(m_cd->ChooseInterface(false));
        ASSERT_TRUE(mdlMMC::TestUnitReady(*m_cd, "V"));  // the recorder writes its disc.ini
        for (const auto& [key, value] : keys)
            test::SetDiscKey(m_disc, key.substr(0, key.find('/')), key.substr(key.find('/') + 1), value);
        m_writer = std::make_unique<clsCDCDWriter>();
        m_writer->Init();
        m_writer->SetTransport(m_cd.get());
        m_writer->TempDir(m_dir / "tmp");
        fs::create_directories(m_dir / "tmp");
        m_writer->bDecode(true);
        if (atOnce)
            m_writer->WriteMethod(clsCDCDWriter::kSessionAtOnce);
        for (int n = 1; n <= tracks; ++n) {
            auto samples = std::vector<int16_t>(static_cast<size_t>(silence * 44100) * 2, 0);
            // A track written at once lasts 4 seconds at least.
            const auto signal = test::TestSignal(44100, 2, atOnce ? 176400 : 88200, 300.0 + 170 * n);
            samples.insert(samples.end(), signal.begin(), signal.end());
            const std::string wav = m_dir / ("t" + std::to_string(n) + ".wav");
            test::WriteWav(wav, 44100, 2, samples);
            ASSERT_TRUE(m_writer->AddFile(wav));
        }
        ASSERT_EQ(m_writer->Burn("V"), kBurnSuccess) << m_writer->LayoutProblem();
    }

    VerifyResult Check()
    {
        CDAccessOptions options;
        options.drives = DriveTable::Build("/nonexistent", "V=virtual:" + m_disc);
        options.aspiLibrary = "/nonexistent/libwnaspi32.so";
        cdManager reader(options);
        EXPECT_TRUE(reader.InitManager(false));
        return VerifyDisc(reader, 'V', m_writer->Written());
    }

    TempFolder m_dir;
    std::string m_disc = m_dir / "disc";
    std::unique_ptr<cCDROM> m_cd;
    std::unique_ptr<clsCDCDWriter> m_writer;
};

// The disc reads back the same at the drive's read and write offsets
// together, which verify finds and reports; the samples those offsets move
// past the ends of the disc are not counted. A sector stored damaged is still
// found, at every offset. Where the sound starts at once, the first or last
// samples cannot be read either. A disc written at once is checked alike.
TEST_F(Verify, FindsTheDrivesOffsetAndComparesEveryTrackAtIt)
{
    const struct {
        const char* name;
        int read, write, jitter;
        double silence;
        bool atOnce = false;
    } cases[] = {
        {"no offsets", 0, 0, 0, 0.5},
        {"read +667, write -30", 667, -30, 0, 0.5},
        {"read -1200, write +700", -1200, 700, 0, 0.5},
        {"largest", 2900, 100, 0, 0.5},
        {"sound from the first sample, moved later", 667, -30, 0, 0.0},
        {"sound from the first sample, moved earlier", -600, 0, 0, 0.0},
        {"jitter", 667, -30, 300, 0.5},
        {"session at once, read +667, write -30", 667, -30, 0, 0.0, true},
        {"session at once, jitter", -1200, 700, 300, 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::pair<std::string, std::string>> keys = {
            {"drive/read_offset", std::to_string(c.read)},
            {"drive/write_offset", std::to_string(c.write)},
            {"drive/jitter", std::to_string(c.jitter)},
            {"drive/seed", "5"}};
        Burn(keys, c.silence, 2, c.atOnce);
        const VerifyResult good = Check();
        EXPECT_TRUE(good.same) << VerifyFailureText(good);
        EXPECT_LE(std::abs(good.shift - (c.read + c.write)), c.jitter);

        // Track 2 starts after track 1's blocks and the two-second pause.
        const int32_t bad = m_writer->Written()[1].start + 60;
        auto corrupt = keys;
        corrupt.emplace_back("faults/corrupt_lba", std::to_string(bad));
        Burn(corrupt, c.silence, 2, c.atOnce);
        const VerifyResult found = Check();
        EXPECT_FALSE(found.same);
        EXPECT_EQ(found.track, 2);
        EXPECT_EQ(found.sector, bad);
    }
}

// A disc of silence reads back the same at any shift; a sound where silence
// was sent, or a sector that cannot be read, is named by its sector.
TEST_F(Verify, SilenceIsComparedAsMuchAsSound)
{
    Burn({{"drive/read_offset", "667"}}, 1.0, 1);
    EXPECT_TRUE(Check().same);

    // Sound in the silence before the first sound: the recorder damages a
    // sector of silence.
    Burn({{"drive/read_offset", "667"}, {"faults/corrupt_lba", "20"}}, 1.0, 1);
    const VerifyResult noise = Check();
    EXPECT_FALSE(noise.same);
    EXPECT_EQ(noise.sector, 20);

    Burn({{"drive/read_offset", "-300"}}, 1.0, 1);
    test::SetDiscKey(m_disc, "faults", "read_error_lba", "100");
    const VerifyResult unreadable = Check();
    EXPECT_FALSE(unreadable.same);
    EXPECT_EQ(unreadable.sector, 100);
}

// Each track must read back as the kind of track it was written as: audio,
// copy, pre-emphasis.
TEST_F(Verify, TheControlNibbleOfEveryTrackIsChecked)
{
    Burn({}, 0.2);
    test::SetDiscKey(m_disc, "track02", "control", "1");
    const VerifyResult r = Check();
    EXPECT_FALSE(r.same);
    EXPECT_EQ(VerifyFailureText(r),
              "Verification failed: track 2 reads back as audio with pre-emphasis; it was written as audio.");
    test::SetDiscKey(m_disc, "track02", "control", "0");
    EXPECT_TRUE(Check().same);
}

}  // namespace
}  // namespace pyrelle
