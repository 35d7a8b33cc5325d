// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>
#include <map>
#include <sstream>

#include "AudioInformation.h"
#include "TagAccess.h"
#include "TestSupport.h"

using namespace tessaline;
using testsupport::Quote;
using testsupport::TempDir;

namespace {

// What mutagen, an independent reader, finds in a file: "key=value" lines for
// the text tags (keys in lower case) and "picture=<mime> <bytes> <type>" for
// every picture, in whatever place the format keeps them.
const char* const kMutagenDump = R"PY(
import sys, base64, mutagen
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
out = []
def pic(mime, data, kind):
    out.append("picture=%s %d %d" % (mime, len(data), kind))
for p in getattr(f, "pictures", []) or []:
    pic(p.mime, p.data, p.type)
t = f.tags
if t is not None:
    name = type(t).__name__
    if name == "ID3" or hasattr(t, "getall"):
        for a in t.getall("APIC"):
            pic(a.mime, a.data, int(a.type))
        for fr in t.values():
            if fr.FrameID in ("TIT2", "TPE1", "TALB", "TCON", "TDRC", "TRCK", "TCOP"):
                for v in fr.text:
                    out.append("%s=%s" % (fr.FrameID.lower(), v))
    elif name == "MP4Tags":
        for c in t.get("covr", []):
            pic("image/png" if c.imageformat == 14 else "image/jpeg", bytes(c), 3)
        for k, vs in t.items():
            if k.startswith("\xa9") or k == "aART":
                for v in vs:
                    out.append("%s=%s" % (k.lower(), v))
    elif name == "APEv2":
        for k in t.keys():
            v = t[k]
            if k.lower() == "cover art (front)":
                data = bytes(v.value).split(b"\0", 1)[1]
                pic("?", data, 3)
            else:
                for s in str(v).split("\0"):
                    out.append("%s=%s" % (k.lower(), s))
    elif name == "ASFTags":
        for k, vs in t.items():
            for v in vs:
                if k == "WM/Picture":
                    b = v.value
                    size = int.from_bytes(b[1:5], "little")
                    pic("?", b[len(b) - size:], b[0])
                else:
                    out.append("%s=%s" % (k.lower(), v))
    else:
        for k, vs in t.items():
            for v in (vs if isinstance(vs, list) else [vs]):
                if k.lower() == "metadata_block_picture":
                    p = Picture(base64.b64decode(v))
                    pic(p.mime, p.data, p.type)
                else:
                    out.append("%s=%s" % (k.lower(), v))
print("\n".join(out))
)PY";

// Runs the embedded script with the system python3 and gathers its output by key; a multimap keeps
// every line when a key repeats, as with several pictures or several artist values.
std::multimap<std::string, std::string> Mutagen(const std::string& path) {
  const auto r = testsupport::Run("/usr/bin/python3 -c " + Quote(kMutagenDump) + " " + Quote(path));
  std::multimap<std::string, std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    // Splitting at the first '=' keeps a value that holds '=' whole; lines without one are
    // dropped.
    if (eq != std::string::npos) out.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  // A failing run adds an "error" entry beside whatever lines it did print; the tests look for
  // that key.
  if (r.exitCode != 0) out.emplace("error", "mutagen failed");
  return out;
}

std::vector<std::string> All(const std::multimap<std::string, std::string>& m, const std::string& key) {
  std::vector<std::string> v;
  // equal_range yields the values in the order they were inserted, which is the order the script
  // printed them; an absent key gives an empty vector.
  for (auto [it, end] = m.equal_range(key); it != end; ++it) v.push_back(it->second);
  return v;
}

// A small image file of each kind, made by ffmpeg.
std::string Image(const TempDir& dir, const std::string& name) {
  const std::string path = dir / name;
  // ffmpeg picks the image format from the name's extension; its exit code is not checked here, so
  // callers assert that the returned bytes are not empty.
  testsupport::Run("ffmpeg -v error -y -f lavfi -i color=c=red:s=16x12 -frames:v 1 " + Quote(path));
  return testsupport::ReadAll(path);
}

// Files of every kind the lists take, made by their reference tools.
struct Made {
  const char* name;
  const char* command;  // from $WAV to $OUT
};
// The APE file is copied from a fixture instead of encoded from the tone, so its duration is its
// own, not the tone's.
const Made kTodays[] = {
    {"a.flac", "flac -s -o $OUT $WAV"},
    {"a.opus", "opusenc --quiet --bitrate 64 $WAV $OUT"},
    {"aac.m4a", "ffmpeg -v error -y -i $WAV -c:a aac -b:a 96k $OUT"},
    {"alac.m4a", "ffmpeg -v error -y -i $WAV -c:a alac $OUT"},
    {"a.wv", "wavpack -q -y $WAV -o $OUT"},
    {"a.oga", "flac -s --ogg -o $OUT $WAV"},
    {"a.aiff", "sox $WAV $OUT"},
    {"a.aif", "sox $WAV $OUT"},
    {"a.ape", "cp " SHARED_FIXTURES_DIR "/ape/mac-399.ape $OUT"},
};

