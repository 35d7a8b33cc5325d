// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriveTestSupport.h"
#include "MessagePump.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

using namespace pyrelle;
using drivetest::TempFolder;

// Builds options under which neither route can work: the adapter library path points nowhere, so
// that layer cannot load, and the drive table is empty, so no letter maps to a device.
cCDROM::Options NoDrives()
{
    cCDROM::Options o;
    o.aspiLibrary = "/nonexistent/libwnaspi32.so";
    o.drives = DriveTable();
    return o;
}

TEST(Transport, AMachineWithoutDrivesOrAdapterLayerHasNoInterface)
{
    cCDROM cd(NoDrives());
    EXPECT_FALSE(cd.ChooseInterface(false));
    EXPECT_FALSE(cd.InterfaceAvailable(1));
    EXPECT_FALSE(cd.InterfaceAvailable(2));
    EXPECT_FALSE(cd.InterfaceAvailable(3));
    // Even after ChooseInterface fails, the current interface reports the pass-through value
    // rather than an unset one.
    EXPECT_EQ(cd.CurrentInterface(), cCDROM::kSPTI);
    EXPECT_FALSE(cd.IsCDROM("D"));
    const uint8_t tur[6] = {};
    // A six-byte all-zero CDB is TEST UNIT READY; the final argument is the time-out in seconds.
    // With no usable interface, the command fails and the sense key stays 0.
    EXPECT_FALSE(cd.ExecCMD("D", tur, 6, false, kDirIn, nullptr, 0, 5));
    EXPECT_EQ(cd.LastSK(), 0);
    // With no interface, selector 7 still yields a 28-byte string, all NUL characters.
    EXPECT_EQ(cd.CDROMGetName("D", 7), std::string(28, '\0'));
}

TEST(Transport, ADeviceThatCannotBeOpenedFailsEveryCommand)
{
    cCDROM::Options o = NoDrives();
    // A drive letter listed in the table makes IsCDROM true even though the device path cannot be
    // opened.
    o.drives->Set('D', "/nonexistent/sr0");
    cCDROM cd(o);
    // The letter is matched case-insensitively, and a trailing ":\" is accepted.
    EXPECT_TRUE(cd.IsCDROM("d:\\"));
    // With the only drive unopenable and no adapter library, neither route is usable.
    EXPECT_FALSE(cd.ChooseInterface(false));
    const uint8_t tur[6] = {};
    EXPECT_FALSE(cd.ExecCMD("D", tur, 6, false, kDirIn, nullptr, 0, 5));
    // An unopenable drive has no host-adapter identifier, so the empty string is returned.
    EXPECT_EQ(cd.HAIDFromDrvChr("D"), "");
}

// The drivetest fixture supplies a virtual drive as V, together with the transport `cd`, its
// identifier `id` and its disc ini path.
class PassThrough : public drivetest::VirtualDriveTest {};

TEST_F(PassThrough, IdentifiersAreDriveLetters)
{
    EXPECT_EQ(cd.CurrentInterface(), cCDROM::kSPTI);
    EXPECT_EQ(cd.DrvIDFromDrvChr("V:\\"), "V");
    EXPECT_EQ(cd.DrvChrFromDrvID("V"), "V");
    EXPECT_TRUE(cd.IsCDROM("v"));
    EXPECT_FALSE(cd.IsCDROM("W"));
    // The identifier is two bytes, and the second is the letter's index: 'V' - 'A' = 21.
    const std::string haid = cd.HAIDFromDrvChr("V");
    ASSERT_EQ(haid.size(), 2u);
    EXPECT_EQ(haid[1], 'V' - 'A');
    const uint8_t tur[6] = {};
    // A time-out of 0 still succeeds on this route. Compare the host-adapter test, where 0 aborts
    // a pending request.
    EXPECT_TRUE(cd.ExecCMD("v", tur, 6, false, kDirIn, nullptr, 0, 0));
    // An empty drive identifier is refused, and so are CDB lengths of 0 and 17 bytes.
    EXPECT_FALSE(cd.ExecCMD("", tur, 6, false, kDirIn, nullptr, 0, 5));
    EXPECT_FALSE(cd.ExecCMD("V", tur, 0, false, kDirIn, nullptr, 0, 5));
    EXPECT_FALSE(cd.ExecCMD("V", tur, 17, false, kDirIn, nullptr, 0, 5));
}

