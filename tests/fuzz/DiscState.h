// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VirtualDisc.h"

#include <sstream>
#include <string>

namespace pyrelle::fuzz {

// What disc.ini keeps of a recorder's disc, as text, so that the state a
// recorder saved can be compared with what a fresh recorder reads back.
inline std::string PersistentState(const VirtualDisc& d)
{
    // Every field goes out in a fixed order, so two discs give equal text exactly when these saved
    // fields are equal.
    std::ostringstream s;
    // The image path is quoted so an empty path still shows up as ''.
    s << "media " << MediaName(d.media) << " tray " << d.trayOpen << " leadin " << d.leadIn << " leadout "
      << d.leadOut << " image '" << d.image << "' finalized " << d.finalized << " sessions " << d.closedSessions
      << " open " << d.openTrackStart << '+' << d.openTrackBlocks << '\n';
    for (const VirtualTrack& t : d.tracks)
        s << "track " << t.start << ' ' << t.length << ' ' << t.pregap << ' ' << t.session << ' ' << int{t.control}
          << '\n';
    const VirtualDrive& r = d.drive;
    s << "drive '" << r.vendor << "' '" << r.product << "' '" << r.revision << "' " << r.maxReadSpeed << ' '
      << r.maxWriteSpeed << ' ' << r.bufferKB << ' ' << r.underrunProtection << ' ' << r.speedDescriptors << ' '
      << r.writeModes << ' ' << r.testWrite << ' ' << r.blockDescriptors;
    // The w and c prefixes keep the two speed lists apart even when one of them is empty.
    for (int v : r.writeSpeeds)
        s << " w" << v;
    for (int v : r.cavSpeeds)
        s << " c" << v;
    const VirtualFaults& f = d.faults;
    // An optional LBA that holds no value prints as -1.
    s << "\nfaults " << f.bufferFullWrites << ' ' << (f.writeErrorLba ? *f.writeErrorLba : -1) << ' '
      << f.refuseWritePage << ' ' << f.failCloseTrack << ' ' << f.failCloseSession << ' ' << f.becomingReady << ' '
      << f.badPageLengths << ' ' << f.refuseSetSpeed << ' ' << f.openTrayAfterWrites << ' ' << f.changeMediumOpcode
      << '/' << f.changeMediumCount << ' ' << f.changedMedium << ' ' << (f.corruptLba ? *f.corruptLba : -1) << ' '
      << (f.readErrorLba ? *f.readErrorLba : -1) << '\n';
    return s.str();
}

}  // namespace pyrelle::fuzz
