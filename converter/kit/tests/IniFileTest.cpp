// SPDX-License-Identifier: GPL-3.0-or-later
#include "IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using tessaline::IniFile;

TEST(IniFile, ThingsThatAreNotReadableFilesLoadNothing)
{
    // A fixed folder under the temp directory; removing it first clears whatever an earlier run
    // left behind.
    const fs::path dir = fs::temp_directory_path() / "tessaline-inifile-test";
    fs::remove_all(dir);
    // A directory with an .ini name, so Load meets a path that exists but is not a regular file.
    fs::create_directories(dir / "folder.ini");

    // Three paths Load must refuse: one that does not exist, a directory, and /dev/zero, a device
    // that reads as endless zero bytes.
    for (const fs::path& p : {dir / "missing.ini", dir / "folder.ini", fs::path("/dev/zero")}) {
        IniFile ini;
        ini.Set("General", "chkSound", "1");
        // The entry Set just before must be gone after the failed Load, so a failed Load keeps
        // none of the earlier contents.
        EXPECT_FALSE(ini.Load(p.string())) << p;
        EXPECT_EQ(ini.Get("General", "chkSound"), nullptr) << p;
    }

    std::ofstream(dir / "good.ini") << "[General]\nchkSound=1\n";
    IniFile ini;
    ASSERT_TRUE(ini.Load((dir / "good.ini").string()));
    // Lookups ignore the case of both the section and the key.
    ASSERT_NE(ini.Get("general", "CHKSOUND"), nullptr);
    EXPECT_STREQ(ini.Get("General", "chkSound"), "1");
    fs::remove_all(dir);
}

// Saving keeps what the user set up around the file: a settings.ini that is a
// link (into a dotfiles folder, say) stays a link and its target gets the text;
// the file's permissions stay as they were.
TEST(IniFile, SaveWritesThroughLinksAndKeepsTheMode)
{
    const fs::path dir = fs::temp_directory_path() / "tessaline-inifile-links";
    fs::remove_all(dir);
    fs::create_directories(dir / "store");
    struct Case {
        const char* name;
        fs::path file;    // the name Save is given
        fs::path target;  // where the text must land
    } cases[] = {
        {"plain file", dir / "plain.ini", dir / "plain.ini"},
        {"relative link", dir / "rel.ini", dir / "store/rel.ini"},
        {"link to a link", dir / "chain.ini", dir / "store/chain.ini"},
        {"link to a missing file", dir / "new.ini", dir / "store/new.ini"},
    };
    std::ofstream(cases[0].target) << "[General]\nold=1\n";
    std::ofstream(cases[1].target) << "[General]\nold=1\n";
    // A relative link target is resolved from the link's own folder, here dir, so this link
    // reaches store/rel.ini.
    fs::create_symlink("store/rel.ini", cases[1].file);
    std::ofstream(cases[2].target) << "[General]\nold=1\n";
    // chain.ini points relatively at middle.ini, which points absolutely at the real file: two
    // hops to follow.
    fs::create_symlink(cases[2].target, dir / "store/middle.ini");
    fs::create_symlink("store/middle.ini", cases[2].file);
    fs::create_symlink(cases[3].target, cases[3].file);
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    // The link to a missing file is skipped, since fs::permissions throws on a path that does not
    // exist.
    for (const Case& c : cases)
        if (fs::exists(c.target))
            fs::permissions(c.target, mode);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // symlink_status does not follow links, so this records whether the name itself was a link
        // before Save runs.
        const bool linked = fs::is_symlink(fs::symlink_status(c.file));
        IniFile ini;
        ini.Set("General", "chkSound", "1");
        ASSERT_TRUE(ini.Save(c.file.string()));
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(c.file)), linked);
        IniFile back;
        // Reading the target path directly shows the text reached the end of the chain rather than
        // a new file at the link's name.
        ASSERT_TRUE(back.Load(c.target.string()));
        EXPECT_STREQ(back.Get("General", "chkSound"), "1");
        // The link to a missing file had no mode before Save, so it is left out of the mode check.
        if (c.file != cases[3].file)
            EXPECT_EQ(fs::status(c.target).permissions() & fs::perms::all, mode);
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "store/middle.ini")));
    // Nothing is left beside the files.
    EXPECT_FALSE(fs::exists(dir / "store/rel.ini.new"));
    EXPECT_FALSE(fs::exists(dir / "rel.ini.new"));
    fs::remove_all(dir);
}
