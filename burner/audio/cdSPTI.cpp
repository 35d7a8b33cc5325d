// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdSPTI.h"

#include "ScsiDefs.h"

namespace pyrelle {

int32_t cdSPTI::InitMe()
{
    DeInitMe();
    const DriveTable table = Drives();
    for (char letter = 'B'; letter <= 'Z'; ++letter) {
        if (!table.Has(letter))
            continue;
        OpenProblem problem;
        auto device = OpenScsiDevice(table.Target(letter), letter, OpenMode::Shared, &problem);
        if (!device) {
            m_problems[letter] = DescribeOpenProblem(letter, problem);
            continue;
        }
        m_handles.push_back(std::move(device));
        m_devices.push_back({std::string(1, letter), {}, {}, {}});
        Identify(DeviceCount() - 1);
    }
    m_ready = !m_devices.empty();
    return m_ready ? kOK : kUnavailable;
}

int32_t cdSPTI::DeInitMe()
{
    m_handles.clear();
    m_devices.clear();
    m_problems.clear();
    m_selected = -1;
    m_ready = false;
    return kOK;
}

bool cdSPTI::Command(int32_t index, const uint8_t* cdb, size_t cdbLen, uint8_t* data, size_t dataLen,
                     unsigned timeoutSeconds, SenseTriple& sense)
{
    sense = {};
    if (index < 0 || index >= static_cast<int32_t>(m_handles.size()))
        return false;
    ScsiRequest request;
    request.cdb = cdb;
    request.cdbLen = cdbLen;
    request.dataIn = true;
    request.data = data;
    request.dataLen = dataLen;
    request.timeoutMs = timeoutSeconds * 1000;
    const ScsiReply reply = m_handles[static_cast<size_t>(index)]->Execute(request);
    sense = ParseSense(reply.sense, reply.senseLen);
    // The drive's own status counts, not only the call: a read that the
    // drive refused must not pass for audio.
    return reply.delivered && !reply.hostError && reply.status == kStatusGood;
}

}  // namespace pyrelle