std::string MakeFile(const TempDir& dir, const std::string& wav, const Made& m) {
  std::string cmd = m.command;
  const std::string out = dir / m.name;
  // Every placeholder is replaced with the quoted path; the loop searches again from the start
  // after each replacement.
  for (size_t at; (at = cmd.find("$WAV")) != std::string::npos;) cmd.replace(at, 4, Quote(wav));
  for (size_t at; (at = cmd.find("$OUT")) != std::string::npos;) cmd.replace(at, 4, Quote(out));
  // A failed command is a non-fatal expectation and the path is still returned, so the later reads
  // are what stop the case.
  EXPECT_EQ(testsupport::Run(cmd).exitCode, 0) << cmd;
  return out;
}

}  // namespace

// Every new kind takes the nine tags and a cover, and gives them back through
// the kit and through mutagen; the cover can be replaced and removed.
TEST(TagTransfer, TodaysFormatsHoldTheNineTagsAndTheCover) {
  TempDir dir;
  const std::string wav = dir / "src.wav";
  ASSERT_TRUE(testsupport::MakeTone(wav, 0.4, 44100, 2, 440, "-b 16"));
  // The two pictures differ in MIME type, bytes and their third field, so a replacement can be
  // told from the cover before it.
  const tags::Picture png{"image/png", Image(dir, "c.png"), ""};
  const tags::Picture jpeg{"image/jpeg", Image(dir, "c.jpg"), "front"};
  ASSERT_FALSE(png.empty());
  ASSERT_FALSE(jpeg.empty());
  for (const Made& m : kTodays) {
    SCOPED_TRACE(m.name);
    const std::string path = MakeFile(dir, wav, m);
    AudioInformation info;
    ASSERT_EQ(info.GetAudioInformation(path), 0) << info.LastError();
    // The tone's figure is about 400; the fixture APE has its own length. Both allow 30 either
    // way.
    EXPECT_NEAR(double(info.Duration), std::string(m.name) == "a.ape" ? 3550 : 400, 30);
    // Non-ASCII text in several fields checks that the writer and reader agree on the encoding in
    // every format.
    info.infoTitle = "Grüße";
    info.infoArtist = "Björk";
    info.infoAlbum = "Album";
    info.infoGenreS = "Jazz";
    info.infoYear = "2004";
    info.infoTrack = "7";
    info.infoURL = "https://example.org/a";
    info.infoCopyright = "© me";
    info.infoComments = "A comment";
    ASSERT_EQ(info.SetAudioInformation(path), 0) << info.LastError();
    AudioInformation back;
    ASSERT_EQ(back.GetAudioInformation(path), 0) << back.LastError();
    EXPECT_EQ(back.infoTitle, "Grüße");
    EXPECT_EQ(back.infoArtist, "Björk");
    EXPECT_EQ(back.infoAlbum, "Album");
    EXPECT_EQ(back.infoGenreS, "Jazz");
    EXPECT_EQ(back.infoYear, "2004");
    EXPECT_EQ(back.infoTrack, "7");
    EXPECT_EQ(back.infoURL, "https://example.org/a");
    EXPECT_EQ(back.infoCopyright, "© me");
    EXPECT_EQ(back.infoComments, "A comment");
    const auto seen = Mutagen(path);
    EXPECT_FALSE(seen.count("error"));
    bool titleSeen = false;
    // One spelling of the title key for each branch of the dump, so the check works whichever kind
    // of tag the format holds.
    for (const char* key : {"title", "tit2", "\xc2\xa9nam"})
      for (const std::string& v : All(seen, key)) titleSeen = titleSeen || v == "Grüße";
    EXPECT_TRUE(titleSeen) << "mutagen does not see the title";

    std::string error;
    ASSERT_TRUE(tags::WriteCover(path, png, error)) << error;
    tags::Picture cover;
    ASSERT_TRUE(tags::ReadCover(path, cover, error)) << error;
    EXPECT_EQ(cover.mime, "image/png");
    EXPECT_TRUE(cover.data == png.data);
    auto pictures = All(Mutagen(path), "picture");
    ASSERT_EQ(pictures.size(), 1u);
    // A picture line is "mime size type"; the part after the first space is compared because the
    // APE and ASF branches print "?" for the MIME type.
    EXPECT_EQ(pictures[0].substr(pictures[0].find(' ') + 1), std::to_string(png.data.size()) + " 3");

    // Replacing keeps one front cover; the audio and the tags are untouched.
    ASSERT_TRUE(tags::WriteCover(path, jpeg, error)) << error;
    ASSERT_TRUE(tags::ReadCover(path, cover, error));
    EXPECT_EQ(cover.mime, "image/jpeg");
    EXPECT_TRUE(cover.data == jpeg.data);
    // Exactly one picture after the second WriteCover means the new cover replaced the old one
    // rather than being added.
    EXPECT_EQ(All(Mutagen(path), "picture").size(), 1u);
    AudioInformation after;
    ASSERT_EQ(after.GetAudioInformation(path), 0) << after.LastError();
    EXPECT_EQ(after.infoTitle, "Grüße");
    // An unchanged duration shows that rewriting the cover left the audio readable to the same
    // length.
    EXPECT_EQ(after.Duration, back.Duration);

    // An empty Picture removes the cover: neither the kit nor the dump finds one afterwards.
    ASSERT_TRUE(tags::WriteCover(path, tags::Picture{}, error)) << error;
    ASSERT_TRUE(tags::ReadCover(path, cover, error));
    EXPECT_TRUE(cover.empty());
    EXPECT_TRUE(All(Mutagen(path), "picture").empty());
  }
}

