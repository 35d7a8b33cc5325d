// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecOGG.h"
#include "DecoderTestKit.h"

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

// 1.5 s of stereo at 44.1 kHz is the 66150 frames the seek test below counts on. It carries no
// comments, so it has no tags.
fs::path StereoOgg()
{
    return Made("sweep.ogg", "oggenc -Q -q 4 -o $OUT " + Q(SweepWav(44100, 2, 1.5)));
}

// Copies the tags in the order Tags() yields them, so comparing the result checks their order as
// well as their values.
std::vector<std::pair<std::string, std::string>> TagList(const cSoundInf& d)
{
    std::vector<std::pair<std::string, std::string>> v;
    for (const StrmTag& t : d.Tags())
        v.emplace_back(t.TagName(), t.TagValue());
    return v;
}

}  // namespace

TEST(DecOGG, DecodesAsFFmpegDoesWithTheExactLength)
{
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // Each channel count gets its own file name, so the mono and stereo files are kept apart.
        const fs::path ogg = Made("sweep" + std::to_string(channels) + ".ogg",
                                  "oggenc -Q -o $OUT " + Q(SweepWav(32000, channels, 1.5)));
        DecOGG d;
        // LoadError is printed only when the libraries failed to load.
        ASSERT_TRUE(d.LibrariesReady()) << d.LoadError();
        ASSERT_EQ(d.OpenSource(ogg.string()), 0);
        const WAVEFORMATEX* w = d.WFXPointer();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(+w->nSamplesPerSec, 32000u);
        EXPECT_EQ(+w->nChannels, channels);
        EXPECT_EQ(+w->wBitsPerSample, 16);
        EXPECT_EQ(d.bitspersample(), 16);
        EXPECT_TRUE(d.Force16Bit());
        // Duration is in milliseconds: 1.5 s is 1500.
        EXPECT_EQ(d.Duration(), 1500u);
        EXPECT_GT(d.Bitrate(), 0u);

        int32_t last = 0;
        const std::vector<int16_t> ours = AsSamples(ReadAll(d, 10001, &last));  // odd sizes still give whole frames
        EXPECT_EQ(last, DecOGG::kEnd);
        EXPECT_TRUE(d.EndOfStream());
        // 32000 Hz times 1.5 s is 48000 frames, with one sample per channel in each frame.
        EXPECT_EQ(ours.size(), size_t(48000) * channels);
        // The position is also in milliseconds, and after the last read it equals the duration.
        EXPECT_EQ(d.position(), 1500u);
        // A lossy decode is compared by closeness to FFmpeg's output, not by equality.
        EXPECT_GE(MatchDb(FFmpegPcm(ogg), ours), 40.0);
    }
}

// The tags come out in a fixed order, whatever order oggenc wrote them in. Names arrive as "album"
// and "GeNrE" and come out lower-case. Only the first ARTIST value is kept, and DATE and COMMENT
// do not appear at all.
TEST(DecOGG, CommentsBecomeTagsInFixedOrderFirstValueOnly)
{
    const fs::path ogg = Made("tagged.ogg", "oggenc -Q -c TITLE=Song -c ARTIST=First -c ARTIST=Second -c album=Record "
                                            "-c GeNrE=Rock -c TRACKNUMBER=7 -c DESCRIPTION=Note -c DATE=2004 "
                                            "-c 'COMMENT=ignored' -o $OUT "
                                                + Q(SweepWav(44100, 2, 0.3)));
    DecOGG d;
    ASSERT_EQ(d.OpenSource(ogg.string()), 0);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"artist", "First"}, {"album", "Record"}, {"title", "Song"},
        {"genre", "Rock"},   {"tracknumber", "7"}, {"description", "Note"},
    };
    EXPECT_EQ(TagList(d), expected);

    // A new file replaces the tags of the last one.
    ASSERT_EQ(d.OpenSource(StereoOgg().string()), 0);
    // StereoOgg has no comments, so no tags may be left over from the tagged file.
    EXPECT_EQ(d.Tags().TagCount(), 0);
}

TEST(DecOGG, RefusesMoreThanTwoChannelsAndStaysUsable)
{
    // sox pipes a six-channel WAV into oggenc, which reads it from standard input.
    const fs::path six = Made("six.ogg", "sox -n -r 44100 -c 6 -b 16 -t wav - synth 0.3 sine 440 | oggenc -Q -o $OUT -");
    DecOGG d;
    EXPECT_EQ(d.OpenSource(six.string()), DecOGG::kUnusable);
    EXPECT_EQ(d.WFXPointer(), nullptr);
    uint8_t buf[64];
    // got starts at 1 so the test can see that Read sets it to 0.
    uint32_t got = 1;
    EXPECT_EQ(d.Read(buf, sizeof buf, got), DecOGG::kNotOpen);
    EXPECT_EQ(got, 0u);
    // The same object opens a stereo file after the refusal.
    EXPECT_EQ(d.OpenSource(StereoOgg().string()), 0);
    EXPECT_EQ(d.channels(), 2);
}

