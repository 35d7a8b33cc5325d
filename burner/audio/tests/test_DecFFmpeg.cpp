// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecFFmpeg.h"
#include "DecoderTestKit.h"
#include "Decoders.h"

#include <algorithm>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

// Files of today's kinds, made by their reference tools from a sweep.
struct Kind {
    const char* name;    // its extension picks the decoder
    int rate, channels;  // of the source
    const char* encode;  // from $IN to $OUT
    bool lossless;       // decodes to the source's samples
    bool matchesFFmpeg;  // byte for byte what `ffmpeg -f s16le` gives
    int rateOut;         // what the file decodes at
};

const Kind kKinds[] = {
    {"a.flac", 44100, 2, "flac -s -5 -o $OUT $IN", true, true, 44100},
    {"mono48.flac", 48000, 1, "flac -s -8 -o $OUT $IN", true, true, 48000},
    {"a.oga", 44100, 2, "flac -s --ogg -o $OUT $IN", true, true, 44100},
    {"a.wv", 44100, 2, "wavpack -q -y $IN -o $OUT", true, true, 44100},
    {"alac.m4a", 44100, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a alac $OUT", true, true, 44100},
    {"a.opus", 44100, 2, "opusenc --quiet --bitrate 128 $IN $OUT", false, true, 48000},
    {"vorbis.oga", 44100, 2, "oggenc -Q -b 128 -o $OUT $IN", false, true, 44100},
    {"adts.aac", 44100, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a aac -b:a 128k -f adts $OUT", false, true, 44100},
    // FFmpeg 5.1 keeps decoding the padding past the edit list's end; the
    // decoder stops where the edit list says.
    {"aac.m4a", 44100, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a aac -b:a 128k $OUT", false, false, 44100},
};

fs::path Encoded(const Kind& k, double seconds = 1.5)
{
    std::string cmd = k.encode;
    cmd.replace(cmd.find("$IN"), 3, Q(SweepWav(k.rate, k.channels, seconds)));
    return Made(std::to_string(int(seconds * 1000)) + k.name, cmd);
}

// The sweep's samples as sox wrote them.
std::vector<int16_t> SourcePcm(const Kind& k, double seconds = 1.5)
{
    return FFmpegPcm(SweepWav(k.rate, k.channels, seconds));
}

std::vector<int16_t> Decode(DecFFmpeg& d, const fs::path& file, int32_t* last = nullptr)
{
    EXPECT_EQ(d.OpenSource(file.string()), 0) << file;
    return AsSamples(ReadAll(d, 7777 * 4, last));
}

}  // namespace

TEST(DecFFmpeg, EachKindDecodesAsItsReferenceToolAndFFmpegDo)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const fs::path file = Encoded(k);
        DecFFmpeg d;
        int32_t last = 0;
        const std::vector<int16_t> got = Decode(d, file, &last);
        EXPECT_EQ(last, DecFFmpeg::kEnd);
        EXPECT_TRUE(d.EndOfStream());
        EXPECT_EQ(d.SampleRate(), uint32_t(k.rateOut));
        EXPECT_EQ(d.channels(), k.channels);
        EXPECT_EQ(d.WFXPointer()->wBitsPerSample, 16);
        EXPECT_TRUE(d.Force16Bit());
        // The length announced at open is the length delivered.
        EXPECT_EQ(int64_t(got.size()) / k.channels, d.TotalFrames());
        const bool raw = std::string(k.name) == "adts.aac";
        // Raw AAC states neither its priming nor its padding: up to two frames more.
        EXPECT_NEAR(d.Duration(), raw ? 1523.0 : 1500.0, raw ? 24.0 : 1.0);

        const std::vector<int16_t> source = SourcePcm(k);
        if (k.lossless)
            EXPECT_TRUE(got == source) << got.size() << " samples against " << source.size();
        if (k.matchesFFmpeg)
            EXPECT_TRUE(got == FFmpegPcm(file)) << "differs from ffmpeg -f s16le";
        // Gapless: the encoder's priming and padding are gone, so the length
        // is the source's (at the decoded rate).
        const int64_t sourceFrames = int64_t(source.size()) / k.channels;
        const int64_t expected = sourceFrames * k.rateOut / k.rate;
        if (!raw)
            EXPECT_NEAR(double(d.TotalFrames()), double(expected), 1.0);
        d.CloseSource();
    }
}

