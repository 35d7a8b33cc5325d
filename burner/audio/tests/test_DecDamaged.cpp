// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecAPE.h"
#include "DecOGG.h"
#include "DecSND.h"
#include "DecWMAMP3.h"
#include "Decoders.h"
#include "DecoderTestKit.h"

#include <random>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

// One good file of every kind the decoders here read.
struct Source {
    // Output file name; the test below expects its extension alone to make ChooseDecoder pick a
    // decoder that can read the file.
    const char* name;
    // Shell command that Made runs to write the file at $OUT.
    std::string command;
};

// Builds one command per kind from two half-second sweeps: stereo at 44.1 kHz for most kinds, and
// mono at 8 kHz for the au, voc and vox files. The APE file is copied from a shared fixture rather
// than encoded.
std::vector<Source> Sources()
{
    const std::string wav = Q(SweepWav(44100, 2, 0.5));
    const std::string mono = Q(SweepWav(8000, 1, 0.5));
    // Ends in "-i " so the input path can follow directly.
    const std::string ff = "ffmpeg -nostdin -v error -y -i ";
    return {
        {"d.mp3", "lame --quiet -V 5 " + wav + " $OUT"},
        {"d2.mp3", "twolame --quiet " + wav + " $OUT"},
        {"d.wma", ff + wav + " -c:a wmav2 $OUT"},
        {"d.ogg", "oggenc -Q -o $OUT " + wav},
        {"d.ape", "cp " + Q(fs::path(SHARED_FIXTURES_DIR) / "ape" / "mac-399.ape") + " $OUT"},
        {"d.au", "sox " + mono + " -e mu-law $OUT"},
        {"d.aiff", "sox " + wav + " -b 24 $OUT"},
        {"d.aifc", "sox " + wav + " $OUT"},
        {"d.voc", "sox " + mono + " $OUT"},
        {"d.vox", "sox " + mono + " $OUT"},
    };
}

// Damage done to a good file's bytes.
struct Damage {
    const char* name;
    // A plain function pointer, so only captureless lambdas fit. It takes the bytes by value, so
    // each damage works on its own copy of the good file.
    std::vector<uint8_t> (*apply)(std::vector<uint8_t>);
};

// Six kinds of damage, from nothing left at all to every byte replaced; every one except "empty"
// works from the good file's bytes.
const Damage kDamages[] = {
    {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }},
    {"header-only", [](std::vector<uint8_t> b) { b.resize(std::min<size_t>(b.size(), 60)); return b; }},
    {"cut-in-half", [](std::vector<uint8_t> b) { b.resize(b.size() / 2); return b; }},
    {"noise-in-middle",
     [](std::vector<uint8_t> b) {
         // A fixed seed makes the noise, and so any failure, the same on every run.
         std::mt19937 rng(7);
         // Up to 2000 bytes are overwritten from a third of the way in, and never past the end.
         // For example, a 2400-byte file gets bytes 800 to 2399 replaced, which is 1600 bytes.
         for (size_t i = b.size() / 3; i < b.size() / 3 + 2000 && i < b.size(); ++i)
             b[i] = uint8_t(rng());
         return b;
     }},
    {"zeroed-header",
     [](std::vector<uint8_t> b) {
         // The min keeps the fill inside files shorter than 512 bytes, which are zeroed whole.
         std::fill(b.begin(), b.begin() + std::min<size_t>(b.size(), 512), 0);
         return b;
     }},
    {"all-noise",
     [](std::vector<uint8_t> b) {
         // The size stays the same, so the decoder still sees a file of plausible length.
         std::mt19937 rng(11);
         for (auto& x : b)
             x = uint8_t(rng());
         return b;
     }},
};

}  // namespace

