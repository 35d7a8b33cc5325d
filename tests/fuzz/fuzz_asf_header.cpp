// SPDX-License-Identifier: GPL-3.0-or-later
// The ASF header reader that gives WMA files their attributes.
#include "FuzzSupport.h"
#include "asf_header.h"

using namespace pyrelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::MemoryFile file;
    file.Set(data, size);
    std::vector<std::pair<std::string, std::string>> attributes;
    ReadAsfAttributes(file.Path(), attributes);
    return 0;
}
