// SPDX-License-Identifier: GPL-3.0-or-later
#include "WriterSetup.h"

#include <filesystem>
#include <system_error>

#include "AudioFile.h"
#include "FileFormats.h"
#include "WmaProfileFile.h"

namespace tessaline {

bool IsToolFormat(int format) {
  const FileFormat* written = OutputFileFormat(format);
  return written && written->toolsWrite;
}

WriterCall OutputCall(int format, const QualitySettings& quality, const std::string& wmaProfilesPath) {
  if (!IsToolFormat(format)) return {};
  WmaProfileFile profiles;
  if (format == kWma) profiles.LoadProfileFile(wmaProfilesPath);
  QualitySettings q = quality;
  Presets::FillDefaultQuality(format, q);
  WriterCall call = Presets::WriterCallFor(format, q, &profiles);
  if (call.kind == WriterCall::kWma) {
    const std::vector<WmaProfile> active = WmaProfileFile::ActiveProfiles();
    if (call.profile >= 1 && call.profile <= int(active.size())) {
      call.rate = active[size_t(call.profile - 1)].rate;
      call.channels = active[size_t(call.profile - 1)].channels;
    }
  }
  return call;
}

std::string SetOutputFormat(AudioFile& writer, int format, const QualitySettings& quality,
                            const std::string& wmaProfilesPath) {
  const WriterCall call = OutputCall(format, quality, wmaProfilesPath);
  if (call.kind == WriterCall::kNone) return "There is no output format " + std::to_string(format) + ".";
  if (Presets::ApplyWriterCall(writer, call) < 0) return writer.LastError();
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace tessaline
