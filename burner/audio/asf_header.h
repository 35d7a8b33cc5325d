// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pyrelle {

// The descriptive attributes of an ASF (WMA/WMV) file's header, in the order
// the header lists them: the content description object gives "Title",
// "Author", "Copyright", "Description", "Rating"; the extended content
// description, metadata and metadata library objects give their named
// attributes. Values become text by type: strings as UTF-8 up to the first
// zero character, DWORD/WORD in decimal, BOOL "True"/"False", QWORD divided
// by 10,000 with up to four decimals, GUID in its braced upper-case form;
// binary values become empty text.
// Returns false when the file is not ASF or its header cannot be read.
bool ReadAsfAttributes(const std::string& path, std::vector<std::pair<std::string, std::string>>& attributes);

}  // namespace pyrelle
