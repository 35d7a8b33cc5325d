// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pyrelle {

// Items of the APE tag that ends a file (APEv1 or APEv2 footer in the last
// 32 bytes), each key and value cut at its first zero byte, in file order.
// Empty when the file has no such footer (e.g. an ID3v1 tag follows the APE
// tag), cannot be read, or the footer's sizes do not fit the file; items are
// read only as far as they lie wholly inside the tag.
std::vector<std::pair<std::string, std::string>> ReadApeTag(const std::string& path);

}  // namespace pyrelle