// The AAC in an MP4 is cut at the edit list's end, and only there: the
// samples before it are FFmpeg's. FFmpeg's muxer states that end to the
// millisecond; the track's sample durations give the frame.
TEST(DecFFmpeg, Mp4AacStopsWhereTheEditListEnds)
{
    const Kind& k = kKinds[std::size(kKinds) - 1];
    for (const double seconds : {1.5, 1.5107}) {
        SCOPED_TRACE(seconds);
        const fs::path file = Encoded(k, seconds);
        DecFFmpeg d;
        const std::vector<int16_t> got = Decode(d, file);
        const std::vector<int16_t> ffmpeg = FFmpegPcm(file);
        ASSERT_LT(got.size(), ffmpeg.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), ffmpeg.begin()));
        EXPECT_EQ(got.size(), SourcePcm(k, seconds).size());
        EXPECT_EQ(d.TotalFrames() * k.channels, int64_t(got.size()));
    }
}

// Ogg Vorbis ends at its last granule position, as oggdec ends it. FFmpeg's
// demuxer places that end off by the first packet's half block, which gives
// no audio: it keeps the padding of some files and cuts the sound of others.
TEST(DecFFmpeg, OggVorbisDecodesAsOggdecDoes)
{
    for (const int channels : {1, 2}) {
        for (const double seconds : {0.6805, 0.6252}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(seconds) + " s");
            const Kind k{channels == 1 ? "mono-vorbis.oga" : "vorbis.oga", 44100, channels,
                         "oggenc -Q -b 128 -o $OUT $IN", false, false, 44100};
            const fs::path file = Encoded(k, seconds);
            const fs::path raw = ScratchDir() / (file.filename().string() + ".oggdec.raw");
            ASSERT_TRUE(Tool("oggdec -Q -R -o " + Q(raw) + " " + Q(file)));
            const std::vector<int16_t> reference = AsSamples(ReadBytes(raw));
            EXPECT_EQ(reference.size(), SourcePcm(k, seconds).size());
            DecFFmpeg d;
            const std::vector<int16_t> got = Decode(d, file);
            ASSERT_EQ(got.size(), reference.size());
            EXPECT_EQ(d.TotalFrames() * channels, int64_t(got.size()));
            int worst = 0;
            for (size_t i = 0; i < got.size(); ++i)
                worst = std::max(worst, std::abs(got[i] - reference[i]));
            // Float to 16 bits rounds differently by one step at most.
            EXPECT_LE(worst, 1);
        }
    }
}

// iTunes marks its AAC with a freeform iTunSMPB atom instead of an edit list:
// priming, padding and the length of the encoder's input.
TEST(DecFFmpeg, Mp4AacWithITunSMPBStopsAtItsStatedLength)
{
    const Kind& k = kKinds[std::size(kKinds) - 1];
    // 1.5 s = 66150 frames = 0x10266; FFmpeg's AAC encoder primes 1024 = 0x400.
    const fs::path file = Made(
        "smpb.m4a", "ffmpeg -nostdin -v error -y -i " + Q(SweepWav(k.rate, k.channels, 1.5)) +
                        " -c:a aac -b:a 128k -use_editlist 0 $OUT && /usr/bin/python3 -c 'import sys; "
                        "from mutagen.mp4 import MP4, MP4FreeForm; f = MP4(sys.argv[1]); "
                        "f[\"----:com.apple.iTunes:iTunSMPB\"] = "
                        "[MP4FreeForm(b\" 00000000 00000400 000001DA 0000000000010266\")]; f.save()' $OUT");
    DecFFmpeg d;
    const std::vector<int16_t> got = Decode(d, file);
    EXPECT_EQ(d.TotalFrames(), 66150);
    EXPECT_EQ(got.size(), 66150u * 2);
    // The priming is dropped: the sound lines up with the source.
    EXPECT_GE(MatchDb(SourcePcm(k), got), 20.0);
}

TEST(DecFFmpeg, SeeksLandOnTheirSample)
{
    const fs::path file = Encoded(kKinds[0]);
    DecFFmpeg d;
    const std::vector<int16_t> all = Decode(d, file);
    ASSERT_EQ(d.SeekTo(1, 1), 0);
    EXPECT_FALSE(d.EndOfStream());
    EXPECT_EQ(d.position(), 1000u);
    const std::vector<int16_t> tail = AsSamples(ReadAll(d));
    ASSERT_EQ(tail.size(), all.size() - 44100u * 2);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.begin() + 44100 * 2));
    EXPECT_EQ(d.SeekTo(0, 0), 0);
    EXPECT_TRUE(AsSamples(ReadAll(d)) == all);
    EXPECT_EQ(d.SeekTo(100, 0), DecFFmpeg::kBadSeek);
    EXPECT_EQ(d.SeekTo(3, 1), DecFFmpeg::kBadSeek);
    EXPECT_EQ(d.SeekTo(-1, 1), DecFFmpeg::kBadSeek);
}

