// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecWMAMP3.h"
#include "asf_header.h"
#include "DecoderTestKit.h"

#include <algorithm>
#include <cstdlib>

using namespace pyrelle;
using namespace pyrelle::test;

namespace {

struct Kind {
    const char* name;      // file name; its extension picks the decoder
    int rate, channels;    // of the source signal
    const char* encode;    // command from $IN to $OUT
    int frame;             // samples per codec frame: the length tolerance
    bool gapless;          // the encoder records its delay and padding
};

// Only the lame rows are gapless, so only they must decode to the exact source length and report
// EndsEarly on a cut file; the Layer II and WMA rows are held to within one frame.
const Kind kKinds[] = {
    {"cbr.mp3", 44100, 2, "lame --quiet -b 128 $IN $OUT", 1152, true},
    {"vbr.mp3", 44100, 2, "lame --quiet -V 4 $IN $OUT", 1152, true},
    {"mono22k.mp3", 22050, 1, "lame --quiet -b 64 $IN $OUT", 576, true},
    {"layer2.mp3", 44100, 2, "twolame --quiet $IN $OUT", 1152, false},
    {"wmav2.wma", 44100, 2, "ffmpeg -nostdin -v error -y -i $IN -c:a wmav2 -b:a 128k $OUT", 2048, false},
};

// The `$IN` marker is replaced by the quoted path of a fresh sweep WAV, so every encode starts
// from the same signal; the output name is prefixed with the length in milliseconds, so 1.5 s of
// "cbr.mp3" becomes "1500cbr.mp3". Each command must contain `$IN`, because std::string::replace
// throws std::out_of_range when find returns npos.
fs::path Encoded(const Kind& k, double seconds = 1.5)
{
    std::string cmd = k.encode;
    cmd.replace(cmd.find("$IN"), 3, Q(SweepWav(k.rate, k.channels, seconds)));
    return Made(std::to_string(int(seconds * 1000)) + k.name, cmd);
}

// Callers pass only names that appear in kKinds, because the iterator from find_if is dereferenced
// without a check against end.
const Kind& KindNamed(const std::string& n)
{
    return *std::find_if(std::begin(kKinds), std::end(kKinds), [&](const Kind& k) { return n == k.name; });
}

// Best alignment of `got` against `ref` (mono, first channel) within +-range.
int BestLag(const std::vector<int16_t>& ref, const std::vector<int16_t>& got, int channels, int range)
{
    // The correlation covers 8192 frames of the first channel only, since both indices are frame
    // numbers times `channels`.
    const int n = 8192;
    double best = -1e300;
    int bestLag = 0;
    for (int lag = -range; lag <= range; ++lag) {
        double sum = 0;
        // Starting at `range` keeps `i + lag` non-negative: with range 1200 and lag -1200, the
        // first `got` frame read is 0.
        for (int i = range; i < n + range; ++i) {
            const size_t a = size_t(i) * channels, b = size_t(i + lag) * channels;
            // Pairs that run past the end of either buffer are skipped, so short inputs only lower
            // the sum.
            if (b < got.size() && a < ref.size())
                sum += double(ref[a]) * got[b];
        }
        // The comparison is strict, so on a tie the most negative lag found first is kept; the
        // -1e300 start ensures the first lag is always taken.
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

std::vector<int16_t> WavSamples(const fs::path& wav)
{
    const std::vector<uint8_t> b = ReadBytes(wav);
    // The header length is fixed here and not parsed, so a WAV with extra chunks would shift every
    // sample.
    return AsSamples(std::vector<uint8_t>(b.begin() + 44, b.end()));  // sox writes a 44-byte header
}

}  // namespace

// For every kind this checks the format the decoder reports, compares the decoded PCM with
// FFmpeg's output, and checks the frame count and Duration against the true 1.5 s.
TEST(DecWMAMP3, DecodesEveryKindAsFFmpegDoesWithTheTrueLength)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const fs::path file = Encoded(k);
        DecWMAMP3 d;
        ASSERT_EQ(d.OpenSource(file.string()), 0);
        const WAVEFORMATEX* w = d.WFXPointer();
        ASSERT_NE(w, nullptr);
        // Unary plus turns each WAVEFORMATEX field into a plain temporary, so the macro, which
        // takes its arguments by reference, never binds to the struct member itself.
        EXPECT_EQ(+w->wFormatTag, 1);
        EXPECT_EQ(+w->nSamplesPerSec, uint32_t(k.rate));
        EXPECT_EQ(+w->nChannels, k.channels);
        EXPECT_EQ(+w->wBitsPerSample, 16);
        EXPECT_EQ(d.SampleRate(), uint32_t(k.rate));
        EXPECT_EQ(d.channels(), k.channels);
        EXPECT_EQ(d.Bitrate(), +w->nAvgBytesPerSec);
        // Force16Bit must be true because the reported format above is 16-bit PCM.
        EXPECT_TRUE(d.Force16Bit());

        // ReadAll drains the decoder, after which EndOfStream must be set.
        const std::vector<int16_t> ours = AsSamples(ReadAll(d));
        EXPECT_TRUE(d.EndOfStream());
        const std::vector<int16_t> ref = FFmpegPcm(file);
        // The decoded PCM must score at least 40 on MatchDb against FFmpeg's decode of the same
        // file.
        EXPECT_GE(MatchDb(ref, ours), 40.0);

        // Both rates are even, so the integer math is exact: 44100 * 3 / 2 = 66150 frames and
        // 22050 gives 33075.
        const int64_t trueFrames = int64_t(k.rate * 3 / 2);
        const int64_t frames = int64_t(ours.size()) / k.channels;
        // The allowed error is one codec frame either way, e.g. 1152 frames for the stereo MP3
        // rows.
        EXPECT_NEAR(double(frames), double(trueFrames), k.frame);
        EXPECT_NEAR(double(d.Duration()), 1500.0, 1000.0 * k.frame / k.rate);
        if (k.gapless)
            EXPECT_EQ(frames, trueFrames) << "encoder delay and padding must be dropped";
        // On an untruncated file EndsEarly must be false; its two outputs are printed only if it
        // is not.
        uint32_t presentMs = 0, statedMs = 0;
        EXPECT_FALSE(d.EndsEarly(presentMs, statedMs)) << presentMs << " of " << statedMs;
    }
}