TEST_F(PassThrough, SenseOfAFailedCommandStaysForTheCaller)
{
    ASSERT_TRUE(mdlMMC::EjectMedium(cd, id));
    EXPECT_FALSE(mdlMMC::TestUnitReady(cd, id));
    // After the tray is ejected, the failed TEST UNIT READY leaves sense 2/58/2 (58 is 3Ah)
    // readable after the call returns.
    EXPECT_EQ(cd.LastSK(), 2);
    EXPECT_EQ(cd.LastASC(), 58);
    EXPECT_EQ(cd.LastASCQ(), 2);
    // A good command clears it.
    EXPECT_TRUE(mdlMMC::LoadMedium(cd, id));
    EXPECT_EQ(cd.LastSK(), 0);
}

TEST_F(PassThrough, HandEditsOfDiscIniAreSeenAtTheNextCommand)
{
    ASSERT_TRUE(mdlMMC::TestUnitReady(cd, id));
    // The ini file is rewritten behind the transport's back; the next command must re-read it
    // rather than use a cached copy.
    drivetest::SetIniValue(Ini(), "drive", "product", "Edited Burner");
    // The product field comes back space-padded to 16 characters: 13 characters plus 3 spaces.
    EXPECT_EQ(cd.CDROMGetName(id, 2), "Edited Burner   ");
}

TEST_F(PassThrough, GoodbyeReopensTheDrives)
{
    ASSERT_TRUE(mdlMMC::TestUnitReady(cd, id));
    // Goodbye closes the drives; the following command has to open them again on its own.
    cd.Goodbye();
    EXPECT_TRUE(mdlMMC::TestUnitReady(cd, id));
}

