// SPDX-License-Identifier: GPL-3.0-or-later
#include "BurnConversion.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "AudioFile.h"

namespace tessaline::BurnConversion {

namespace fs = std::filesystem;

bool ValidInput(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::path(path).filename().string().find('.') != std::string::npos;
}

Result ConvertTrack(const std::string& input, const std::string& output, const std::function<void(double)>& progress,
                    const std::function<void()>& pump, const std::function<bool()>& go) {
  std::error_code ec;
  fs::create_directories(fs::path(output).parent_path(), ec);
  progress(0.001);

  AudioFile reader;
  AudioFile writer;
  reader.InitFlag(true);
  writer.InitFlag(true);
  auto fail = [&](const std::string& error) {
    writer.DiscardFile();
    reader.CloseFile();
    progress(0.001);
    return Result{Outcome::kFailed, error.empty() ? "The file " + input + " could not be converted." : error};
  };

  if (reader.OpenForRead(input, 0, 1) < 0) return fail(reader.LastError());
  if (writer.SetWavFormat(44100, 2, 16) < 0) return fail(writer.LastError());
  writer.SetReadFormat(reader.BlockRate(), reader.BlockChannels());
  if (writer.CreateForWrite(output, 0) < 0) return fail(writer.LastError());

  const int64_t blockSize = int64_t{reader.BlockChannels()} * reader.BlockRate();
  const int64_t length = reader.LengthFrames();
  int64_t count = 0;
  do {
    const SampleBlock block = reader.ReadSamples(blockSize);
    if (block.empty()) {
      if (reader.ReadFailed()) return fail(reader.LastError());
      break;
    }
    if (writer.WriteSamples(block) < 0) return fail(writer.LastError());
    count = std::min(count + block.frames(), length);
    progress(length > 0 ? 100.0 * static_cast<double>(count) / static_cast<double>(length) : 0.0);
    pump();
  } while (go());

  progress(100.0);
  const bool stopped = !go();
  if (writer.CloseFile() < 0) return fail(writer.LastError());
  reader.CloseFile();
  progress(0.001);
  return Result{stopped ? Outcome::kStopped : Outcome::kConverted, {}};
}

}  // namespace tessaline::BurnConversion
