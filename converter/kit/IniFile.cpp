// SPDX-License-Identifier: GPL-3.0-or-later
// The one translation unit that instantiates SimpleIni's method bodies.
#define SI_IMPLEMENTATION
#define SI_NO_CONVERSION
#include "IniFile.h"

#include <SimpleIni.h>

#include <cstdio>
#include <filesystem>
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

bool WriteWhole(const std::string& path, const std::string& text) {
  FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  ok = (std::fflush(fp) == 0) && ok;
  ok = (std::fclose(fp) == 0) && ok;
  return ok;
}

}  // namespace

bool IniFile::Save(const std::string& path) const {
  std::string text;
  if (impl_->ini.Save(text, /*addSignature=*/false) < 0) return false;
  // Written beside the file and renamed over it, so that a full disk or a crash
  // mid-write leaves the old file whole.
  std::string temp = path + ".new";
  if (WriteWhole(temp, text)) {
    if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
  }
  std::remove(temp.c_str());
  // A folder that refuses new files may still hold a writable file.
  std::FILE* probe = std::fopen(path.c_str(), "r+b");
  if (!probe) return false;
  std::fclose(probe);
  return WriteWhole(path, text);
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