// The host-adapter route over the tests' own libwnaspi32.so.
class HostAdapter : public testing::Test {
protected:
    void SetUp() override
    {
        // Loads the tests' adapter library privately, so the hooks below can be fetched from it.
        // RTLD_NOW makes missing symbols fail here rather than at first call.
        lib = ::dlopen(PYRELLE_TEST_ASPI, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        configure = reinterpret_cast<void (*)(const char*)>(::dlsym(lib, "AspiTestConfigure"));
        hold = reinterpret_cast<void (*)(int)>(::dlsym(lib, "AspiTestHold"));
        pending = reinterpret_cast<int (*)()>(::dlsym(lib, "AspiTestPending"));
        aborted = reinterpret_cast<int (*)()>(::dlsym(lib, "AspiTestAborted"));
        // Maps adapter 1, target 0 to letter E and adapter 0, target 3 to letter G. Each is backed
        // by its own temp folder.
        configure(("1:0:E=" + e.path() + ";0:3:G=" + g.path()).c_str());
    }
    void TearDown() override
    {
        if (lib) {
            // Releases any held request and clears the mapping before unloading, so the next test
            // starts with a fresh library state.
            hold(0);
            configure("");
            ::dlclose(lib);
        }
        // Drops the pump lambda, which captures locals of a finished test body.
        SetMessagePump(nullptr);
    }

    // Uses the same test adapter library for the transport. When asked, it also adds a
    // pass-through virtual drive V, so both routes are available.
    cCDROM::Options Options(bool withVirtualDrive)
    {
        cCDROM::Options o;
        o.aspiLibrary = PYRELLE_TEST_ASPI;
        o.drives = DriveTable();
        if (withVirtualDrive)
            o.drives->Set('V', "virtual:" + v.path());
        return o;
    }

    TempFolder e, g, v;
    void* lib = nullptr;
    void (*configure)(const char*) = nullptr;
    void (*hold)(int) = nullptr;
    int (*pending)() = nullptr;
    int (*aborted)() = nullptr;
};

TEST_F(HostAdapter, PassThroughWinsUnlessTheAdapterLayerIsForced)
{
    {
        cCDROM cd(Options(true));
        // With a pass-through drive present and the adapter layer not forced, pass-through is
        // chosen.
        EXPECT_TRUE(cd.ChooseInterface(false));
        EXPECT_EQ(cd.CurrentInterface(), cCDROM::kSPTI);
    }
    {
        cCDROM cd(Options(true));
        EXPECT_TRUE(cd.ChooseInterface(true));
        EXPECT_EQ(cd.CurrentInterface(), cCDROM::kASPI);
    }
    {
        // With no pass-through drive, an unforced choice falls back to the adapter layer.
        cCDROM cd(Options(false));
        EXPECT_TRUE(cd.ChooseInterface(false));
        EXPECT_EQ(cd.CurrentInterface(), cCDROM::kASPI);
        EXPECT_TRUE(cd.InterfaceAvailable(1));
        EXPECT_FALSE(cd.InterfaceAvailable(2));
    }
    cCDROM::Options broken = Options(false);
    broken.aspiLibrary = "libm.so.6";  // loads, but has neither entry point
    cCDROM cd(broken);
    // A library that loads but lacks the entry points makes the forced choice fail.
    EXPECT_FALSE(cd.ChooseInterface(true));
}

TEST_F(HostAdapter, IdentifiersAreAdapterAndTargetCodes)
{
    cCDROM cd(Options(false));
    ASSERT_TRUE(cd.ChooseInterface(true));
    const std::string e = cd.DrvIDFromDrvChr("E");
    // On this route, the identifier is the adapter byte followed by the target byte, from the
    // "1:0:E" mapping.
    EXPECT_EQ(e, std::string({'\x01', '\x00'}));
    EXPECT_EQ(cd.DrvChrFromDrvID(e), "E");
    EXPECT_EQ(cd.HAIDFromDrvChr("E"), e);
    EXPECT_EQ(cd.DrvIDFromDrvChr("G"), std::string({'\x00', '\x03'}));
    EXPECT_EQ(cd.DrvIDFromDrvChr("e:\\"), e);
    // F is not mapped, and adapter 2 target 0 does not exist, so both lookups give empty strings.
    EXPECT_EQ(cd.DrvIDFromDrvChr("F"), "");
    EXPECT_EQ(cd.DrvChrFromDrvID(std::string({'\x02', '\x00'})), "");

    // Selector 1 returns the 8-character space-padded vendor field.
    EXPECT_EQ(cd.CDROMGetName(e, 1), "Pyrelle ");
    const uint8_t tur[6] = {};
    EXPECT_FALSE(cd.ExecCMD("", tur, 6, false, kDirIn, nullptr, 0, 5));
}

TEST_F(HostAdapter, CommandsCarryDataAndSense)
{
    cCDROM cd(Options(false));
    ASSERT_TRUE(cd.ChooseInterface(true));
    const std::string id = cd.DrvIDFromDrvChr("E");
    std::vector<uint8_t> di(34, 0);
    EXPECT_TRUE(mdlMMC::ReadDiscInformation(cd, id, 34, di));
    // Byte 1 is the low byte of the disc-information length, which counts the bytes after the
    // two-byte length field: 34 - 2 = 32.
    EXPECT_EQ(di[1], 32);
    EXPECT_TRUE(mdlMMC::EjectMedium(cd, id));
    EXPECT_FALSE(mdlMMC::TestUnitReady(cd, id));
    EXPECT_EQ(cd.LastSK(), 2);
    EXPECT_EQ(cd.LastASC(), 0x3A);
    EXPECT_EQ(cd.LastASCQ(), 2);
    // The eject reaches the folder behind E and records the open tray in its disc.ini.
    EXPECT_EQ(drivetest::IniValue(e.path() + "/disc.ini", "disc", "tray"), "open");
}

TEST_F(HostAdapter, AnUnboundedWaitKeepsTheHostLoopRunning)
{
    cCDROM cd(Options(false));
    ASSERT_TRUE(cd.ChooseInterface(true));
    const std::string id = cd.DrvIDFromDrvChr("E");
    // Makes the library keep new requests pending until released.
    hold(1);
    int turns = 0;
    // While the transport waits on the held request, it calls the pump. On the third turn, the
    // test checks that exactly one request is pending and releases it.
    SetMessagePump([&] {
        // The host's handlers run while the drive works; after a few turns
        // the drive answers.
        if (++turns == 3) {
            EXPECT_EQ(pending(), 1);
            hold(0);
        }
    });
    EXPECT_EQ(cd.CDROMGetName(id, 2), "Virtual CD-RW   ");
    EXPECT_GE(turns, 3);
}

TEST_F(HostAdapter, ATimedOutRequestIsAbortedAndLeavesTheSenseAlone)
{
    cCDROM cd(Options(false));
    ASSERT_TRUE(cd.ChooseInterface(true));
    const std::string id = cd.DrvIDFromDrvChr("E");
    ASSERT_TRUE(mdlMMC::EjectMedium(cd, id));
    ASSERT_FALSE(mdlMMC::TestUnitReady(cd, id));  // sense 2/3A/02
    hold(1);
    const uint8_t load[6] = {0x1B, 0, 0, 0, 0x03, 0};
    // A time-out of 0 seconds gives up at once on a pending request.
    EXPECT_FALSE(cd.ExecCMD(id, load, 6, false, kDirIn, nullptr, 0, 0));
    // The zero time-out makes the transport abort the held request, leaving nothing pending.
    EXPECT_EQ(aborted(), 1);
    EXPECT_EQ(pending(), 0);
    // The ASCQ from the earlier failed TEST UNIT READY survives, because the aborted request
    // produced no sense.
    EXPECT_EQ(cd.LastASCQ(), 2);
    hold(0);
    // The aborted load never ran.
    EXPECT_EQ(drivetest::IniValue(e.path() + "/disc.ini", "disc", "tray"), "open");
}

}  // namespace

