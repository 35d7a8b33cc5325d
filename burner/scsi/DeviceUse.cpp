// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceUse.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace pyrelle {

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The group that the device's mode lets read and write, when it is not root.
std::string GroupLetIn(const std::string& device)
{
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP) || st.st_gid == 0)
        return {};
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::to_string(st.st_gid);
    return found->gr_name;
}

// "name (pid N)" of another process that has the device open; empty when
// none can be seen (other users' processes are hidden from a user).
std::string HolderOf(dev_t rdev)
{
    std::error_code ec;
    const std::string self = std::to_string(::getpid());
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])) || pid == self)
            continue;
        std::error_code fdEc;
        for (std::filesystem::directory_iterator fd(it->path() / "fd", fdEc), fdEnd; !fdEc && fd != fdEnd;
             fd.increment(fdEc)) {
            struct stat st {};
            if (::stat(fd->path().c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != rdev)
                continue;
            std::ifstream comm(it->path() / "comm");
            std::string name;
            std::getline(comm, name);
            return (name.empty() ? std::string("a program") : name) + " (pid " + pid + ")";
        }
    }
    return {};
}

}  // namespace

std::string MountPointOf(dev_t rdev, std::istream& mountinfo)
{
    // "36 35 98:0 /root /mnt/point options - type source superoptions"
    std::string line;
    while (std::getline(mountinfo, line)) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string numbers;
        std::string rootOfMount;
        std::string point;
        if (!(fields >> id >> parent >> numbers >> rootOfMount >> point))
            continue;
        unsigned major = 0;
        unsigned minor = 0;
        char colon = 0;
        std::istringstream mm(numbers);
        if (!(mm >> major >> colon >> minor) || colon != ':')
            continue;
        if (makedev(major, minor) == rdev)
            return Unescape(point);
    }
    return {};
}

OpenProblem ExamineOpenFailure(const std::string& device, int error)
{
    OpenProblem problem;
    problem.error = error;
    problem.device = device;
    if (error == EACCES || error == EPERM) {
        problem.group = GroupLetIn(device);
    } else if (error == EBUSY) {
        struct stat st {};
        if (::stat(device.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            std::ifstream mountinfo("/proc/self/mountinfo");
            problem.mountPoint = MountPointOf(st.st_rdev, mountinfo);
            if (problem.mountPoint.empty())
                problem.holder = HolderOf(st.st_rdev);
        }
    }
    return problem;
}

std::string DescribeOpenProblem(char letter, const OpenProblem& problem)
{
    if (problem.error == 0)
        return {};
    const std::string drive = std::string("drive ") + letter;
    const std::string named = problem.device.empty() ? drive : drive + " (" + problem.device + ")";
    switch (problem.error) {
    case EACCES:
    case EPERM:
        if (!problem.group.empty())
            return named + ": " + std::strerror(problem.error) + ": add yourself to the group " + problem.group +
                   " (sudo adduser $USER " + problem.group + ") and log in again";
        return named + ": " + std::strerror(problem.error) +
               ": its mode lets no group in; ask the administrator to give the group cdrom access to it, and "
               "add yourself to that group";
    case EBUSY:
        if (!problem.mountPoint.empty())
            return "the disc in " + drive + " is in use: mounted on " + problem.mountPoint + " (unmount it first)";
        if (!problem.holder.empty())
            return drive + " is in use by another program: " + problem.holder;
        return drive + " is in use by another program";
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return named + " does not exist";
    case ENOTTY:
        return named + " is not a SCSI or ATAPI drive";
    default:
        return named + " cannot be opened: " + std::strerror(problem.error);
    }
}

}  // namespace pyrelle