// The decoded MP3 is correlated against the source sweep within ±1200 frames; a best lag of 0
// means the encoder's leading delay was removed from the start and not only trimmed at the end.
TEST(DecWMAMP3, Mp3StartsWhereTheEncoderInputDid)
{
    for (const char* name : {"cbr.mp3", "vbr.mp3"}) {
        SCOPED_TRACE(name);
        const Kind& k = KindNamed(name);
        DecWMAMP3 d;
        ASSERT_EQ(d.OpenSource(Encoded(k).string()), 0);
        const std::vector<int16_t> ours = AsSamples(ReadAll(d));
        // SweepWav is called with the same arguments that Encoded used, so this is the same input
        // the encoder read.
        EXPECT_EQ(BestLag(WavSamples(SweepWav(k.rate, k.channels, 1.5)), ours, k.channels, 1200), 0);
    }
}

// Each file is cut to half its bytes, so Duration must fall below 1000 ms and agree, within one
// frame, with the length actually decoded.
TEST(DecWMAMP3, HeaderClaimingMoreThanTheDataHoldsReportsTheRealLength)
{
    for (const char* name : {"vbr.mp3", "cbr.mp3", "wmav2.wma"}) {
        SCOPED_TRACE(name);
        const Kind& k = KindNamed(name);
        std::vector<uint8_t> bytes = ReadBytes(Encoded(k));
        // Halving the bytes removes roughly the second half of the audio, but for lame files the
        // length header near the start still states the full 1500 ms.
        bytes.resize(bytes.size() / 2);
        const fs::path cut = ScratchDir() / (std::string("half-") + name);
        WriteBytes(cut, bytes);

        DecWMAMP3 d;
        ASSERT_EQ(d.OpenSource(cut.string()), 0);
        const uint32_t claimed = d.Duration();
        // Each frame is 2 bytes per channel of 16-bit output, so 264600 bytes of stereo give 66150
        // frames.
        const size_t frames = ReadAll(d).size() / (2 * k.channels);
        const double decodedMs = 1000.0 * frames / k.rate;
        EXPECT_LT(claimed, 1000u);
        EXPECT_NEAR(claimed, decodedMs, 1000.0 * k.frame / k.rate);
        // An MP3's Xing/Info header states the whole length; WMA's is not read.
        uint32_t presentMs = 0, statedMs = 0;
        // EndsEarly reports a cut only for the gapless kinds; when it does, `presentMs` must equal
        // Duration and `statedMs` the header's 1500.
        EXPECT_EQ(d.EndsEarly(presentMs, statedMs), k.gapless);
        if (k.gapless) {
            EXPECT_EQ(presentMs, claimed);
            EXPECT_EQ(statedMs, 1500u);
        }
    }
    // Without a length header an MP3 states nothing, cut or not.
    const fs::path bare = Made("bare.mp3", "ffmpeg -nostdin -v error -y -i " + Q(SweepWav(44100, 2, 1.5)) +
                                               " -c:a libmp3lame -b:a 128k -write_xing 0 $OUT");
    // This file has no Xing/Info header, so EndsEarly must be false for both the whole file and
    // its half, since there is no stated length to compare against.
    std::vector<uint8_t> bytes = ReadBytes(bare);
    bytes.resize(bytes.size() / 2);
    WriteBytes(ScratchDir() / "half-bare.mp3", bytes);
    for (const fs::path& file : {bare, ScratchDir() / "half-bare.mp3"}) {
        DecWMAMP3 d;
        ASSERT_EQ(d.OpenSource(file.string()), 0);
        uint32_t presentMs = 0, statedMs = 0;
        EXPECT_FALSE(d.EndsEarly(presentMs, statedMs)) << file;
    }
}

