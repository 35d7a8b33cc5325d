// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pyrelle {

// Makers of recordable CDs, known by the start time of the lead-in that the
// blank's ATIP carries. Each row is "m,s,f||m,s,f||name": a first and a
// second lead-in code (frames a multiple of ten; "00,00,00" in second place
// means the row has one code only) and the maker. Order matters: the first
// matching row wins.
inline constexpr size_t kAtipMakerCount = 70;
const std::array<std::string_view, kAtipMakerCount>& AtipMakerRows();

// Name of the maker whose row carries the lead-in minutes:seconds:frames
// (frames rounded down to tens), or "Unbekannt". An all-zero lead-in (no
// readable ATIP) never matches.
std::string LookUpAtipMaker(int32_t minutes, int32_t seconds, int32_t frames);

}  // namespace pyrelle
