// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessagePump.h"

#include <utility>

namespace pyrelle {

namespace {
std::function<void()>& Pump()
{
    // A function-local static, created on first use and empty until SetMessagePump runs.
    static std::function<void()> pump;
    return pump;
}
}  // namespace

void SetMessagePump(std::function<void()> pump)
{
    Pump() = std::move(pump);
}

void DoEvents()
{
    // An empty function tests false, so nothing runs.
    if (auto& pump = Pump())
        pump();
}

}  // namespace pyrelle