// Every Read that does not end the stream must fill the whole buffer, even though one buffer spans
// many codec frames.
TEST(DecWMAMP3, ReadsFillTheBufferAcrossCodecFramesUntilTheLast)
{
    DecWMAMP3 d;
    ASSERT_EQ(d.OpenSource(Encoded(KindNamed("cbr.mp3")).string()), 0);
    std::vector<uint8_t> buf(100000);  // about 22 MP3 frames
    size_t total = 0;
    // The 100-read guard only stops a runaway loop. For 66150 stereo frames, 264600 bytes arrive
    // as two full reads of 100000 and a third of 64600, and that third read must already return
    // kEnd.
    for (int i = 0; i < 100; ++i) {
        uint32_t got = 0;
        const int32_t r = d.Read(buf.data(), uint32_t(buf.size()), got);
        total += got;
        if (r != 0) {
            EXPECT_EQ(r, DecWMAMP3::kEnd);
            break;
        }
        EXPECT_EQ(got, buf.size());
    }
    EXPECT_EQ(total, size_t(66150) * 4);
    // `got` starts at 1 so the check proves that a Read after the end sets it to 0.
    uint32_t got = 1;
    EXPECT_EQ(d.Read(buf.data(), 4096, got), DecWMAMP3::kEnd);
    EXPECT_EQ(got, 0u);
}

