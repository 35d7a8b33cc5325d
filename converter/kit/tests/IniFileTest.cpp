// SPDX-License-Identifier: GPL-3.0-or-later
#include "IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using tessaline::IniFile;

TEST(IniFile, ThingsThatAreNotReadableFilesLoadNothing)
{
    const fs::path dir = fs::temp_directory_path() / "tessaline-inifile-test";
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.ini");

    for (const fs::path& p : {dir / "missing.ini", dir / "folder.ini", fs::path("/dev/zero")}) {
        IniFile ini;
        ini.Set("General", "chkSound", "1");
        EXPECT_FALSE(ini.Load(p.string())) << p;
        EXPECT_EQ(ini.Get("General", "chkSound"), nullptr) << p;
    }

    std::ofstream(dir / "good.ini") << "[General]\nchkSound=1\n";
    IniFile ini;
    ASSERT_TRUE(ini.Load((dir / "good.ini").string()));
    ASSERT_NE(ini.Get("general", "CHKSOUND"), nullptr);
    EXPECT_STREQ(ini.Get("General", "chkSound"), "1");
    fs::remove_all(dir);
}
