// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pyrelle::clitest {

// A private temporary folder per test and a way to run the pyrelle host with
// its output captured there.
class CliTest : public testing::Test {
protected:
    // exit is -1 when the child did not end by a normal exit (a signal, for example); out and err
    // hold everything it wrote to each stream.
    struct Result {
        int exit = -1;
        std::string out, err;
    };

    void SetUp() override
    {
        // mkdtemp fills in the six X's inside the buffer itself, so the template must be a
        // writable string; POSIX creates the folder with owner-only access.
        std::string tmpl = (std::filesystem::temp_directory_path() / "pyrelle-cli-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Wraps s in single quotes for sh; each embedded quote becomes '\'' (close, escaped quote,
    // reopen), so it's gives 'it'\''s'.
    static std::string Quote(const std::string& s)
    {
        std::string q = "'";
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    // Reads the whole file as bytes; a missing file gives an empty string, because the stream just
    // fails and copies nothing.
    static std::string Slurp(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs pyrelle with `args`; a non-empty `drives` becomes PYRELLE_DRIVES,
    // `env` more variables of its environment.
    Result RunPyrelle(const std::vector<std::string>& args, const std::string& drives = {},
                      const std::vector<std::pair<std::string, std::string>>& env = {}) const
    {
        // Assignments written before the command set variables for that child alone, not for the
        // test process.
        std::string cmd = drives.empty() ? std::string() : "PYRELLE_DRIVES=" + Quote(drives) + " ";
        for (const auto& [name, value] : env)
            cmd += name + "=" + Quote(value) + " ";
        cmd += Quote(PYRELLE_CLI);
        for (const auto& a : args)
            cmd += " " + Quote(a);
        // Both streams go to fixed files in dir, so each run overwrites the previous run's
        // captures.
        cmd += " >" + Quote((dir / "stdout").string()) + " 2>" + Quote((dir / "stderr").string());
        const int status = std::system(cmd.c_str());
        Result r;
        // WEXITSTATUS has meaning only after a normal exit; any other end reports -1.
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Slurp(dir / "stdout");
        r.err = Slurp(dir / "stderr");
        return r;
    }

    std::filesystem::path dir;
};

}  // namespace pyrelle::clitest