TEST(Decoders, EveryKindIsChosenByExtensionAndDecodes)
{
    auto registry = MakeDecoders();
    const auto list = DecoderList(registry);
    for (const Source& s : Sources()) {
        SCOPED_TRACE(s.name);
        // Made writes the file from the kind's command.
        const fs::path file = Made(s.name, s.command);
        cSoundSTRM* d = ChooseDecoder(list, file.string());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->OpenSource(file.string()), 0);
        // A duration of 0 would mean the header was not understood even though open succeeded.
        EXPECT_GT(d->Info().Duration(), 0u);
        EXPECT_FALSE(ReadAll(*d).empty());
        d->CloseSource();
    }
}

// Damaged files give a code at open, or decode to an end: never a crash, a
// hang or a read past the caller's buffer (the sanitizer build checks that).
TEST(Decoders, DamagedFilesOfEveryKindGiveCodesNotCrashes)
{
    auto registry = MakeDecoders();
    const auto list = DecoderList(registry);
    for (const Source& s : Sources()) {
        // The good file is made once per kind and then damaged six ways.
        const std::vector<uint8_t> good = ReadBytes(Made(s.name, s.command));
        for (const Damage& dmg : kDamages) {
            SCOPED_TRACE(std::string(s.name) + " " + dmg.name);
            // The damage name comes first and the source name last, so every pair gets its own
            // file and keeps the source's extension, which picks the same decoder.
            const fs::path file = ScratchDir() / (std::string(dmg.name) + "-" + s.name);
            WriteBytes(file, dmg.apply(good));
            cSoundSTRM* d = ChooseDecoder(list, file.string());
            ASSERT_NE(d, nullptr);
            // An open that fails must leave no format record behind.
            if (d->OpenSource(file.string()) != 0) {
                EXPECT_EQ(d->WFXPointer(), nullptr);
                continue;
            }
            const WAVEFORMATEX* w = d->WFXPointer();
            ASSERT_NE(w, nullptr);
            // nBlockAlign must be nonzero for the modulo check below. The unary plus prints the
            // field as a number.
            EXPECT_GT(+w->nBlockAlign, 0);
            int32_t last = 0;
            // 4099 is odd, so reads ask for sizes that are not whole blocks; the size check that
            // follows shows whether only whole blocks came out.
            const std::vector<uint8_t> pcm = ReadAll(*d, 4099, &last);
            // last holds the code of the final read; 0 would mean the reads never stopped with a
            // code.
            EXPECT_NE(last, 0) << "the stream must end";
            EXPECT_EQ(pcm.size() % w->nBlockAlign, 0u);
            // Seeking a damaged stream is answered, too.
            d->SeekTo(50, 0);
            ReadAll(*d, 4099);
            d->CloseSource();
        }
    }
}

TEST(Decoders, ADamagedOggPageCostsOnlyItsOwnSamples)
{
    // Three seconds of stereo at 44.1 kHz gives 132300 frames before damage.
    const fs::path ogg = Made("long.ogg", "oggenc -Q -o $OUT " + Q(SweepWav(44100, 2, 3)));
    std::vector<uint8_t> bytes = ReadBytes(ogg);
    // XOR with 0x5A changes each of the 300 bytes in the middle of the file.
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 300; ++i)
        bytes[i] ^= 0x5A;
    const fs::path hurt = ScratchDir() / "hurt.ogg";
    WriteBytes(hurt, bytes);

    DecOGG d;
    ASSERT_EQ(d.OpenSource(hurt.string()), 0);
    int32_t last = 0;
    // Four bytes per frame: two channels of 16-bit samples.
    const size_t frames = ReadAll(d, 8192, &last).size() / 4;
    EXPECT_EQ(last, DecOGG::kEnd);
    // The pages before the damage decode; the reference decoder gets no more.
    EXPECT_GT(frames, size_t(44100));
    // FFmpegPcm returns 16-bit samples; halving them gives stereo frames to compare.
    EXPECT_GE(frames, FFmpegPcm(hurt).size() / 2);
    EXPECT_LE(frames, size_t(44100 * 3));
}