namespace {

TEST_F(HostAdapter, BothRoutesGiveTheSameAnswers)
{
    // The adapter route drives folder E and the pass-through route drives folder V. Both start
    // from default disc files, so the same commands should give the same answers.
    cCDROM aspi(Options(false));
    ASSERT_TRUE(aspi.ChooseInterface(true));
    const std::string aspiId = aspi.DrvIDFromDrvChr("E");
    cCDROM spti(Options(true));
    ASSERT_TRUE(spti.ChooseInterface(false));

    using mdlMMC::MmcCommand;
    namespace build = mdlMMC::build;
    const MmcCommand commands[] = {
        build::TestUnitReady(),
        build::Inquiry(),
        build::ReadCapacity(),
        build::GetConfiguration(0, 0, 512),
        build::GetConfiguration(2, 0x001E, 16),
        build::GetEventStatus(8),
        build::ReadDiscInformation(34),
        build::ReadTrackInformation(1, 1, 48),
        build::ReadTrackInformation(1, 2, 48),
        build::ModeSense10(0x2A, false, true, 512),
        build::ModeSense10(0x05, true, false, 512),
        build::ModeSense10(0x1A, false, true, 20),
        build::ModeSense10(0x0D, false, true, 255),
        build::ReadBufferCapacity(),
        build::ReadTocPmaAtip(true, 4, 0, 28),
        build::ReadTocPmaAtip(false, 0, 0, 804),
        build::ReadDiscStructure(0, 0, 0, 2051),
        build::SetCDSpeed(mdlMMC::kRotationCLV, 0xFFFF, 2822),
        build::ModeSense10(0x2A, false, true, 512),
        build::CloseTrackSession(mdlMMC::kCloseSession, 0),
        build::StartStopUnit(false),
        build::TestUnitReady(),
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(testing::Message() << "opcode " << std::hex << int(c.cdb[0]));
        // Both buffers are 4096 bytes and zero-filled and are compared whole, so bytes past each
        // answer must match too.
        std::vector<uint8_t> a(4096, 0);
        std::vector<uint8_t> s(4096, 0);
        // Each route runs the same command sequence in order, so state-changing commands such as
        // SET CD SPEED, CLOSE TRACK/SESSION and the stop leave both drives alike for the commands
        // that follow.
        const bool okA = mdlMMC::Exec(aspi, aspiId, c, a);
        const bool okS = mdlMMC::Exec(spti, "V", c, s);
        EXPECT_EQ(okA, okS);
        EXPECT_EQ(aspi.LastSK(), spti.LastSK());
        EXPECT_EQ(aspi.LastASC(), spti.LastASC());
        EXPECT_EQ(aspi.LastASCQ(), spti.LastASCQ());
        EXPECT_EQ(a, s);
    }
}

}  // namespace

namespace {

// Opt-in: PYRELLE_TEST_DEVICE=/dev/sr0 runs the pass-through route against a
// real drive. Only reading commands are sent.
TEST(RealDrive, AnswersInquiryAndTestUnitReadyThroughSgIo)
{
    // Skipped unless the environment variable names a device.
    const char* device = std::getenv("PYRELLE_TEST_DEVICE");
    if (!device || !*device)
        GTEST_SKIP() << "PYRELLE_TEST_DEVICE names no drive";
    cCDROM::Options o;
    o.aspiLibrary = "/nonexistent/libwnaspi32.so";
    o.drives = DriveTable();
    o.drives->Set('D', device);
    cCDROM cd(o);
    ASSERT_TRUE(cd.ChooseInterface(false));
    EXPECT_EQ(cd.CurrentInterface(), cCDROM::kSPTI);
    std::vector<uint8_t> inquiry(57, 0);
    ASSERT_TRUE(mdlMMC::Inquiry(cd, "D", inquiry));
    // The low five bits of INQUIRY byte 0 are the peripheral device type, and 5 is a CD/DVD
    // device.
    EXPECT_EQ(inquiry[0] & 0x1F, 0x05);
    EXPECT_EQ(cd.HAIDFromDrvChr("D").size(), 2u);
    // A drive that is not ready must still report a non-zero sense key explaining why.
    if (!mdlMMC::TestUnitReady(cd, "D"))
        EXPECT_NE(cd.LastSK(), 0);  // not ready: the drive says why
}

}  // namespace
