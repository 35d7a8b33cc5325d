// SPDX-License-Identifier: GPL-3.0-or-later
// The software recorder reads audio the way real drives deliver it: at a
// read offset, recorded at a write offset, jittering, from a cache, with
// scratches it conceals and C2 pointers that name them.
#include "BigEndian.h"
#include "../../drive/tests/DriveTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

using namespace pyrelle;
using drivetest::IniValue;
using drivetest::Pattern;
using drivetest::PressedDisc;
using drivetest::SetIniValue;

constexpr size_t kSector = 2352;
constexpr size_t kC2 = 294;

// READ CD of `count` sectors from `lba` on drive V; byte 9 as given (F8h:
// all 2352 bytes, FAh: with C2 pointers, FCh: with C2 and block error bits).
bool ReadCdOn(cCDROM& cd, int32_t lba, int32_t count, std::vector<uint8_t>& out, uint8_t fields = 0xF8)
{
    const size_t per = kSector + (fields & 0x02 ? kC2 : 0) + (fields & 0x04 ? kC2 + 2 : 0);
    out.assign(per * static_cast<size_t>(count), 0);
    uint8_t cdb[12] = {0xBE, 0};
    be::Put32(cdb + 2, static_cast<uint32_t>(lba));
    be::Put24(cdb + 6, static_cast<uint32_t>(count));
    cdb[9] = fields;
    return cd.ExecCMD("V", cdb, 12, false, kDirIn, out.data(), static_cast<uint32_t>(out.size()), 10);
}

class RecorderReads : public drivetest::VirtualDriveTest {
protected:
    void SetUp() override { ASSERT_TRUE(mdlMMC::TestUnitReady(cd, id)); }

    bool ReadCd(int32_t lba, int32_t count, std::vector<uint8_t>& out, uint8_t fields = 0xF8)
    {
        return ReadCdOn(cd, lba, count, out, fields);
    }
    std::vector<uint8_t> ReadCd(int32_t lba, int32_t count)
    {
        std::vector<uint8_t> out;
        EXPECT_TRUE(ReadCd(lba, count, out)) << Sense();
        return out;
    }
    bool ReadUserData(uint8_t flags)
    {
        uint8_t read10[10] = {0x28, flags, 0, 0, 0, 0, 0, 0, 1, 0};
        uint8_t user[2048];
        return cd.ExecCMD(id, read10, 10, false, kDirIn, user, sizeof user, 10);
    }

    // `data` recorded as track 1 of a blank disc, the session closed.
    void Burn(const std::vector<uint8_t>& data)
    {
        ASSERT_TRUE(SetAudioWritePage());
        const auto blocks = static_cast<int32_t>(data.size() / kSector);
        for (int32_t done = 0; done < blocks; done += 10)
            ASSERT_TRUE(mdlMMC::Write10(cd, id, done, 10, data.data() + size_t(done) * kSector, 10 * kSector)) << Sense();
        ASSERT_TRUE(mdlMMC::CloseTrackSession(cd, id, mdlMMC::kCloseTrack, 1)) << Sense();
        ASSERT_TRUE(mdlMMC::CloseTrackSession(cd, id, mdlMMC::kCloseSession, 0)) << Sense();
    }

    // A fresh blank in the folder, with these [drive] keys.
    void Blank(const std::vector<std::pair<std::string, std::string>>& keys)
    {
        for (const char* name : {"disc.ini", "disc.bin", "disc.cue"})
            std::filesystem::remove(folder / name);
        ASSERT_TRUE(mdlMMC::TestUnitReady(cd, id));
        for (const auto& [key, value] : keys)
            SetIniValue(Ini(), "drive", key, value);
    }
};

// `bytes` moved by `samples` (4 bytes each): later when positive, zeros
// where nothing moves in.
std::vector<uint8_t> Shifted(const std::vector<uint8_t>& bytes, long samples)
{
    std::vector<uint8_t> out(bytes.size(), 0);
    const long n = static_cast<long>(bytes.size());
    for (long i = 0; i < n; ++i) {
        const long from = i - samples * 4;
        if (from >= 0 && from < n)
            out[static_cast<size_t>(i)] = bytes[static_cast<size_t>(from)];
    }
    return out;
}

