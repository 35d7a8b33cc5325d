// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "CommandTrace.h"

namespace pyrelle {
namespace {

TEST(CommandTrace, OneLineTellsCommandDataStatusAndSense)
{
    uint8_t write10[10] = {0x2A, 0, 0, 0, 0x01, 0x2C, 0, 0, 0x14, 0};
    uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x38, 0};
    uint8_t buffer[57] = {};
    ScsiRequest out{write10, sizeof write10, false, buffer, 47040, 5000};
    ScsiRequest in{inquiry, sizeof inquiry, true, buffer, sizeof buffer, 5000};
    uint8_t modeSelect[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 0x0C, 0};
    uint8_t page[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x02, 0x62, 0x04};
    ScsiRequest parameters{modeSelect, sizeof modeSelect, false, page, sizeof page, 5000};

    ScsiReply good;
    good.delivered = true;
    ScsiReply refused = good;
    refused.status = 0x02;
    const uint8_t sense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x0C, 0x00, 0, 0, 0, 0};
    std::copy(std::begin(sense), std::end(sense), refused.sense);
    refused.senseLen = sizeof sense;
    ScsiReply adapter = good;
    adapter.hostError = true;

    const struct {
        const ScsiRequest& request;
        const ScsiReply& reply;
        const char* line;
    } cases[] = {
        {in, good, "V 12 00 00 00 38 00 | in 57 out 0 | status 00"},
        {out, good, "V 2A 00 00 00 01 2C 00 00 14 00 | in 0 out 47040 | status 00"},
        {out, refused,
         "V 2A 00 00 00 01 2C 00 00 14 00 | in 0 out 47040 | status 02 | sense 70 00 03 00 00 00 00 0A 00 00 00 00 0C "
         "00 00 00 00 00"},
        {in, adapter, "V 12 00 00 00 38 00 | in 57 out 0 | status 00 | host error"},
        {in, ScsiReply{}, "V 12 00 00 00 38 00 | in 57 out 0 | not delivered"},
        {parameters, good,
         "V 55 10 00 00 00 00 00 00 0C 00 | in 0 out 12 | data 00 00 00 00 00 00 00 00 05 02 62 04 | status 00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TraceLine('V', c.request, c.reply), c.line);
}

}  // namespace
}  // namespace pyrelle