TEST(DecWMAMP3, SeeksByPercentAndSecondsAndRewindsExactly)
{
    for (const char* name : {"cbr.mp3", "wmav2.wma"}) {
        SCOPED_TRACE(name);
        const Kind& k = KindNamed(name);
        DecWMAMP3 d;
        ASSERT_EQ(d.OpenSource(Encoded(k).string()), 0);
        const std::vector<uint8_t> whole = ReadAll(d);
        const double frameMs = 1000.0 * k.frame / k.rate;

        // Out-of-range targets are refused in both modes: 100 and -1 in mode 0, and 2 and -1 in
        // mode 1.
        EXPECT_EQ(d.SeekTo(100, 0), DecWMAMP3::kBadSeek);
        EXPECT_EQ(d.SeekTo(-1, 0), DecWMAMP3::kBadSeek);
        EXPECT_EQ(d.SeekTo(2, 1), DecWMAMP3::kBadSeek);  // the file lasts 1.5 s
        EXPECT_EQ(d.SeekTo(-1, 1), DecWMAMP3::kBadSeek);

        ASSERT_EQ(d.SeekTo(99, 0), 0);
        EXPECT_FALSE(d.EndOfStream());
        // A seek to 99 in mode 0 lands near 99% of Duration, about 1485 ms for 1500, and what is
        // left to read must be about 1%, or 15 ms, each within one codec frame.
        EXPECT_NEAR(d.position(), d.Duration() * 0.99, frameMs);
        // The remaining bytes are converted to milliseconds: bytes / (2 * channels) gives frames,
        // and frames / rate * 1000 gives ms.
        const double tailMs = 1000.0 * ReadAll(d).size() / (2 * k.channels) / k.rate;
        EXPECT_NEAR(tailMs, d.Duration() * 0.01, frameMs);

        ASSERT_EQ(d.SeekTo(1, 1), 0);
        EXPECT_NEAR(d.position(), 1000, frameMs);

        // A seek to 0 in mode 0 and in mode 7 must both put position at 0, and a full re-read must
        // then match the first decode byte for byte.
        for (int mode : {0, 7}) {
            ASSERT_EQ(d.SeekTo(0, mode), 0);
            EXPECT_EQ(d.position(), 0u);
            EXPECT_EQ(ReadAll(d), whole) << "mode " << mode;
        }
    }
}

// The ID3 tags written by FFmpeg must come back under this decoder's names, with `date` read as
// `year` and `track` as `tracknumber`, each name appearing only once.
TEST(DecWMAMP3, Mp3TagsComeFromId3)
{
    const fs::path file = Made("tagged.mp3", "ffmpeg -nostdin -v error -y -i " + Q(SweepWav(44100, 2, 1.5))
                                                 + " -c:a libmp3lame -metadata title=Song -metadata artist=Singer "
                                                   "-metadata album=Record -metadata date=2004 -metadata track=7 "
                                                   "-metadata genre=Rock -metadata comment=Note $OUT");
    DecWMAMP3 d;
    ASSERT_EQ(d.OpenSource(file.string()), 0);
    std::map<std::string, std::string> tags;
    for (const StrmTag& t : d.Tags()) {
        // A std::map would hide a repeated name, so each name is checked for a duplicate before it
        // is stored.
        EXPECT_EQ(tags.count(t.TagName()), 0u) << "duplicate " << t.TagName();
        tags[t.TagName()] = t.TagValue();
    }
    const std::map<std::string, std::string> expected{
        {"title", "Song"}, {"artist", "Singer"}, {"album", "Record"},  {"year", "2004"},
        {"tracknumber", "7"}, {"genre", "Rock"}, {"comment", "Note"},
    };
    EXPECT_EQ(tags, expected);

    // CloseSource must clear the tags, and a second close must report kNotOpen.
    EXPECT_EQ(d.CloseSource(), 0);
    EXPECT_EQ(d.Tags().TagCount(), 0);
    EXPECT_EQ(d.CloseSource(), DecWMAMP3::kNotOpen);
}

