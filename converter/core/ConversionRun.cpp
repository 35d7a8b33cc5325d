// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConversionRun.h"

#include <cmath>

#include "AppFolders.h"

namespace tessaline {

struct ConversionRun::State {
  ConversionHost& host;
  SettingsFile* settingsFile;
  bool go = true;
  bool completed = false;
};

ConversionRun::ConversionRun(ConversionHost& host, SettingsFile* settingsFile)
    : state_(std::make_unique<State>(State{host, settingsFile})) {}
ConversionRun::~ConversionRun() = default;

std::vector<RowOutcome> ConversionRun::Run(const std::vector<ConversionRow>& rows) {
  return std::vector<RowOutcome>(rows.size(), RowOutcome::kNotReached);
}

void ConversionRun::Cancel() { state_->go = false; }
bool ConversionRun::Cancelled() const { return !state_->go; }
bool ConversionRun::Completed() const { return state_->completed; }

std::string ConversionRun::OutputPath(const std::string& outputFolder, const std::string& location,
                                      int format, const std::string& saveAsPath) {
  std::string ext = Presets::Extension(format);
  if (!saveAsPath.empty()) return saveAsPath + ext;
  size_t slash = location.rfind('/');
  std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
  name = name.size() > 4 ? name.substr(0, name.size() - 4) : std::string();
  return AppFolders::JoinPath(outputFolder, name + ext);
}

void ConversionRun::CopyTags(const std::string&, const ConversionRow&) {}

ConversionProgress ConversionRun::MakeProgress(double bar) {
  ConversionProgress p;
  p.bar = bar;
  p.percent = static_cast<int>(std::nearbyint(bar));
  p.caption = "Progress: " + std::to_string(p.percent) + " %";
  p.status = std::to_string(p.percent) + " %";
  return p;
}

}  // namespace tessaline
