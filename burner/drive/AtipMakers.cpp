// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtipMakers.h"

namespace pyrelle {

namespace {

// Initializers beyond kAtipMakerCount would not compile; the entries are string literals, so these
// views, and the reference AtipMakerRows hands out, stay valid for the whole program.
const std::array<std::string_view, kAtipMakerCount> kRows = {
    "97,28,30||97,46,50||Auvistar Industry Co.,Ltd.",
    "97,26,60||97,46,60||CMC Magnetics Corporation",
    "97,23,10||00,00,00||Doremi Media Co., Ltd.",
    "97,26,00||97,45,00||FORNET International PTE Ltd.",
    "97,46,40||97,46,40||FUJI Photo Film Co., Ltd.",
    "97,26,40||00,00,00||FUJI Photo Film Co., Ltd.",
    "97,28,10||97,49,10||Gigastore Corporation",
    "97,25,20||97,47,10||Hitachi Maxwell, Ltd.",
    "97,27,40||97,48,10||Kodak Japan Limited",
    "97,26,50||97,48,60||Lead Data Inc.",
    "97,27,50||97,48,50||Mitsui Chemicals, Inc.",
    "97,34,20||97,50,20||Mitsubishi Chemical Corporation",
    "97,28,20||97,46,20||Multi Media Masters & Machinary SA",
    "97,21,40||00,00,00||Optical Disc Manufacturing Equipment",
    "97,27,30||97,48,30||Pioneer Video Corporation",
    "97,27,10||97,48,20||Plasmon Data systems Ltd.",
    "97,26,10||97,47,40||POSTECH Corporation",
    "97,27,20||97,47,20||Princo Corporation",
    "97,32,10||00,00,00||Prodisc Technology Inc.",
    "97,27,60||97,48,00||Ricoh Company Limited",
    "97,31,00||97,47,50||Ritek Co.",
    "97,26,20||00,00,00||SKC Co., Ltd.",
    "97,24,10||00,00,00||SONY Corporation",
    "97,24,00||97,46,00||Taiyo Yuden Company Limited",
    "97,32,00||97,49,00||TDK Corporation",
    "97,25,60||97,45,60||Xcitek Inc.",
    "97,22,60||97,45,20||Acer Media Technology, Inc",
    "97,25,50||00,00,00||AMS Technology Inc.",
    "97,23,30||00,00,00||Audio Distributors Co., Ltd.",
    "97,21,30||00,00,00||Bestdisc Technology Corporation",
    "97,30,10||97,50,30||CDA Datentraeger Albrechts GmbH",
    "97,22,40||97,45,40||CIS Technology Inc.",
    "97,24,20||97,46,30||Computer Support Italy s.r.l.",
    "97,23,60||00,00,00||Customer Pressing Oosterhout",
    "97,28,50||00,00,00||Delphi Technology Inc.",
    "97,27,00||97,48,40||Digital Storage Technology Co., Ltd.",
    "97,22,30||00,00,00||EXIMPO",
    "97,28,60||00,00,00||Friendly CD-Tek Co.",
    "97,31,30||97,51,10||Grand Advance Technology Ltd.",
    "97,29,50||00,00,00||General Magnetics Ld",
    "97,24,50||97,45,50||Guann Yinn Co.,Ltd.",
    "97,29,00||00,00,00||Harmonic Hall Optical Disc Ltd.",
    "97,29,30||97,51,50||Hile Optical Disc Technology Corp.",
    "97,46,10||97,22,50||Hong Kong Digital Technology Co., Ltd.",
    "97,25,30||97,51,20||INFODISC Technology Co., Ltd.",
    "97,24,40||00,00,00||kdg mediatech AG",
    "97,28,40||97,49,20||King Pro Mediatek Inc.",
    "97,23,00||97,49,60||Matsushita Electric Industrial Co., Ltd.",
    "97,15,20||00,00,00||Mitsubishi Chemical Corporation",
    "97,25,00||00,00,00||Hi-SPACE, MPO",
    "97,23,20||00,00,00||Nacar Media sr",
    "97,26,30||00,00,00||Optical Disc Corporation",
    "97,28,00||97,49,30||Opti.Me.S. S.p.A.",
    "97,23,50||00,00,00||OPTROM.INC.",
    "97,47,60||00,00,00||Prodisc Technology Inc.",
    "97,15,10||00,00,00||Ritek Co.",
    "97,22,10||00,00,00||Seantram Technology Inc.",
    "97,21,50||00,00,00||Sound Sound Multi-Media Development Limited",
    "97,29,00||00,00,00||Taeil Media Co.,Ltd.",
    "97,18,60||00,00,00||Taroko International Co.,Ltd.",
    "97,15,00||00,00,00||TDK Corporation.",
    "97,29,20||00,00,00||Unidisc Technology Co.,Ltd.",
    "97,24,30||97,45,10||Unitech Japan Inc.",
    "97,29,10||97,50,10||Vanguard Disc Inc.",
    "97,49,40||97,23,40||Victor Company of Japan, Ltd.",
    "97,29,40||00,00,00||Viva Magnetics, Ltd.",
    "97,25,40||00,00,00||Vivastar AG",
    "97,18,10||00,00,00||Wealth Fair Investment, Ltd.",
    "97,22,00||00,00,00||Woongjin Media corp.",
    "97,17,00||00,00,00||Moser Baer India Limited",
};

// A lead-in time as three integers; the defaulted equality compares all three, and the all-zero
// value serves as the empty code.
struct Code {
    int32_t m = 0;
    int32_t s = 0;
    int32_t f = 0;
    bool operator==(const Code&) const = default;
};

// "mm,ss,ff" as the table writes it; the table is ours, so its form is known.
Code ParseCode(std::string_view text)
{
    Code c;
    // Pointers let one loop fill minutes, seconds and frames in turn, with field choosing which
    // one receives the digits.
    int32_t* fields[3] = {&c.m, &c.s, &c.f};
    size_t field = 0;
    // Digits accumulate as decimal and any character other than a digit or comma is skipped:
    // "97,26,60" gives 97, 26 and 60, "00" gives 0, and empty text leaves all three at zero.
    for (char ch : text) {
        if (ch == ',') {
            // Stopping at the third comma keeps field below three, so fields is never indexed past
            // its end; any text after that comma is ignored.
            if (++field == 3)
                break;
        } else if (ch >= '0' && ch <= '9') {
            *fields[field] = *fields[field] * 10 + (ch - '0');
        }
    }
    return c;
}

}  // namespace

const std::array<std::string_view, kAtipMakerCount>& AtipMakerRows()
{
    // Callers get the rows themselves, in match order, without the parsing done here.
    return kRows;
}

std::string LookUpAtipMaker(int32_t minutes, int32_t seconds, int32_t frames)
{
    // Compared as numbers, not as text, so that codes ending in ",00" and
    // frame values below ten find their rows.
    const Code key{minutes, seconds, frames - frames % 10};
    const Code none{};
    // Turning away an all-zero key before the scan means the "00,00,00" placeholders in second
    // place can never yield a maker; frames 0 to 9 at 0:0 round to this key too.
    if (key == none)
        return "Unbekannt";
    // Every row is parsed anew on each call in a linear scan; for 97:26:65 the key becomes
    // 97,26,60, which the second row's first code matches.
    for (std::string_view row : kRows) {
        // With the first row, first is 8 and second is 18, so the name begins at 20.
        const size_t first = row.find("||");
        const size_t second = row.find("||", first + 2);
        const Code a = ParseCode(row.substr(0, first));
        // The length second - first - 2 takes exactly the text between the two separators.
        const Code b = ParseCode(row.substr(first + 2, second - first - 2));
        // The explicit check on b keeps a one-code row matching only by its first code; for
        // 97:48:17 the key 97,48,10 matches a row's second code.
        if (key == a || (b != none && key == b))
            return std::string(row.substr(second + 2));
    }
    // The same text as for an all-zero lead-in, so callers cannot tell the two cases apart.
    return "Unbekannt";
}

}  // namespace pyrelle
