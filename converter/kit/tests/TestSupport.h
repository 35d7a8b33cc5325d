// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// Helpers shared by the converter's test executables: temporary folders, running
// the reference tools (sox, ffmpeg, ffprobe) and reading what ffprobe reports.
namespace testsupport {

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

struct CommandResult {
  int exitCode = -1;
  std::string out;
};

// Runs a shell command and collects its standard output; its standard error is
// dropped, or joins the output when `withStderr` is set.
inline CommandResult Run(const std::string& command, bool withStderr = false) {
  CommandResult r;
  FILE* p = popen((command + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class TempDir {
 public:
  TempDir() {
    std::string base = std::filesystem::temp_directory_path() / "tessaline-test-XXXXXX";
    char* made = mkdtemp(base.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    // Folders made read-only by a test must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code ignored;
      if (it->is_directory(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A sine tone made by sox; `extra` goes before the output (e.g. "-b 8").
inline bool MakeTone(const std::string& path, double seconds, int rate = 44100, int channels = 2,
                     double frequency = 440, const std::string& extra = "") {
  std::string cmd = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                    " " + extra + " " + Quote(path) + " synth " + std::to_string(seconds) +
                    " sine " + std::to_string(frequency) + " vol 0.5";
  return Run(cmd).exitCode == 0;
}

// A file of any type made by ffmpeg from a sine tone; `codecArgs` choose the
// codec and tags ("-c:a libmp3lame -b:a 128k -metadata title=x").
inline bool MakeWithFfmpeg(const std::string& path, double seconds, int rate, int channels,
                           const std::string& codecArgs) {
  std::string cmd = "ffmpeg -v error -y -f lavfi -i " +
                    Quote("sine=frequency=440:sample_rate=" + std::to_string(rate) +
                          ":duration=" + std::to_string(seconds)) +
                    " -ac " + std::to_string(channels) + " " + codecArgs + " " + Quote(path);
  return Run(cmd).exitCode == 0;
}

// What ffprobe says of the first audio stream and the container: keys such as
// codec_name, sample_rate, channels, bit_rate, duration, format_name, and every
// tag as "tag:<name in lower case>".
inline std::map<std::string, std::string> Probe(const std::string& path) {
  std::map<std::string, std::string> out;
  CommandResult r = Run(
      "ffprobe -v error -select_streams a:0 -show_entries "
      "stream=codec_name,sample_rate,channels,bit_rate,duration:stream_tags:"
      "format=format_name,bit_rate,duration:format_tags -of default=nw=1 " +
      Quote(path));
  if (r.exitCode != 0) return out;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key.rfind("TAG:", 0) == 0) {
      key = "tag:" + key.substr(4);
      std::transform(key.begin(), key.end(), key.begin(),
                     [](unsigned char c) { return std::tolower(c); });
    }
    // The stream's values come first; keep them over the container's.
    out.emplace(key, value);
  }
  return out;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace testsupport
