// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScsiDevice.h"

#include <memory>
#include <string>

namespace pyrelle {

// The trace line of one command, without its newline: the drive letter, the
// command block in hex, the data length in each direction, the bytes of a
// parameter list sent to the drive (any data out but the sectors of a WRITE),
// the SCSI status and the sense bytes the drive returned, for example
//   V 5A 00 85 00 00 00 00 02 00 00 | in 513 out 0 | status 02 | sense 70 00 05 ...
//   V 55 10 00 00 00 00 00 00 08 00 | in 0 out 8 | data 00 00 00 00 05 02 ... | status 00
// A request the device never received reads "| not delivered"; a failure of
// the adapter or driver adds "| host error".
std::string TraceLine(char letter, const ScsiRequest& request, const ScsiReply& reply);

// Wraps a device so that every command it executes is appended to the trace
// file that PYRELLE_TRACE names, one line each; returns the device unchanged
// when the variable is unset or empty. The file is started afresh by the first
// device a process opens and written a whole line at a time, so a trace cut
// short by a crash still ends with the last complete command.
std::unique_ptr<ScsiDevice> TraceCommands(std::unique_ptr<ScsiDevice> device, char letter);

}  // namespace pyrelle
