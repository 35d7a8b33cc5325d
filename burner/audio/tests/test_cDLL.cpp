// SPDX-License-Identifier: GPL-3.0-or-later
#include "cDLL.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pyrelle;

TEST(cDLL, LoadsBySonameAndCallsExportsByName)
{
    cDLL dll;
    EXPECT_EQ(dll.ModuleHandle(), nullptr);
    ASSERT_TRUE(dll.LoadDLL("libsndfile.so.1")) << dll.LastError();
    EXPECT_NE(dll.ModuleHandle(), nullptr);
    EXPECT_FALSE(dll.IsCDECL);

    const char* version = dll.CallFunc<const char*>("sf_version_string");
    ASSERT_NE(version, nullptr);
    EXPECT_NE(std::strstr(version, "libsndfile"), nullptr);

    int (*format_check)(const void*) = nullptr;
    EXPECT_TRUE(dll.Bind(format_check, "sf_format_check"));
    EXPECT_NE(format_check, nullptr);
}

TEST(cDLL, AbsentExportOrLibraryIsAnErrorNotACrash)
{
    cDLL dll;
    EXPECT_FALSE(dll.LoadDLL("libpyrelle-no-such-library.so.9"));
    EXPECT_EQ(dll.ModuleHandle(), nullptr);
    EXPECT_FALSE(dll.LastError().empty());
    // Nothing loaded: every lookup misses.
    EXPECT_EQ(dll.FindExport("sf_open"), nullptr);

    ASSERT_TRUE(dll.LoadDLL("libogg.so.0"));
    void (*fn)() = reinterpret_cast<void (*)()>(1);
    EXPECT_FALSE(dll.Bind(fn, "sf_open"));
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(dll.LastError(), "Export missing!");
    try {
        dll.CallFunc<int>("ov_open", nullptr);
        ADD_FAILURE() << "no error raised";
    } catch (const cDLLError& e) {
        EXPECT_EQ(e.Number, 1);
        EXPECT_STREQ(e.what(), "Export missing!");
    }

    dll.UnloadDLL();
    EXPECT_EQ(dll.ModuleHandle(), nullptr);
    EXPECT_THROW(dll.CallFunc<int>("ogg_sync_init", nullptr), cDLLError);
}