// Where `piece` lies in `whole`, in samples; -1 when nowhere.
long FindSamples(const std::vector<uint8_t>& whole, const std::vector<uint8_t>& piece)
{
    for (size_t at = 0; at + piece.size() <= whole.size(); at += 4)
        if (std::memcmp(whole.data() + at, piece.data(), piece.size()) == 0)
            return static_cast<long>(at / 4);
    return -1;
}

// What a disc recorded at write offset W gives back through a read offset
// R: its audio R + W samples later, the samples pushed past either end of
// the disc lost. A track kept open across a hand edit of disc.ini (the
// recorder reloads) goes on where it stopped, whichever way it was moved.
TEST_F(RecorderReads, OffsetsMoveTheAudioAndLoseWhatPassesTheDiscsEnds)
{
    const struct {
        int read, write;
    } cases[] = {{0, 0}, {667, 0}, {0, -30}, {667, -30}, {-1200, 0}, {0, 700}, {-48, 1500}};
    const auto audio = Pattern(20, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE("read " + std::to_string(c.read) + ", write " + std::to_string(c.write));
        Blank({{"read_offset", std::to_string(c.read)}, {"write_offset", std::to_string(c.write)}});
        ASSERT_TRUE(SetAudioWritePage());
        ASSERT_TRUE(mdlMMC::Write10(cd, id, 0, 10, audio.data(), 10 * kSector)) << Sense();
        SetIniValue(Ini(), "drive", "vendor", "Edited");  // a hand edit: the recorder reloads
        std::vector<uint8_t> info(36, 0);
        ASSERT_TRUE(mdlMMC::ReadTrackInformation(cd, id, 1, 1, 36, info));
        ASSERT_EQ(be::Get32(&info[12]), 10u) << "next writable address";
        ASSERT_TRUE(mdlMMC::Write10(cd, id, 10, 10, audio.data() + 10 * kSector, 10 * kSector)) << Sense();
        ASSERT_TRUE(mdlMMC::CloseTrackSession(cd, id, mdlMMC::kCloseTrack, 1)) << Sense();
        ASSERT_TRUE(mdlMMC::CloseTrackSession(cd, id, mdlMMC::kCloseSession, 0)) << Sense();

        // On the disc: moved by the write offset, cut at its start and end.
        const auto recorded = Shifted(audio, c.write);
        EXPECT_EQ(drivetest::ReadFile(folder / "disc.bin"), std::string(recorded.begin(), recorded.end()));
        EXPECT_EQ(ReadCd(0, 20), Shifted(recorded, c.read));
        // A sector read alone is the same piece of the stream.
        const auto whole = ReadCd(0, 20);
        EXPECT_EQ(ReadCd(7, 1), std::vector<uint8_t>(whole.begin() + 7 * kSector, whole.begin() + 8 * kSector));
    }
}

// Without an accurate stream a read lands up to `jitter` samples off, the
// same for a whole read and for every read that continues it; the same
// reads of the same disc land the same way in every run.
TEST_F(RecorderReads, JitterMovesEveryReadThatDoesNotContinueTheLastOne)
{
    PressedDisc disc(folder.path(), {{60}});
    SetIniValue(Ini(), "drive", "jitter", "300");
    SetIniValue(Ini(), "drive", "seed", "7");
    const auto image = Pattern(60, 100);

    std::vector<long> places;
    const auto run = [&](cCDROM& drive) {
        std::vector<std::vector<uint8_t>> reads;
        for (int i = 0; i < 6; ++i) {
            std::vector<uint8_t> first, next;
            EXPECT_TRUE(ReadCdOn(drive, 20, 4, first));
            EXPECT_TRUE(ReadCdOn(drive, 24, 4, next));  // continues: no new shift
            first.insert(first.end(), next.begin(), next.end());
            reads.push_back(first);
        }
        return reads;
    };
    const auto reads = run(cd);
    for (const auto& r : reads) {
        const long at = FindSamples(image, r);
        ASSERT_GE(at, 0) << "a read that continues another must be one piece of the disc";
        EXPECT_LE(std::labs(at - 20 * 588), 300);
        places.push_back(at);
    }
    std::sort(places.begin(), places.end());
    EXPECT_GT(std::unique(places.begin(), places.end()) - places.begin(), 2) << "reads that start anew land apart";

    std::vector<uint8_t> caps(257, 0);
    ASSERT_TRUE(mdlMMC::ModeSense10(cd, id, 0x2A, false, true, 256, caps));
    EXPECT_EQ(caps[8 + 5] & 0x02, 0) << "no accurate stream";

    // Another process reads the same.
    pyrelle::cCDROM other(Options(folder.path()));
    ASSERT_TRUE(other.ChooseInterface(false));
    EXPECT_EQ(run(other), reads);
}