namespace {

// Moves the extended content description object in front of the content
// description object, as some writers lay out the header.
std::vector<uint8_t> ExtendedDescriptionFirst(const std::vector<uint8_t>& asf)
{
    // Reads `n` bytes at `at` as a little-endian unsigned integer.
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= uint64_t(asf[at + i]) << (8 * i);
        return v;
    };
    // Only the first four bytes of each object's GUID are compared; `ecd` matches the start of
    // kEcdGuid below.
    const uint8_t cd[4] = {0x33, 0x26, 0xB2, 0x75};
    const uint8_t ecd[4] = {0x40, 0xA4, 0xD0, 0xD2};
    // Every ASF header written or built here has its object count at offset 24, after the 16-byte
    // GUID and the 8-byte size, and its first object at offset 30.
    const size_t count = le(24, 4);
    size_t at = 30, cdAt = 0, cdSize = 0, ecdAt = 0, ecdSize = 0;
    for (size_t i = 0; i < count; ++i) {
        // Each object's size sits after its 16-byte GUID and includes its own 24-byte prefix, so
        // adding it to `at` steps straight to the next object.
        const size_t size = le(at + 16, 8);
        if (!std::memcmp(&asf[at], cd, 4))
            cdAt = at, cdSize = size;
        if (!std::memcmp(&asf[at], ecd, 4))
            ecdAt = at, ecdSize = size;
        at += size;
    }
    // The swap below requires both objects to be present and the extended one to follow the other
    // directly.
    EXPECT_TRUE(cdAt && ecdAt && ecdAt == cdAt + cdSize);
    // The output is the prefix, then the extended object, then the plain one, then the rest; the
    // same bytes are moved, so the header's size and object count stay correct.
    std::vector<uint8_t> out(asf.begin(), asf.begin() + cdAt);
    out.insert(out.end(), asf.begin() + ecdAt, asf.begin() + ecdAt + ecdSize);
    out.insert(out.end(), asf.begin() + cdAt, asf.begin() + cdAt + cdSize);
    out.insert(out.end(), asf.begin() + ecdAt + ecdSize, asf.end());
    return out;
}

// A vector is used rather than a map so that both tag order and repeated names stay visible.
std::vector<std::pair<std::string, std::string>> TagList(const cSoundInf& d)
{
    std::vector<std::pair<std::string, std::string>> v;
    for (const StrmTag& t : d.Tags())
        v.emplace_back(t.TagName(), t.TagValue());
    return v;
}

}  // namespace

// WMA attributes must become tags in the order the header holds them, both as FFmpeg writes the
// file and after the two description objects are swapped.
TEST(DecWMAMP3, WmaAttributesBecomeTagsInHeaderOrder)
{
    const fs::path file = Made("tagged.wma", "ffmpeg -nostdin -v error -y -i " + Q(SweepWav(44100, 2, 1.5))
                                                 + " -c:a wmav2 -metadata title=Song -metadata artist=Singer "
                                                   "-metadata album=Record -metadata WM/Year=2004 -metadata genre=Rock "
                                                   "-metadata comment=Note -metadata album_artist=Band $OUT");
    DecWMAMP3 d;
    ASSERT_EQ(d.OpenSource(file.string()), 0);
    auto tags = TagList(d);
    // This writer puts Title and Author in the content description object,
    // which comes first, and the rest in the extended one; "Author" and
    // "WM/AlbumArtist" both give "artist".
    ASSERT_GE(tags.size(), 6u);
    // Only the first two positions are fixed; the remaining tags may come in any order but must
    // all be present.
    EXPECT_EQ(tags[0], (std::pair<std::string, std::string>{"title", "Song"}));
    EXPECT_EQ(tags[1], (std::pair<std::string, std::string>{"artist", "Singer"}));
    const std::vector<std::pair<std::string, std::string>> rest(tags.begin() + 2, tags.end());
    for (const auto& t : {std::pair<std::string, std::string>{"album", "Record"}, {"year", "2004"},
                          {"genre", "Rock"}, {"comment", "Note"}, {"artist", "Band"}})
        EXPECT_NE(std::find(rest.begin(), rest.end(), t), rest.end()) << t.first;

    const fs::path swapped = ScratchDir() / "swapped.wma";
    WriteBytes(swapped, ExtendedDescriptionFirst(ReadBytes(file)));
    // The same decoder is opened again without closing it first, so OpenSource must replace the
    // previous file and its tags.
    ASSERT_EQ(d.OpenSource(swapped.string()), 0);
    tags = TagList(d);
    const auto album = std::find_if(tags.begin(), tags.end(), [](auto& t) { return t.first == "album"; });
    const auto title = std::find_if(tags.begin(), tags.end(), [](auto& t) { return t.first == "title"; });
    ASSERT_NE(album, tags.end());
    ASSERT_NE(title, tags.end());
    // Album now comes before title, because the extended object comes first in the rewritten
    // header.
    EXPECT_LT(album, title);
    // The audio objects are untouched by the swap, so the decoded sample count must still match
    // FFmpeg's decode of the original file.
    EXPECT_EQ(AsSamples(ReadAll(d)).size(), FFmpegPcm(file).size()) << "the audio is untouched by the reorder";
}

