// SPDX-License-Identifier: GPL-3.0-or-later
// The WMA profile file the converter reads at start-up.
#include "FuzzSupport.h"
#include "WmaProfileFile.h"

using namespace tessaline;

// Saves the input as the profile file and returns early unless it loads; each loaded profile must
// then select cleanly and state a positive rate, channel count and bitrate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = pyrelle::fuzz::ScratchFolder() + "/NCTWMAProfiles.prx";
    pyrelle::fuzz::WriteFile(path, data, size);
    WmaProfileFile profiles;
    if (profiles.LoadProfileFile(path) != WmaProfileFile::kOk)
        return 0;
    // Numbering starts at 1, so three profiles visit 1, 2 and 3.
    for (int n = 1; n <= profiles.ProfileCount(); ++n) {
        profiles.ProfileNum(n);
        // Selecting a number must leave that number current.
        FUZZ_CHECK(profiles.ProfileNum() == n);
        const WmaProfile* p = profiles.Current();
        FUZZ_CHECK(p != nullptr);
        FUZZ_CHECK(p->rate > 0 && p->channels > 0 && p->bitrate > 0);
        (void)profiles.ProfileName();
        (void)profiles.ProfileDetails();
    }
    (void)WmaProfileFile::ActiveProfiles();
    return 0;
}
