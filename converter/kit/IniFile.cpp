// SPDX-License-Identifier: GPL-3.0-or-later
// The one translation unit that instantiates SimpleIni's method bodies.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include "IniFile.h"

#include <SimpleIni.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tessaline {

struct IniFile::Impl {
  CSimpleIniA ini{/*isUtf8=*/true, /*multiKey=*/false, /*multiLine=*/false};
  Impl() { ini.SetSpaces(false); }
};

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {}
IniFile::~IniFile() = default;

bool IniFile::Load(const std::string& path) {
  impl_->ini.Reset();
  // SimpleIni sizes its buffer from fseek/ftell, which on a folder or a device
  // yields a nonsense length and a huge allocation.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  if (impl_->ini.LoadFile(path.c_str()) < 0) {
    impl_->ini.Reset();
    return false;
  }
  return true;
}

namespace {

namespace fs = std::filesystem;

// Writes the whole text into a new or emptied file; `keepMode` (the mode of the
// file being replaced) wins over the umask, a new file follows the umask.
bool WriteWhole(const std::string& path, const std::string& text, std::optional<mode_t> keepMode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, keepMode.value_or(0666));
  if (fd < 0) return false;
  if (keepMode) ::fchmod(fd, *keepMode);
  FILE* fp = ::fdopen(fd, "wb");
  if (!fp) {
    ::close(fd);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  ok = (std::fflush(fp) == 0) && ok;
  ok = (std::fclose(fp) == 0) && ok;
  return ok;
}

// The file a name finally stands for, following links (a settings.ini linked
// into a dotfiles folder must stay a link).
fs::path Target(const std::string& path) {
  fs::path p = path;
  std::error_code ec;
  for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
    fs::path next = fs::read_symlink(p, ec);
    if (ec) break;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

}  // namespace

bool IniFile::Save(const std::string& path) const {
  std::string text;
  if (impl_->ini.Save(text, /*addSignature=*/false) < 0) return false;
  const std::string target = Target(path).string();
  struct stat st {};
  std::optional<mode_t> mode;
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // Written beside the file and renamed over it, so that a full disk or a crash
  // mid-write leaves the old file whole.
  std::string temp = target + ".new";
  if (WriteWhole(temp, text, mode)) {
    if (std::rename(temp.c_str(), target.c_str()) == 0) return true;
  }
  std::remove(temp.c_str());
  // A folder that refuses new files may still hold a writable file.
  std::FILE* probe = std::fopen(target.c_str(), "r+b");
  if (!probe) return false;
  std::fclose(probe);
  return WriteWhole(target, text, mode);
}

const char* IniFile::Get(const std::string& section, const std::string& key) const {
  return impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  impl_->ini.SetValue(section.c_str(), key.c_str(), value.c_str());
}

std::vector<std::string> IniFile::Sections() const {
  CSimpleIniA::TNamesDepend names;
  impl_->ini.GetAllSections(names);
  names.sort(CSimpleIniA::Entry::LoadOrder());
  std::vector<std::string> out;
  for (const auto& n : names) out.emplace_back(n.pItem);
  return out;
}

}  // namespace tessaline
