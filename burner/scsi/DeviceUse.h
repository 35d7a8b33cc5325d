// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/types.h>

#include <istream>
#include <string>

namespace pyrelle {

// How a drive is opened. Shared: any number of programs may use it at once,
// as readers do. Exclusive: as a recorder is held while it writes or moves
// its tray; refused (EBUSY) while another program holds the drive
// exclusively or a disc in it is mounted.
enum class OpenMode { Shared, Exclusive };

// Why a drive could not be opened, with what a person needs to put it right.
struct OpenProblem {
    int error = 0;           // errno of the failed open: EACCES, EBUSY, ENOENT, ...
    std::string device;      // what was opened, e.g. /dev/sr0
    std::string group;       // EACCES: the group the device lets in, when its mode lets one in
    std::string mountPoint;  // EBUSY: where a disc of the drive is mounted
    std::string holder;      // EBUSY: the program holding it, "name (pid N)", when it can be seen
};

// One line for a person: what is wrong with drive `letter` and what to do.
// Empty when `problem` holds no error.
std::string DescribeOpenProblem(char letter, const OpenProblem& problem);

// Fills what can be found out about why `device` failed to open with
// `error`: the group of an EACCES, the mount point or holder of an EBUSY.
OpenProblem ExamineOpenFailure(const std::string& device, int error);

// The mount point of a file system on the block device `rdev`, from a
// mountinfo listing (proc(5)); empty when none is mounted.
std::string MountPointOf(dev_t rdev, std::istream& mountinfo);

}  // namespace pyrelle