TEST(DecFFmpeg, TwentyFourBitFlacIsCutToItsTopSixteenBitsAsFFmpegCutsIt)
{
    const fs::path wav = Made("sweep24.wav", "sox -n -r 44100 -c 2 -b 24 $OUT synth 1 sine 150-3000 gain -6");
    const fs::path file = Made("a24.flac", "flac -s -o $OUT " + Q(wav));
    DecFFmpeg d;
    const std::vector<int16_t> got = Decode(d, file);
    EXPECT_EQ(d.bitspersample(), 24);
    EXPECT_TRUE(got == FFmpegPcm(file));
}

TEST(DecFFmpeg, TagsComeWithTheirNamesInLowerCase)
{
    const fs::path wav = SweepWav(44100, 2, 1.5);
    const fs::path file = Made("tagged.flac", "flac -s -T TITLE=Überschrift -T ARTIST=One -T ARTIST=Two -o $OUT " + Q(wav));
    DecFFmpeg d;
    ASSERT_EQ(d.OpenSource(file.string()), 0);
    std::vector<std::pair<std::string, std::string>> tags;
    for (const StrmTag& t : d.Tags())
        tags.emplace_back(t.TagName(), t.TagValue());
    EXPECT_NE(std::find(tags.begin(), tags.end(), std::make_pair(std::string("title"), std::string("Überschrift"))),
              tags.end());
    EXPECT_EQ(std::count_if(tags.begin(), tags.end(), [](const auto& t) { return t.first == "artist"; }), 1);
    d.CloseSource();
    EXPECT_EQ(d.Tags().TagCount(), 0);
}

// What is no file of these kinds is refused at open, whatever its name.
TEST(DecFFmpeg, RefusesWhatItCannotRead)
{
    const fs::path text = ScratchDir() / "playlist.flac";
    WriteBytes(text, {'#', 'E', 'X', 'T', 'M', '3', 'U', '\n', 'h', 't', 't', 'p', ':', '/', '/', 'x', '\n'});
    const fs::path empty = ScratchDir() / "empty.opus";
    WriteBytes(empty, {});
    // A WAV named .flac: FFmpeg reads it, but the demuxer is not allowed here.
    const fs::path wav = ScratchDir() / "wav.flac";
    fs::copy_file(SweepWav(44100, 2, 1.5), wav, fs::copy_options::overwrite_existing);
    DecFFmpeg d;
    for (const fs::path& p : {text, empty, wav, ScratchDir() / "missing.m4a"}) {
        SCOPED_TRACE(p.string());
        EXPECT_NE(d.OpenSource(p.string()), 0);
        EXPECT_EQ(d.WFXPointer(), nullptr);
    }
    EXPECT_EQ(d.OpenSource(wav.string()), DecFFmpeg::kRefused);
    EXPECT_EQ(d.OpenSource((ScratchDir() / "missing.m4a").string()), DecFFmpeg::kRefused);
    uint32_t got = 1;
    uint8_t buf[16];
    EXPECT_EQ(d.Read(buf, sizeof buf, got), DecFFmpeg::kEnd);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(d.CloseSource(), DecFFmpeg::kNotOpen);
}

// The registry hands the new extensions to DecFFmpeg, and the older
// decoders keep theirs (AIFF stays with libsndfile, APE with DecAPE).
TEST(DecFFmpeg, TakesOnlyTheExtensionsNoOlderDecoderTakes)
{
    auto decoders = MakeDecoders();
    const auto list = DecoderList(decoders);
    for (const char* name : {"x.flac", "x.OPUS", "x.oga", "x.m4a", "x.aac", "x.wv"})
        EXPECT_NE(dynamic_cast<DecFFmpeg*>(ChooseDecoder(list, name)), nullptr) << name;
    for (const char* name : {"x.aiff", "x.aif", "x.ape", "x.ogg", "x.mp3", "x.wav"})
        EXPECT_EQ(dynamic_cast<DecFFmpeg*>(ChooseDecoder(list, name)), nullptr) << name;
}
