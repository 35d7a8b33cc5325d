// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecSND.h"
#include "DecoderTestKit.h"

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

// One sound file kind, written by sox from a sweep and checked against FFmpeg's decode.
struct Kind {
    const char* name;
    int rate, channels;
    const char* soxOut;         // sox output options
    const char* ffmpegInput;    // how FFmpeg is told to read it
    double minDb;               // 200 = bit-exact
};

// Every kind decodes to 16-bit PCM: mu-law, 8-bit, 24-bit and ADPCM sources included.
const Kind kKinds[] = {
    {"mulaw.au", 8000, 1, "-e mu-law", "", 200},
    {"pcm.snd", 11025, 2, "-t au -b 16", "-f au", 200},
    {"s24.aiff", 44100, 2, "-b 24", "", 200},
    {"s16.aifc", 22050, 2, "", "", 200},
    {"u8.aif", 16000, 1, "-t aiff -b 8", "-f aiff", 200},
    {"u8.voc", 8000, 1, "-b 8 -e unsigned", "", 200},
    // Headerless OKI ADPCM: both sides must be told what it is.
    {"oki.vox", 8000, 1, "", "-f u8 -ar 8000 -ac 1 -c:a adpcm_ima_oki", 40},
};

// This overload hides test::Made, so it calls that one by its qualified name. It converts a sweep
// at the kind's rate and channels, using the kind's sox options.
fs::path Made(const Kind& k, double seconds = 0.5)
{
    return test::Made(k.name, std::string("sox ") + Q(SweepWav(k.rate, k.channels, seconds)) + " " + k.soxOut + " $OUT");
}

}  // namespace

TEST(DecSND, DecodesEveryKindTo16BitAsFFmpegDoes)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const fs::path file = Made(k);
        DecSND d;
        ASSERT_TRUE(d.LibraryReady());
        ASSERT_EQ(d.OpenSource(file.string()), 0);
        const WAVEFORMATEX* w = d.WFXPointer();
        ASSERT_NE(w, nullptr);
        // Format tag 1 is plain PCM, whatever encoding the file holds.
        EXPECT_EQ(+w->wFormatTag, 1);
        EXPECT_EQ(+w->nSamplesPerSec, uint32_t(k.rate));
        EXPECT_EQ(+w->nChannels, k.channels);
        EXPECT_EQ(+w->wBitsPerSample, 16);
        EXPECT_EQ(d.bitspersample(), 16);
        // Bitrate matches the byte rate in nAvgBytesPerSec, not a bit count.
        EXPECT_EQ(d.Bitrate(), +w->nAvgBytesPerSec);
        // Within 1 ms of 500 ms, because rates such as 11025 Hz do not split evenly into half a
        // second.
        EXPECT_NEAR(d.Duration(), 500, 1);

        int32_t last = 0;
        const std::vector<int16_t> ours = AsSamples(ReadAll(d, 4096, &last));
        EXPECT_EQ(last, DecSND::kEnd);
        EXPECT_TRUE(d.EndOfStream());
        // rate/2 uses integer division: at 11025 Hz stereo that is 5512 frames, or 11024 samples.
        EXPECT_EQ(ours.size(), size_t(k.rate / 2 * k.channels));
        // The extra FFmpeg options are needed for the kinds whose extension or lack of header
        // FFmpeg would not read alone.
        const std::vector<int16_t> ref = FFmpegPcm(file, k.ffmpegInput);
        EXPECT_EQ(ref.size(), ours.size());
        EXPECT_GE(MatchDb(ref, ours), k.minDb);
    }
}

