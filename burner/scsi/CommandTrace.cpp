// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace pyrelle {

namespace {

void AppendHex(std::string& out, const uint8_t* bytes, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
}

// One trace file per process, shared by every traced device.
class TraceFile {
public:
    static TraceFile& Instance()
    {
        static TraceFile file;
        return file;
    }

    // False when the file named by `path` cannot be written; the reason is
    // told once on standard error, since the person who asked for the trace
    // would otherwise find an empty file and no clue.
    bool Open(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ >= 0 && path == path_)
            return true;
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        path_ = path;
        if (fd_ < 0 && !warned_) {
            warned_ = true;
            std::fprintf(stderr, "pyrelle: cannot write the command trace to %s: %s\n", path.c_str(),
                         std::strerror(errno));
        }
        return fd_ >= 0;
    }

    void Write(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd_ < 0)
            return;
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;  // a full disk ends the trace, not the burn
            done += static_cast<size_t>(n);
        }
    }

private:
    std::mutex mutex_;
    int fd_ = -1;
    std::string path_;
    bool warned_ = false;
};

class TracedDevice final : public ScsiDevice {
public:
    TracedDevice(std::unique_ptr<ScsiDevice> device, char letter) : device_(std::move(device)), letter_(letter) {}

    ScsiReply Execute(const ScsiRequest& request) override
    {
        const ScsiReply reply = device_->Execute(request);
        TraceFile::Instance().Write(TraceLine(letter_, request, reply) + '\n');
        return reply;
    }
    bool Address(ScsiAddress& address) override { return device_->Address(address); }
    bool SetMode(OpenMode mode, OpenProblem* problem) override { return device_->SetMode(mode, problem); }

private:
    std::unique_ptr<ScsiDevice> device_;
    char letter_;
};

}  // namespace

std::string TraceLine(char letter, const ScsiRequest& request, const ScsiReply& reply)
{
    std::string line(1, letter ? letter : '?');
    line += ' ';
    if (request.cdb)
        AppendHex(line, request.cdb, request.cdbLen);
    const size_t in = request.dataIn ? request.dataLen : 0;
    const size_t out = request.dataIn ? 0 : request.dataLen;
    line += " | in " + std::to_string(in) + " out " + std::to_string(out);
    // What a drive is told to do lives in the parameter lists too (the write
    // parameters page, a cue sheet); the audio of WRITE commands is left out.
    const bool sectors = request.cdb && request.cdbLen > 0 && (request.cdb[0] == 0x2A || request.cdb[0] == 0xAA);
    if (out > 0 && request.data && !sectors) {
        line += " | data ";
        AppendHex(line, request.data, out);
    }
    if (!reply.delivered)
        return line + " | not delivered";
    char status[16];
    std::snprintf(status, sizeof status, " | status %02X", reply.status);
    line += status;
    if (reply.hostError)
        line += " | host error";
    if (reply.senseLen > 0) {
        line += " | sense ";
        AppendHex(line, reply.sense, std::min(reply.senseLen, sizeof reply.sense));
    }
    return line;
}

std::unique_ptr<ScsiDevice> TraceCommands(std::unique_ptr<ScsiDevice> device, char letter)
{
    const char* path = std::getenv("PYRELLE_TRACE");
    if (!device || !path || !*path || !TraceFile::Instance().Open(path))
        return device;
    return std::make_unique<TracedDevice>(std::move(device), letter);
}

}  // namespace pyrelle
