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

std::string SetOutputFormat(AudioFile& writer, int format, const QualitySettings& quality,
                            const std::string& wmaProfilesPath) {
  if (!IsToolFormat(format)) return "There is no output format " + std::to_string(format) + ".";
  WmaProfileFile profiles;
  if (format == kWma) profiles.LoadProfileFile(wmaProfilesPath);
  QualitySettings q = quality;
  Presets::FillDefaultQuality(format, q);
  const WriterCall call = Presets::WriterCallFor(format, q, &profiles);
  if (call.kind == WriterCall::kNone) return "There is no output format " + std::to_string(format) + ".";
  if (Presets::ApplyWriterCall(writer, call) < 0) return writer.LastError();
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace tessaline