TEST(DecWMAMP3, RefusesWhatIsNotAudio)
{
    const fs::path missing = ScratchDir() / "missing.mp3";
    const fs::path playlist = ScratchDir() / "playlist.mp3";
    WriteBytes(playlist, {'#', 'E', 'X', 'T', 'M', '3', 'U', '\n', 'h', 't', 't', 'p', ':', '/', '/', 'x', '/', 'a',
                          '.', 't', 's', '\n'});
    DecWMAMP3 d;
    // A missing file must give kRefused in particular, while the playlist text need only be
    // refused with some nonzero code.
    EXPECT_EQ(d.OpenSource(missing.string()), DecWMAMP3::kRefused);
    EXPECT_NE(d.OpenSource(playlist.string()), 0);
    // After a refused open there is no format, and Read must end at once with `got` set to 0.
    EXPECT_EQ(d.WFXPointer(), nullptr);
    uint32_t got = 1;
    uint8_t buf[16];
    EXPECT_EQ(d.Read(buf, sizeof buf, got), DecWMAMP3::kEnd);
    EXPECT_EQ(got, 0u);
    // A refused file leaves the decoder ready for the next one, and a name
    // that looks like an FFmpeg protocol is still just a file name.
    const std::string odd = "concat:a.mp3|b%20?.mp3";
    // The name contains a colon, a pipe, a percent escape and a question mark.
    fs::copy_file(Encoded(KindNamed("cbr.mp3")), ScratchDir() / odd);
    const fs::path cwd = fs::current_path();
    // The working directory is changed so the bare relative name reaches OpenSource unchanged; it
    // is restored afterwards.
    fs::current_path(ScratchDir());
    EXPECT_EQ(d.OpenSource(odd), 0);
    EXPECT_EQ(d.Duration(), 1500u);
    fs::current_path(cwd);
}