// A scratch is concealed: GOOD status, some samples in a row damaged, in
// another place on every read. A drive with C2 pointers names the damaged
// bytes; one without refuses to be asked for them.
TEST_F(RecorderReads, ScratchesAreConcealedAndNamedByC2Pointers)
{
    PressedDisc disc(folder.path(), {{40}});
    const auto image = Pattern(40, 100);
    SetIniValue(Ini(), "faults", "scratch_lba", "30-31");
    SetIniValue(Ini(), "faults", "scratch_samples", "16");

    std::vector<uint8_t> out;
    EXPECT_FALSE(ReadCd(28, 6, out, 0xFA));
    EXPECT_EQ(Sense(), "5/24/00");
    SetIniValue(Ini(), "drive", "c2", "yes");
    std::vector<uint8_t> caps(257, 0);
    ASSERT_TRUE(mdlMMC::ModeSense10(cd, id, 0x2A, false, true, 256, caps));
    EXPECT_NE(caps[8 + 5] & 0x10, 0) << "C2 pointers offered";

    std::vector<size_t> firstDamage;
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(ReadCd(28, 6, out, 0xFA)) << Sense();
        for (int32_t s = 0; s < 6; ++s) {
            SCOPED_TRACE("sector " + std::to_string(28 + s));
            const uint8_t* audio = out.data() + size_t(s) * (kSector + kC2);
            const uint8_t* c2 = audio + kSector;
            const uint8_t* want = image.data() + size_t(28 + s) * kSector;
            std::vector<size_t> flagged;
            for (size_t b = 0; b < kSector; ++b) {
                if (c2[b / 8] & (0x80 >> (b % 8)))
                    flagged.push_back(b);
                else
                    EXPECT_EQ(audio[b], want[b]) << "byte " << b << " damaged but not named";
            }
            if (s == 2 || s == 3) {
                // 16 samples in a row, named byte by byte.
                ASSERT_EQ(flagged.size(), 64u);
                EXPECT_EQ(flagged.back() - flagged.front(), 63u);
                EXPECT_EQ(flagged.front() % 4, 0u);
                EXPECT_NE(std::memcmp(audio + flagged.front(), want + flagged.front(), 64), 0);
                if (s == 2)
                    firstDamage.push_back(flagged.front());
            } else {
                EXPECT_TRUE(flagged.empty());
            }
        }
    }
    EXPECT_NE(firstDamage[0], firstDamage[1]) << "every read damages the sector anew";

    // C2 and block error bits: the block error byte follows the pointers.
    ASSERT_TRUE(ReadCd(30, 1, out, 0xFC)) << Sense();
    EXPECT_EQ(out.size(), kSector + kC2 + 2);
    EXPECT_NE(out[kSector + kC2], 0);
    ASSERT_TRUE(ReadCd(29, 1, out, 0xFC)) << Sense();
    EXPECT_EQ(out[kSector + kC2], 0);
}