TEST(DecOGG, SeeksExactlyByPercentAndSeconds)
{
    DecOGG d;
    ASSERT_EQ(d.OpenSource(StereoOgg().string()), 0);
    const std::vector<uint8_t> whole = ReadAll(d);
    // 66150 frames of 4 bytes each.
    ASSERT_EQ(whole.size(), size_t(66150) * 4);

    // 101 percent and -1 percent are out of range, and so is 2 s in a 1.5 s stream.
    EXPECT_EQ(d.SeekTo(101, 0), DecOGG::kBadValue);
    EXPECT_EQ(d.SeekTo(-1, 0), DecOGG::kBadValue);
    EXPECT_EQ(d.SeekTo(2, 1), DecOGG::kBadValue);
    // The whole stream was just read, so the stream is at its end, and a refused seek must leave
    // it there.
    EXPECT_TRUE(d.EndOfStream()) << "a refused seek leaves the position alone";

    ASSERT_EQ(d.SeekTo(50, 0), 0);
    EXPECT_FALSE(d.EndOfStream());
    // 50 percent of 1500 ms is 750 ms, which is frame 33075, half of 66150.
    EXPECT_EQ(d.position(), 750u);
    std::vector<uint8_t> tail = ReadAll(d);
    EXPECT_EQ(tail, std::vector<uint8_t>(whole.begin() + 33075 * 4, whole.end()));

    ASSERT_EQ(d.SeekTo(1, 1), 0);
    // One second lands at frame 44100 and reports 1000 ms.
    EXPECT_EQ(d.position(), 1000u);
    tail = ReadAll(d);
    EXPECT_EQ(tail, std::vector<uint8_t>(whole.begin() + 44100 * 4, whole.end()));

    // 100 percent is accepted and puts the stream at its end, so the next Read delivers nothing
    // and returns kEnd.
    ASSERT_EQ(d.SeekTo(100, 0), 0);
    uint32_t got = 1;
    uint8_t buf[64];
    EXPECT_EQ(d.Read(buf, sizeof buf, got), DecOGG::kEnd);
    EXPECT_EQ(got, 0u);

    ASSERT_EQ(d.SeekTo(3, 9), 0);  // any other mode goes to the start
    EXPECT_EQ(ReadAll(d), whole);
}

TEST(DecOGG, AMissingLibraryCostsThisDecoderOnly)
{
    // In each case one library name is wrong; the last case names a real library where a different
    // one is expected.
    struct Case {
        const char *ogg, *vorbis, *vorbisfile;
        const char* why;
    } cases[] = {
        {"libogg-absent.so.0", "libvorbis.so.0", "libvorbisfile.so.3", nullptr},
        {"libogg.so.0", "libvorbis-absent.so.0", "libvorbisfile.so.3", nullptr},
        {"libogg.so.0", "libvorbis.so.0", "libvorbisfile-absent.so.3", nullptr},
        // Present, but not the library asked for: its exports are missing.
        {"libogg.so.0", "libogg.so.0", "libvorbisfile.so.3", "Export missing!"},
    };
    // Built with the default libraries; after each broken decoder it must still open and close, so
    // one decoder's failed load does not affect another.
    DecOGG working;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ogg) + " " + c.vorbis + " " + c.vorbisfile);
        // The constructor takes the names of the ogg, vorbis and vorbisfile libraries.
        DecOGG d(c.ogg, c.vorbis, c.vorbisfile);
        EXPECT_FALSE(d.LibrariesReady());
        EXPECT_FALSE(d.LoadError().empty());
        // Only the case of a wrong library has a fixed message to check.
        if (c.why)
            EXPECT_EQ(d.LoadError(), c.why);
        EXPECT_EQ(d.OpenSource(StereoOgg().string()), DecOGG::kLibrariesMissing);
        // Closing a decoder whose libraries are missing still returns 0.
        EXPECT_EQ(d.CloseSource(), 0);
        EXPECT_EQ(working.OpenSource(StereoOgg().string()), 0);
        EXPECT_EQ(working.CloseSource(), 0);
    }
}
