// SPDX-License-Identifier: GPL-3.0-or-later
// settings.ini as anyone may leave it: every key is read, the settings are
// saved back, and what was saved must read back as the same settings.
#include "FuzzSupport.h"
#include "SettingsFile.h"

using namespace tessaline;

namespace {

// The settings as a window shows them: an absent check box is cleared, an
// absent list position is -1.
std::string Shown(const Settings& s)
{
    std::string text = s.lblLocation + '\n';
    for (const auto* c : {&s.chkOpenFolder, &s.chkOverwrite, &s.chkSettings, &s.chkSound})
        text += c->value_or(false) ? '1' : '0';
    for (const auto* v : {&s.cboNormalization, &s.cboMP3Attributes, &s.cboMP3Channel, &s.cboMP2Attributes,
                          &s.cboMP2Channel, &s.cboVOXAttributes, &s.cboVOXChannel, &s.cboWMAAttributes,
                          &s.cboOGGAttributes, &s.cboOGGChannel, &s.cboWAVAttributes, &s.cboWAVChannel})
        text += ' ' + std::to_string(v->value_or(-1));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = pyrelle::fuzz::ScratchFolder() + "/settings.ini";
    pyrelle::fuzz::WriteFile(path, data, size);
    SettingsFile file(path);
    const Settings loaded = file.Load(3);
    (void)file.ReadIni("General", "lblLocation");
    (void)loaded.Quality();
    if (!file.Save(loaded))
        return 0;
    const Settings again = file.Load(3);
    if (Shown(loaded) != Shown(again))
        std::fprintf(stderr, "loaded:\n%s\nread back:\n%s\n", Shown(loaded).c_str(), Shown(again).c_str());
    FUZZ_CHECK(Shown(loaded) == Shown(again));
    FUZZ_CHECK(file.WriteIni("General", "lblLocation", loaded.lblLocation));
    FUZZ_CHECK(file.ReadIni("General", "lblLocation") == loaded.lblLocation);
    return 0;
}
