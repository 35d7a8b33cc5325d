// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace pyrelle::cli {

// A bar on standard error, redrawn in place while only it changes. Off a
// terminal (a log, a pipe) it draws nothing: the commands print one line per
// step there instead.
class ProgressBar {
public:
    ProgressBar() : m_terminal(isatty(STDERR_FILENO) == 1) {}
    ~ProgressBar() { End(); }

    bool terminal() const { return m_terminal; }

    void Draw(const std::string& label, int percent)
    {
        if (!m_terminal)
            return;
        percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
        if (m_open && percent == m_percent && label == m_label)
            return;
        m_percent = percent;
        m_label = label;
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r%s [%s%s] %3d%%", label.c_str(), std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), percent);
        std::fflush(stderr);
        m_open = true;
    }

    // Ends the bar's line, if one is drawn.
    void End()
    {
        if (m_open)
            std::fputc('\n', stderr);
        m_open = false;
    }

private:
    bool m_terminal;
    bool m_open = false;
    int m_percent = -1;
    std::string m_label;
};

}  // namespace pyrelle::cli
