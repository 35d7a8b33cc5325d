// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DriveTable.h"
#include "VirtualRecorder.h"
#include "cCDROM.h"
#include "mdlMMC.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace pyrelle::test {

// A software recorder in a fresh temporary folder, reached as drive V through
// the real transport. The disc is what disc.ini says; a test writes the
// sections it cares about and the recorder fills in the rest.
class VirtualDrive {
public:
    explicit VirtualDrive(const std::string& ini = {})
    {
        // Retries after "becoming ready" or "medium changed" must not cost real seconds.
        mdlMMC::SetSleep([](unsigned) {});
        std::string pattern = (std::filesystem::temp_directory_path() / "pyrelle-drive2-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
        if (!ini.empty())
            WriteIni(ini);
        cCDROM::Options options;
        options.drives = DriveTable::Build("/nonexistent", "V=virtual:" + folder_);
        cd_ = std::make_unique<cCDROM>(std::move(options));
    }
    ~VirtualDrive()
    {
        cd_.reset();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    VirtualDrive(const VirtualDrive&) = delete;
    VirtualDrive& operator=(const VirtualDrive&) = delete;

    cCDROM& cd() { return *cd_; }
    const std::string& folder() const { return folder_; }
    static std::string id() { return "V"; }

    void WriteIni(const std::string& text)
    {
        std::ofstream(folder_ + "/disc.ini", std::ios::trunc) << text;
    }

private:
    std::string folder_;
    std::unique_ptr<cCDROM> cd_;
};

// Records every command block the recorders receive while it lives.
class CommandLog {
public:
    CommandLog()
    {
        VirtualRecorder::SetObserver([this](const std::string&, std::span<const uint8_t> cdb) {
            std::lock_guard lock(mutex_);
            cdbs_.emplace_back(cdb.begin(), cdb.end());
        });
    }
    ~CommandLog() { VirtualRecorder::SetObserver(nullptr); }

    std::vector<std::vector<uint8_t>> With(uint8_t opcode) const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::vector<uint8_t>> out;
        for (const auto& c : cdbs_)
            if (!c.empty() && c[0] == opcode)
                out.push_back(c);
        return out;
    }
    size_t size() const
    {
        std::lock_guard lock(mutex_);
        return cdbs_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> cdbs_;
};

}  // namespace pyrelle::test