// A conversion's tag copy between any two kinds: every value of a multi-valued
// field where the target can hold several, the fields the nine do not cover,
// and the front cover with its MIME type.
TEST(TagTransfer, EveryValueAndTheCoverCrossToEveryOutputFormat) {
  TempDir dir;
  const std::string wav = dir / "src.wav";
  ASSERT_TRUE(testsupport::MakeTone(wav, 0.3, 44100, 2, 440, "-b 16"));
  const tags::Picture cover{"image/png", Image(dir, "c.png"), ""};
  // Each source command adds its codec options and $OUT to this prefix; the input is already
  // quoted in it.
  const std::string ff = "ffmpeg -v error -y -i " + Quote(wav) + " ";

  // Sources: the tags set through the kit, the cover as each format keeps it.
  struct Source {
    const char* name;
    std::string command;
  } sources[] = {
      {"s.mp3", ff + "-c:a libmp3lame $OUT"},
      {"s.flac", "flac -s -o $OUT " + Quote(wav)},
      {"s.m4a", ff + "-c:a aac $OUT"},
      {"s.ogg", "oggenc -Q -o $OUT " + Quote(wav)},
      {"s.wma", ff + "-c:a wmav2 $OUT"},
  };
  // Targets as the encoders write them, untagged.
  struct Target {
    const char* name;
    std::string command;
    bool artists;  // keeps several artists (WAV in its ID3v2 chunk); ASF's author is one text
  } targets[] = {
      {"t.mp3", ff + "-c:a libmp3lame $OUT", true},   {"t.mp2", ff + "-c:a mp2 $OUT", true},
      {"t.ogg", ff + "-c:a libvorbis $OUT", true},    {"t.wav", ff + "-c:a pcm_s16le $OUT", true},
      {"t.wma", ff + "-c:a wmav2 $OUT", false},       {"t.flac", "flac -s -o $OUT " + Quote(wav), true},
      {"t.opus", "opusenc --quiet " + Quote(wav) + " $OUT", true},
  };
  // The command is taken by value so its copy can be rewritten; only $OUT is replaced, since the
  // input is already quoted in.
  auto make = [&](const char* name, std::string cmd) {
    const std::string out = dir / name;
    for (size_t at; (at = cmd.find("$OUT")) != std::string::npos;) cmd.replace(at, 4, Quote(out));
    EXPECT_EQ(testsupport::Run(cmd).exitCode, 0) << cmd;
    return out;
  };
  // Positional fields; the checks below read back title "Title", artist "One", track "3" and
  // comment "Note".
  const tags::TagValues nine{"Title", "One", "Album", "Rock", "2001", "3", "", "", "Note"};
  // Each target is encoded once and copied for every source.
  std::filesystem::create_directory(dir / "pristine");
  for (const Target& t : targets) make((std::string("pristine/") + t.name).c_str(), t.command);
  for (const Source& s : sources) {
    const std::string source = make(s.name, s.command);
    std::string error;
    ASSERT_TRUE(tags::Write(source, nine, error)) << s.name << ": " << error;
    // A second artist and a field the nine do not know, through the format's own names.
    ASSERT_TRUE(tags::WriteCover(source, cover, error)) << error;
    // The script runs after the kit's writes, so its two-value artist list replaces the single
    // artist written by Write. Its exit code is not checked; the ARTIST assertion below stands in
    // for that, except for the WMA source.
    testsupport::Run(std::string("/usr/bin/python3 -c ") +
        Quote("import sys, mutagen\n"
              "f = mutagen.File(sys.argv[1], easy=True)\n"
              "f['artist'] = ['One', 'Two']\n"
              "f['albumartist'] = ['Band']\n"
              "f.save()\n") +
        " " + Quote(source));
    tags::Properties p;
    ASSERT_TRUE(tags::ReadProperties(source, p, error)) << error;
    // For the WMA source the artist list is not checked, here or in the target checks below.
    if (std::string(s.name) != "s.wma") {
      ASSERT_EQ(p["ARTIST"], (std::vector<std::string>{"One", "Two"})) << s.name;
    }

    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(s.name) + " -> " + t.name);
      const std::string target = dir / t.name;
      // copy_file with default options throws if the target already exists, which is why each case
      // removes it at the end.
      std::filesystem::copy_file(dir / (std::string("pristine/") + t.name), target);
      ASSERT_TRUE(tags::Transfer(source, target, nine, error)) << error;
      tags::TagValues got;
      ASSERT_TRUE(tags::Read(target, got, error)) << error;
      EXPECT_EQ(got.title, "Title");
      EXPECT_EQ(got.artist, "One");
      EXPECT_EQ(got.comment, "Note");
      EXPECT_EQ(got.track, "3");
      tags::Properties q;
      ASSERT_TRUE(tags::ReadProperties(target, q, error)) << error;
      if (std::string(s.name) != "s.wma") {
        // Targets flagged false hold one artist text, so the two-value list is only expected where
        // the format keeps several.
        if (t.artists) {
          EXPECT_EQ(q["ARTIST"], (std::vector<std::string>{"One", "Two"}));
        }
        // The album artist, which the nine fields do not carry, must reach every target, including
        // WMA.
        EXPECT_EQ(q["ALBUMARTIST"], std::vector<std::string>{"Band"});
      }
      tags::Picture picture;
      ASSERT_TRUE(tags::ReadCover(target, picture, error)) << error;
      EXPECT_EQ(picture.mime, "image/png");
      EXPECT_TRUE(picture.data == cover.data);
      const auto pictures = All(Mutagen(target), "picture");
      ASSERT_EQ(pictures.size(), 1u);
      // As in the first test, size and picture type are compared past the first space; type 3 must
      // survive the copy.
      EXPECT_EQ(pictures[0].substr(pictures[0].find(' ') + 1), std::to_string(cover.data.size()) + " 3");
      // A row whose title the person changed replaces it; a second copy changes nothing.
      tags::TagValues edited = nine;
      edited.title = "Changed";
      // The first copy with the edited row must change the title the earlier copy wrote.
      ASSERT_TRUE(tags::Transfer(source, target, edited, error)) << error;
      // The time is taken after the changing copy; an identical second copy must not rewrite the
      // file, so the time stays the same.
      const auto mtime = std::filesystem::last_write_time(target);
      ASSERT_TRUE(tags::Transfer(source, target, edited, error)) << error;
      EXPECT_EQ(std::filesystem::last_write_time(target), mtime);
      ASSERT_TRUE(tags::Read(target, got, error));
      EXPECT_EQ(got.title, "Changed");
      // Removing the target lets the next source's copy_file create it again.
      std::filesystem::remove(target);
    }
  }
}