TEST(DecSND, ReadsWholeFramesOnlyAndNeverEndsEarly)
{
    // libsndfile refuses reads of part of a frame; a request of an odd size
    // must still deliver data, not end a stereo stream.
    for (const char* name : {"mulaw.au", "pcm.snd"}) {
        SCOPED_TRACE(name);
        const Kind& k = *std::find_if(std::begin(kKinds), std::end(kKinds),
                                      [&](const Kind& x) { return std::string(name) == x.name; });
        DecSND d;
        ASSERT_EQ(d.OpenSource(Made(k).string()), 0);
        // Bytes per output frame: 2 for mono and 4 for stereo, since the output is 16-bit.
        const uint32_t frame = 2u * k.channels;
        uint8_t buf[64];
        // For stereo the three requests deliver 4, 4 and 0 bytes; for mono they deliver 6, 6 and
        // 0. A request too small for one frame still returns 0, not an end code.
        for (uint32_t ask : {7u, 6u, 1u}) {
            uint32_t got = 99;
            EXPECT_EQ(d.Read(buf, ask, got), 0) << ask;
            EXPECT_EQ(got, ask / frame * frame) << ask;
        }
        const size_t rest = ReadAll(d, 4097).size();
        // The 7-byte and 6-byte requests each delivered 6/frame*frame bytes: 4 for stereo and 6
        // for mono. Adding what was left must give the whole half second.
        EXPECT_EQ(rest + (6 / frame * frame) * 2, size_t(k.rate / 2) * frame);
    }
}

TEST(DecSND, SeeksByPercentAndSeconds)
{
    DecSND d;
    ASSERT_EQ(d.OpenSource(Made(kKinds[0], 0.5).string()), 0);  // 4000 frames
    const std::vector<uint8_t> whole = ReadAll(d);

    // Here 100 percent is refused, so 99 percent is the furthest a percentage can reach.
    EXPECT_EQ(d.SeekTo(100, 0), DecSND::kBadValue);
    EXPECT_EQ(d.SeekTo(-1, 0), DecSND::kBadValue);
    EXPECT_EQ(d.SeekTo(1, 1), DecSND::kBadValue);  // beyond 0.5 s
    EXPECT_TRUE(d.EndOfStream()) << "refused seeks do not move";

    // 99 percent of 4000 frames is frame 3960, which is 495 ms; at 2 bytes per mono frame that is
    // byte 7920.
    ASSERT_EQ(d.SeekTo(99, 0), 0);
    EXPECT_FALSE(d.EndOfStream());
    EXPECT_EQ(d.position(), 495u);
    EXPECT_EQ(ReadAll(d), std::vector<uint8_t>(whole.begin() + 3960 * 2, whole.end()));

    // Zero seconds lands at the start.
    ASSERT_EQ(d.SeekTo(0, 1), 0);
    EXPECT_EQ(d.position(), 0u);
    ASSERT_EQ(d.SeekTo(25, 4), 0);  // any other mode: the start
    EXPECT_EQ(ReadAll(d), whole);
}

TEST(DecSND, CodesForMissingLibraryAndClosedStream)
{
    const fs::path file = Made(kKinds[0]);
    uint8_t buf[16];
    // got starts at 1 so the test can see Read set it to 0.
    uint32_t got = 1;

    // A library name that cannot be loaded. Every call, including CloseSource, then answers
    // kLibraryMissing.
    DecSND absent("libsndfile-absent.so.1");
    EXPECT_FALSE(absent.LibraryReady());
    EXPECT_EQ(absent.OpenSource(file.string()), DecSND::kLibraryMissing);
    EXPECT_EQ(absent.Read(buf, sizeof buf, got), DecSND::kLibraryMissing);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(absent.SeekTo(0, 0), DecSND::kLibraryMissing);
    EXPECT_EQ(absent.CloseSource(), DecSND::kLibraryMissing);

    DecSND d;
    // A decoder never opened answers kNotOpen to Read, SeekTo and CloseSource.
    EXPECT_EQ(d.Read(buf, sizeof buf, got), DecSND::kNotOpen);
    EXPECT_EQ(d.SeekTo(0, 0), DecSND::kNotOpen);
    EXPECT_EQ(d.CloseSource(), DecSND::kNotOpen);
    // A missing file is kUnusable, and the same object then opens a real file.
    EXPECT_EQ(d.OpenSource((ScratchDir() / "absent.au").string()), DecSND::kUnusable);
    ASSERT_EQ(d.OpenSource(file.string()), 0);
    EXPECT_EQ(d.CloseSource(), 0);
    // Closing drops the format record, and a second close is refused.
    EXPECT_EQ(d.WFXPointer(), nullptr);
    EXPECT_EQ(d.CloseSource(), DecSND::kNotOpen);
}
