// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFormats.h"
#include "Decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

using namespace pyrelle;

// The registry picks a decoder by a substring of each decoder's joined list, in
// order: a row whose extension an earlier decoder's list also holds would hand
// its files to that decoder. Every row must reach its own, in any case, and the
// track list must take exactly the burnable rows.
TEST(AudioFormats, EveryRowReachesItsOwnDecoderAndOnlyBurnableRowsBurn)
{
    auto decoders = MakeDecoders();
    const auto list = DecoderList(decoders);
    ASSERT_EQ(list.size(), std::size(kDecoderOrder));
    for (const AudioFormat& f : AudioFormats()) {
        const std::string ext = f.extension;
        SCOPED_TRACE(ext);
        const auto at = static_cast<size_t>(
            std::find(std::begin(kDecoderOrder), std::end(kDecoderOrder), f.decoder) - std::begin(kDecoderOrder));
        ASSERT_LT(at, list.size());
        const auto own = list[at]->Extensions();
        EXPECT_NE(std::find(own.begin(), own.end(), ext), own.end());

        std::string upper = ext;
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        for (const std::string& name : {"/m/a." + ext, "/m/a.b." + upper}) {
            EXPECT_EQ(ChooseDecoder(list, name), list[at]) << name;
            EXPECT_EQ(IsBurnable(name), f.burnable) << name;
        }
    }
}