// A VOX output holds no tags: the copy leaves it alone and succeeds.
TEST(TagTransfer, ATargetWithoutTagsIsLeftAlone) {
  TempDir dir;
  const std::string vox = dir / "t.vox";
  // 100 bytes of one repeated value stand in for the VOX audio; the check after the transfer
  // compares them byte for byte.
  testsupport::WriteAll(vox, std::string(100, '\x11'));
  const std::string wav = dir / "s.wav";
  ASSERT_TRUE(testsupport::MakeTone(wav, 0.2));
  std::string error;
  tags::TagValues titled;
  titled.title = "T";
  // Transfer reports success even though the target has no place for tags, and writes nothing to
  // it.
  EXPECT_TRUE(tags::Transfer(wav, vox, titled, error)) << error;
  EXPECT_EQ(testsupport::ReadAll(vox), std::string(100, '\x11'));
  // A missing source gives the row's values alone.
  const std::string mp3 = dir / "t.mp3";
  ASSERT_TRUE(testsupport::MakeWithFfmpeg(mp3, 0.2, 44100, 2, "-c:a libmp3lame"));
  // The source does not exist, yet Transfer succeeds and the target gets the title from the row's
  // values.
  EXPECT_TRUE(tags::Transfer(dir / "gone.flac", mp3, titled, error)) << error;
  tags::TagValues got;
  ASSERT_TRUE(tags::Read(mp3, got, error));
  EXPECT_EQ(got.title, "T");
}
