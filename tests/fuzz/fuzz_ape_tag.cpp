// SPDX-License-Identifier: GPL-3.0-or-later
// The APE tag footer and its items, read from the end of any file.
#include "FuzzSupport.h"
#include "ape_tag.h"

using namespace pyrelle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::MemoryFile file;
    file.Set(data, size);
    size_t text = 0;
    for (const auto& [key, value] : ReadApeTag(file.Path()))
        text += key.size() + value.size();
    FUZZ_CHECK(text <= size);
    return 0;
}