namespace {

// Little builders for a hand-made ASF header.
struct Bytes : std::vector<uint8_t> {
    Bytes& u16(uint32_t v) { return n(v, 2); }
    Bytes& u32(uint32_t v) { return n(v, 4); }
    Bytes& u64(uint64_t v) { return n(v, 8); }
    // Writes the low `k` bytes of `v`, least significant first.
    Bytes& n(uint64_t v, int k)
    {
        for (int i = 0; i < k; ++i)
            push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& b)
    {
        insert(end(), b.begin(), b.end());
        return *this;
    }
    // Writes the UTF-16 code units, then a 0 terminator, so u"2004" takes 10 bytes; a character
    // outside the BMP is written as its two surrogate units.
    Bytes& utf16(const std::u16string& s)
    {
        for (char16_t c : s)
            u16(c);
        return u16(0);
    }
};

const std::vector<uint8_t> kHeaderGuid{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const std::vector<uint8_t> kEcdGuid{0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                    0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
const std::vector<uint8_t> kExtGuid{0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const std::vector<uint8_t> kLibraryGuid{0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                        0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// The size field counts the 16-byte GUID, the 8-byte size itself and the body, hence 24 plus the
// body length.
Bytes Object(const std::vector<uint8_t>& guid, const Bytes& body)
{
    Bytes o;
    o.raw(guid).u64(24 + body.size()).raw(body);
    return o;
}

// The name length is in bytes and includes the terminator, so u"IsVBR" gives 12.
Bytes Descriptor(const std::u16string& name, uint16_t type, const Bytes& value)
{
    Bytes d, n;
    n.utf16(name);
    d.u16(uint32_t(n.size())).raw(n).u16(type).u16(uint32_t(value.size())).raw(value);
    return d;
}

}  // namespace

TEST(AsfAttributes, ValuesOfEveryTypeBecomeText)
{
    Bytes ecd;
    // The leading count of 7 must equal the number of descriptors that follow.
    ecd.u16(7)
        .raw(Descriptor(u"WM/TrackNumber", 3, Bytes().u32(5)))
        .raw(Descriptor(u"WM/Year", 0, Bytes().utf16(u"2004")))
        .raw(Descriptor(u"WM/AlbumTitle", 0, Bytes().utf16(u"Caf\u00e9 \U0001F3B5")))
        .raw(Descriptor(u"IsVBR", 2, Bytes().u32(1)))
        .raw(Descriptor(u"Length", 4, Bytes().u64(12345678)))
        .raw(Descriptor(u"Whole", 4, Bytes().u64(20000)))
        .raw(Descriptor(u"Part", 5, Bytes().u16(7)));
    Bytes lib;
    Bytes libName;
    libName.utf16(u"WM/MediaClassPrimaryID");
    // This builds one record whose name is followed by a 16-byte value of type 6; the expected
    // text shows that value as a braced GUID, with the first three groups byte-reversed, so BC 7D
    // 60 D1 reads as D1607DBC.
    lib.u16(1).u16(0).u16(0).u16(uint32_t(libName.size())).u16(6).u32(16).raw(libName);
    lib.raw({0xBC, 0x7D, 0x60, 0xD1, 0x23, 0xE3, 0xE2, 0x4B, 0x86, 0xA1, 0x48, 0xA4, 0x2A, 0x28, 0x44, 0x1E});
    Bytes extBody;
    const Bytes libObj = Object(kLibraryGuid, lib);
    // The inner object follows 16 zero bytes, a 16-bit 6 and a 32-bit field that holds the inner
    // object's total size.
    extBody.raw(std::vector<uint8_t>(16, 0)).u16(6).u32(uint32_t(libObj.size())).raw(libObj);

    const Bytes objects = [&] {
        Bytes o;
        o.raw(Object(kEcdGuid, ecd)).raw(Object(kExtGuid, extBody));
        return o;
    }();
    Bytes file;
    // The total size of 30 plus the objects matches the 30-byte prefix that
    // ExtendedDescriptionFirst also assumes.
    file.raw(kHeaderGuid).u64(30 + objects.size()).u32(2).n(0x0201, 2).raw(objects);
    const fs::path path = ScratchDir() / "attributes.wma";
    WriteBytes(path, file);

    std::vector<std::pair<std::string, std::string>> got;
    ASSERT_TRUE(ReadAsfAttributes(path.string(), got));
    // For both type-4 values the expected text equals the number divided by 10000, without
    // trailing zeros: 12345678 gives 1234.5678 and 20000 gives 2. UTF-16 text comes back as UTF-8,
    // with é taking two bytes and the note four.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"WM/TrackNumber", "5"},
        {"WM/Year", "2004"},
        {"WM/AlbumTitle", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5"},
        {"IsVBR", "True"},
        {"Length", "1234.5678"},
        {"Whole", "2"},
        {"Part", "7"},
        {"WM/MediaClassPrimaryID", "{D1607DBC-E323-4BE2-86A1-48A42A28441E}"},
    };
    EXPECT_EQ(got, expected);

    // Cut anywhere, the header yields what is whole and nothing beyond it.
    for (size_t cut = 0; cut < file.size(); cut += 7) {
        WriteBytes(path, std::vector<uint8_t>(file.begin(), file.begin() + cut));
        std::vector<std::pair<std::string, std::string>> part;
        ReadAsfAttributes(path.string(), part);
        EXPECT_LE(part.size(), expected.size());
        for (size_t i = 0; i < part.size(); ++i)
            EXPECT_EQ(part[i], expected[i]) << "cut at " << cut;
    }
    // An MP3 file is not ASF, so ReadAsfAttributes must return false.
    EXPECT_FALSE(ReadAsfAttributes(Encoded(KindNamed("cbr.mp3")).string(), got)) << "not ASF";
}
