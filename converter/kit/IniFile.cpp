// SPDX-License-Identifier: GPL-3.0-or-later
// The one translation unit that instantiates SimpleIni's method bodies.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include "IniFile.h"

#include <SimpleIni.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "AtomicFile.h"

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

// Writes the whole text at the descriptor's start.
bool WriteWhole(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool IniFile::Save(const std::string& path) const {
  std::string text;
  if (impl_->ini.Save(text, /*addSignature=*/false) < 0) return false;
  // Written beside the file and renamed over it, so that a full disk or a crash
  // mid-write leaves the old file whole.
  AtomicFile file;
  std::string error;
  if (file.Begin(path, error) && !file.Direct()) return WriteWhole(file.Fd(), text) && file.Commit(error);
  if (file.Direct()) return false;
  // A folder that refuses new files may still hold a writable file.
  const int fd = ::open(file.FinalPath().c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteWhole(fd, text) && ::ftruncate(fd, static_cast<off_t>(text.size())) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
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
