// SPDX-License-Identifier: GPL-3.0-or-later
#include "FFmpegSupport.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tessaline::ffmpeg {
namespace {

thread_local std::string lastLine;

void LogCallback(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, args);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) lastLine = text;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogCallback); });
  lastLine.clear();
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string Describe(int code) {
  std::string text = AvError(code);
  if (!lastLine.empty()) text += " (" + lastLine + ")";
  lastLine.clear();
  return text;
}

std::string FileUrl(const std::string& path) { return "file:" + path; }

AVDictionary* FileOnly() {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  return opts;
}

}  // namespace tessaline::ffmpeg