// The cache answers a repeated read with what the medium gave the first
// time, damage included, until a read far away or one that must reach the
// medium (READ(10) with FUA) empties it.
TEST_F(RecorderReads, TheCacheRepeatsAReadUntilAReadFarAway)
{
    PressedDisc disc(folder.path(), {{400}});
    SetIniValue(Ini(), "faults", "scratch_lba", "200");

    const auto a = ReadCd(200, 1);
    EXPECT_NE(ReadCd(200, 1), a) << "without a cache every read reaches the medium";

    SetIniValue(Ini(), "drive", "cache_sectors", "16");
    const auto cached = ReadCd(196, 8);
    EXPECT_EQ(ReadCd(196, 8), cached);
    EXPECT_EQ(ReadCd(199, 2), std::vector<uint8_t>(cached.begin() + 3 * kSector, cached.begin() + 5 * kSector));
    ReadCd(203, 4);  // continues the kept run: sector 200 stays in it
    EXPECT_EQ(ReadCd(200, 1), std::vector<uint8_t>(cached.begin() + 4 * kSector, cached.begin() + 5 * kSector));

    ReadCd(390, 1);  // far away
    const auto fresh = ReadCd(200, 1);
    EXPECT_NE(fresh, std::vector<uint8_t>(cached.begin() + 4 * kSector, cached.begin() + 5 * kSector));
    EXPECT_EQ(ReadCd(200, 1), fresh);

    EXPECT_FALSE(ReadUserData(0x08));  // FUA; audio has no user data, yet the cache is gone
    EXPECT_NE(ReadCd(200, 1), fresh);
}

// A drive spinning up answers "becoming ready" to every command that needs
// the disc turning, and to the others as usual.
TEST_F(RecorderReads, BecomingReadyAnswersEveryCommandThatSpinsTheDisc)
{
    PressedDisc disc(folder.path(), {{40}});
    SetIniValue(Ini(), "faults", "becoming_ready", "3");
    std::vector<uint8_t> toc(804, 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(cd.CDROMGetName(id, 1), "Pyrelle ");  // INQUIRY does not wait for the disc
    EXPECT_FALSE(mdlMMC::ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc));
    EXPECT_EQ(Sense(), "2/04/01");
    EXPECT_FALSE(ReadCd(0, 1, out));
    EXPECT_EQ(Sense(), "2/04/01");
    EXPECT_FALSE(ReadUserData(0));
    EXPECT_EQ(Sense(), "2/04/01");
    EXPECT_TRUE(mdlMMC::ReadTocPmaAtip(cd, id, false, 0, 0, 804, toc)) << Sense();
    EXPECT_TRUE(ReadCd(0, 1, out)) << Sense();
    EXPECT_EQ(IniValue(Ini(), "faults", "becoming_ready"), "0");
}

// The keys are written with the rest; scratch_lba may be given on several
// lines and is kept as one list; values out of range fall back.
TEST_F(RecorderReads, HardwareKeysAreKeptAndCheckedLikeTheOthers)
{
    const std::pair<std::string, std::string> defaults[] = {
        {"drive/read_offset", "0"}, {"drive/write_offset", "0"}, {"drive/jitter", "0"},   {"drive/cache_sectors", "0"},
        {"drive/c2", "no"},         {"drive/seed", "0"},         {"faults/scratch_lba", ""}, {"faults/scratch_samples", "32"},
    };
    for (const auto& [path, value] : defaults) {
        const size_t slash = path.find('/');
        EXPECT_EQ(IniValue(Ini(), path.substr(0, slash), path.substr(slash + 1)), value) << path;
    }

    PressedDisc disc(folder.path(), {{40}});
    drivetest::WriteFile(Ini(), drivetest::ReadFile(Ini()) +
                                    "[faults]\nscratch_lba=5-6\nscratch_lba=9\nscratch_lba=oops\n"
                                    "[drive]\nread_offset=5000\njitter=-4\n");
    const auto image = Pattern(40, 100);
    std::vector<uint8_t> out;
    for (int32_t lba = 4; lba <= 10; ++lba) {
        ASSERT_TRUE(ReadCd(lba, 1, out)) << Sense();
        const bool damaged = std::memcmp(out.data(), image.data() + size_t(lba) * kSector, kSector) != 0;
        EXPECT_EQ(damaged, lba == 5 || lba == 6 || lba == 9) << "sector " << lba;
    }
    SetIniValue(Ini(), "faults", "becoming_ready", "1");
    EXPECT_FALSE(mdlMMC::TestUnitReady(cd, id));  // counts down: the recorder saves its state
    EXPECT_EQ(IniValue(Ini(), "faults", "scratch_lba"), "5-6,9");
    EXPECT_EQ(IniValue(Ini(), "drive", "read_offset"), "0");
    EXPECT_EQ(IniValue(Ini(), "drive", "jitter"), "0");
}

}  // namespace
