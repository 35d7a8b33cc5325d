// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "../../writer/tests/WriterFixtures.h"
#include "ClassRegistry.h"
#include "_cAudioBurner.h"

namespace pyrelle {
namespace {

namespace fs = std::filesystem;

TEST(Guid, RoundTripsThroughTextAndRefusesMalformedText)
{
    // GuidToString writes the braced, upper-case, hyphenated form, and GuidFromString reads it
    // back; the lower-case text without braces parses to the same identifier too.
    const std::string text = GuidToString(CLSID_cAudioBurner);
    EXPECT_EQ(text, "{4FF1DAEB-8648-49A0-B561-A561DD4A9166}");
    EXPECT_TRUE(*GuidFromString(text) == CLSID_cAudioBurner);
    EXPECT_TRUE(*GuidFromString("4ff1daeb-8648-49a0-b561-a561dd4a9166") == CLSID_cAudioBurner);
    // Each refused text breaks one rule: it is empty, one digit short, has a non-hex digit, uses a
    // wrong separator, or leaves a brace unclosed.
    for (const char* bad : {"", "{4FF1DAEB-8648-49A0-B561-A561DD4A916}", "{4FF1DAEB-8648-49A0-B561-A561DD4A916G}",
                            "4FF1DAEB+8648-49A0-B561-A561DD4A9166", "{4FF1DAEB-8648-49A0-B561-A561DD4A9166"})
        EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
}

// Points XDG_DATA_HOME at a fresh temporary folder for each test so registration writes there,
// then puts the caller's value back, or removes the variable if there was none.
class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("XDG_DATA_HOME");
        m_oldXdg = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("XDG_DATA_HOME", m_dir.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_oldXdg)
            setenv("XDG_DATA_HOME", m_oldXdg->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    test::TempFolder m_dir;
    std::optional<std::string> m_oldXdg;
};

TEST_F(Registry, HostCreatesTheControlByProgramIdentifierAfterRegistration)
{
    // The registry file sits under XDG_DATA_HOME as pyrelle/classes.ini; an unrelated class is
    // written first so the test can see that registering and unregistering leave other sections
    // alone.
    const std::string file = m_dir / "pyrelle/classes.ini";
    EXPECT_EQ(ClassRegistryPath(), file);
    fs::create_directories(m_dir / "pyrelle");
    test::WriteBytes(file, "[Other.Thing]\nCLSID={00000000-0000-0000-0000-000000000001}\nLibrary=/x/y.so\n");

    void* p = nullptr;
    std::string why;
    // Before registration the lookup fails with REGDB_E_CLASSNOTREG, and the reason text names the
    // program identifier that was asked for.
    EXPECT_EQ(CreateObjectFromProgID(kAudioBurnerProgID, IID__cAudioBurner, &p, &why), REGDB_E_CLASSNOTREG);
    EXPECT_NE(why.find(kAudioBurnerProgID), std::string::npos);

    ASSERT_EQ(DllRegisterServer(), S_OK);
    const std::optional<ClassEntry> entry = FindClass(kAudioBurnerProgID);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->clsid, GuidToString(CLSID_cAudioBurner));
    // The entry stores the canonical path of the library, so PYRELLE_LIBRARY is canonicalised
    // before the comparison.
    EXPECT_EQ(entry->library, fs::canonical(PYRELLE_LIBRARY).string());
    ASSERT_TRUE(FindClass("Other.Thing"));
    ASSERT_EQ(DllRegisterServer(), S_OK);  // again: still one entry
    // find and rfind return the same offset only when the section header appears exactly once.
    EXPECT_EQ(test::ReadFile(file).find("[Pyrelle.cAudioBurner]"),
              test::ReadFile(file).rfind("[Pyrelle.cAudioBurner]"));

    ASSERT_EQ(CreateObjectFromProgID(kAudioBurnerProgID, IID__cAudioBurner, &p, &why), S_OK) << why;
    auto* control = static_cast<_cAudioBurner*>(p);
    // A live control keeps the library from unloading; after its last Release, DllCanUnloadNow
    // turns to S_OK.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    void* unknown = nullptr;
    EXPECT_EQ(control->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, static_cast<void*>(control));
    static_cast<cUnknown*>(unknown)->Release();
    // Set to a non-null value so the check below proves that a refused QueryInterface clears the
    // out pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(control->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(control->TrackCount(), 0);  // a usable control, not yet initialised
    EXPECT_EQ(control->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(FindClass(kAudioBurnerProgID));
    EXPECT_TRUE(FindClass("Other.Thing"));
    // Unregistering a class that is no longer there still succeeds.
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(CreateObjectFromProgID(kAudioBurnerProgID, IID__cAudioBurner, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
}

TEST_F(Registry, ClassObjectRefusesWhatItCannotMake)
{
    void* p = nullptr;
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(DllGetClassObject(&other, &IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    // Three refusals in turn: an unknown class, no out pointer, and an interface the class object
    // does not offer; none of them leaves an object alive, so unloading is still allowed.
    EXPECT_EQ(DllGetClassObject(&CLSID_cAudioBurner, &IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(DllGetClassObject(&CLSID_cAudioBurner, &other, &p), E_NOINTERFACE);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    ASSERT_EQ(DllGetClassObject(&CLSID_cAudioBurner, &IID_IClassFactory, &p), S_OK);
    auto* factory = static_cast<IClassFactory*>(p);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the class object itself is alive
    void* control = nullptr;
    // A non-null outer object asks for aggregation, which the factory refuses with
    // CLASS_E_NOAGGREGATION.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<cUnknown*>(factory), IID__cAudioBurner, &control),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(nullptr, other, &control), E_NOINTERFACE);
    EXPECT_EQ(control, nullptr);
    // LockServer(true) keeps the library loaded after the factory's last reference goes; a second
    // class object is fetched only to undo that lock.
    EXPECT_EQ(factory->LockServer(true), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // locked
    void* again = nullptr;
    ASSERT_EQ(DllGetClassObject(&CLSID_cAudioBurner, &IID_IClassFactory, &again), S_OK);
    static_cast<IClassFactory*>(again)->LockServer(false);
    static_cast<IClassFactory*>(again)->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(Registry, UnwritableRegistryFolderFailsRegistrationCleanly)
{
    // A plain file where the pyrelle folder should be makes creating the folder fail, and
    // registration reports this as SELFREG_E_CLASS.
    test::WriteBytes(m_dir / "pyrelle", "a file where the folder should be");
    EXPECT_EQ(DllRegisterServer(), SELFREG_E_CLASS);
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules require, and the folder
    // falls back to HOME/.local/share; this is checked only when HOME is an absolute path.
    setenv("XDG_DATA_HOME", "relative/path", 1);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        EXPECT_EQ(ClassRegistryFolder(), std::string(home) + "/.local/share/pyrelle");
    }
}

}  // namespace
}  // namespace pyrelle
