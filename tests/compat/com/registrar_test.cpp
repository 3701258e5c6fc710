/*
 * Checks the registry scripts that ATL::CRegObject runs and the functions that register a type
 * library. A test passes a script to StringRegister or StringUnregister, then looks at single
 * values through Read or compares text snapshots of the registry. The registry keeps its content
 * from one call to the next, so the order of registering, adding foreign keys and unregistering is
 * part of what each test checks.
 */
#include <gtest/gtest.h>
#include <statreg.h>

#include <string>

#include "compat_registry.h"

namespace {

// HKCR stands for Software\Classes below the machine or the user root, as the registrar was told.
// ForceRemove empties a key before writing it and removes it whole on unregistering, while
// NoRemove keeps the key then. A val line writes a named value into the enclosing key, and
// %MODULE% is filled in by the registrar.
const wchar_t kScript[] =
    L"HKCR\n"
    L"{\n"
    L"\tNoRemove CLSID\n"
    L"\t{\n"
    L"\t\tForceRemove {2012DC48-E643-4466-8E6E-0189CDDD1652} = s 'NEBVideoTransform Class'\n"
    L"\t\t{\n"
    L"\t\t\tForceRemove Programmable\n"
    L"\t\t\tInprocServer32 = s '%MODULE%'\n"
    L"\t\t\t{\n"
    L"\t\t\t\tval ThreadingModel = s 'Free'\n"
    L"\t\t\t}\n"
    L"\t\t\tTypeLib = s '{A301C6DD-C4AD-4178-971B-DC6F221688A1}'\n"
    L"\t\t\tVersion = s '1.0'\n"
    L"\t\t}\n"
    L"\t}\n"
    L"}\n";

// The place where the script's class key ends up below either root; its GUID must match the one in
// kScript.
const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{2012DC48-E643-4466-8E6E-0189CDDD1652}";

// Two marker texts keep a missing key apart from a key that lacks the value. An empty name reads
// the key's default value.
std::wstring Read(HKEY root, const std::wstring& path, const wchar_t* name = L"") {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"<no key>";
    wchar_t text[512] = {};
    // The size is in bytes, not characters. A text too long for the buffer makes the query fail
    // and reads as "<no value>".
    DWORD size = sizeof(text);
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    // Closed before the status is looked at, so both outcomes release the key.
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::wstring(text) : L"<no value>";
}

// Adds MODULE up front because kScript refers to it, and a script with an unknown replacement is
// refused as a whole.
ATL::CRegObject Registrar(bool perUser) {
    ATL::CRegObject registrar(perUser);
    registrar.AddReplacement(L"MODULE", L"/opt/neb/libvelotx-win32.so");
    return registrar;
}

TEST(Registrar, RegistersTheClassScriptBelowTheChosenClassesRoot) {
    for (bool perUser : {false, true}) {
        SCOPED_TRACE(perUser ? "per user" : "machine");
        // Each pass starts empty; otherwise the per-user pass would find the machine pass's keys
        // under the other root and fail its last check.
        compat_registry_clear();
        const HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        const HKEY other = perUser ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        ASSERT_EQ(Registrar(perUser).StringRegister(kScript), S_OK);
        const std::wstring key = kClassKey;
        EXPECT_EQ(Read(root, key), L"NEBVideoTransform Class");
        EXPECT_EQ(Read(root, key + L"\\InprocServer32"), L"/opt/neb/libvelotx-win32.so");
        EXPECT_EQ(Read(root, key + L"\\InprocServer32", L"ThreadingModel"), L"Free");
        EXPECT_EQ(Read(root, key + L"\\TypeLib"), L"{A301C6DD-C4AD-4178-971B-DC6F221688A1}");
        EXPECT_EQ(Read(root, key + L"\\Version"), L"1.0");
        EXPECT_EQ(Read(root, key + L"\\Programmable"), L"<no value>") << "an empty key";
        EXPECT_EQ(Read(other, key), L"<no key>");
    }
}

TEST(Registrar, ForceRemoveClearsOldKeysAndUnregisteringKeepsNoRemoveAndForeignKeys) {
    const std::wstring key = kClassKey;
    // Two keys the script does not mention: this one lies inside the class key and must go, the
    // next lies beside it and must stay.
    ASSERT_EQ(compat_registry_set_string(HKEY_LOCAL_MACHINE, (key + L"\\Stale").c_str(), L"", L"old"), ERROR_SUCCESS);
    ASSERT_EQ(compat_registry_set_string(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{Other}", L"", L"x"),
              ERROR_SUCCESS);
    const std::string before = compat_registry_snapshot();
    ASSERT_EQ(Registrar(false).StringRegister(kScript), S_OK);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, key + L"\\Stale"), L"<no key>") << "cleared before registration";
    const std::string registered = compat_registry_snapshot();

    ASSERT_EQ(Registrar(false).StringUnregister(kScript), S_OK);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, key), L"<no key>");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{Other}"), L"x");
    EXPECT_NE(compat_registry_snapshot(), before) << "the stale key went with the registration";
    EXPECT_EQ(Registrar(false).StringUnregister(kScript), S_OK) << "nothing left to remove";
    ASSERT_EQ(Registrar(false).StringRegister(kScript), S_OK);
    // Registering again gives the same registry as the first time, when the stale key was still
    // there to be cleared.
    EXPECT_EQ(compat_registry_snapshot(), registered);
}

TEST(Registrar, PlainKeysGoOnlyWhenNothingForeignIsLeftInThem) {
    // Shared is a plain key, with neither ForceRemove nor NoRemove. Unregistering takes away its
    // default value and Mine, but the key stays because it still holds the foreign value Theirs.
    const wchar_t script[] = L"HKCU { Shared = s 'ours' { val Mine = s 'm' } }";
    ASSERT_EQ(Registrar(false).StringRegister(script), S_OK);
    ASSERT_EQ(compat_registry_set_string(HKEY_CURRENT_USER, L"Shared", L"Theirs", L"t"), ERROR_SUCCESS);
    ASSERT_EQ(Registrar(false).StringUnregister(script), S_OK);
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Shared", L"Theirs"), L"t");
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Shared", L"Mine"), L"<no value>");
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Shared"), L"<no value>");
}

TEST(Registrar, ReplacementsAndQuotes) {
    ATL::CRegObject registrar;
    ASSERT_EQ(registrar.AddReplacement(L"APPID", L"{B7321AFB-5314-4F5D-8BBA-02EE5B8FD1CA}"), S_OK);
    ASSERT_EQ(registrar.AddReplacement(L"appid", L"{X}"), S_OK) << "a second add replaces, names ignore case";
    EXPECT_EQ(registrar.AddReplacement(nullptr, L"x"), E_INVALIDARG);
    // Three rules in one text: %AppId% finds the replacement in spite of its case and gives {X},
    // %% gives a single percent sign, and a doubled quote gives one quote without ending the text.
    ASSERT_EQ(registrar.StringRegister(L"HKLM { K = s '%AppId% 100%% it''s' }"), S_OK);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, L"K"), L"{X} 100% it's");
}

TEST(Registrar, ScriptsThatDoNotParseChangeNothing) {
    const wchar_t* const scripts[] = {
        L"HKCR { A = s 'x' { B }",           // unclosed block
        L"HKCR { A = 'x' }",                 // no value type
        L"HKCR { A = s 'x }",                // unclosed quote
        L"HKCR { A = s '%UNKNOWN%' }",       // unknown replacement
        L"HKXX { A }",                       // unknown root
        L"HKCR { val A = s 'x' }",           // a value outside a key
        L"HKCR { A } HKCU",                  // a root without a block
    };
    // The whole script has to parse before anything is written. The first one gives A a valid
    // value before its missing brace, and yet A must not appear.
    const std::string before = compat_registry_snapshot();
    for (const wchar_t* script : scripts) {
        // Narrowing each wide character by itself works here because the scripts are plain ASCII.
        SCOPED_TRACE(testing::Message() << std::string(script, script + std::wcslen(script)));
        EXPECT_EQ(ATL::CRegObject().StringRegister(script), DISP_E_EXCEPTION);
        EXPECT_EQ(compat_registry_snapshot(), before);
    }
    // A null script is a bad argument and gets another code than a script that does not parse.
    EXPECT_EQ(ATL::CRegObject().StringRegister(nullptr), E_INVALIDARG);
    EXPECT_EQ(ATL::CRegObject().StringRegister(L"HKCR\n{\n}\n"), S_OK) << "an empty block";
}

TEST(Registrar, TypeLibraryKeysComeAndGo) {
    const ATL::_ATL_TYPELIB_INFO library = {
        L"velotxLib", {0xA301C6DD, 0xC4AD, 0x4178, {0x97, 0x1B, 0xDC, 0x6F, 0x22, 0x16, 0x88, 0xA1}}, 1, 0, 0x409};
    for (bool perUser : {false, true}) {
        SCOPED_TRACE(perUser ? "per user" : "machine");
        const HKEY root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        ASSERT_EQ(ATL::AtlRegisterTypeLibrary(library, L"/opt/neb/libvelotx-win32.so", perUser), S_OK);
        const std::wstring key = L"Software\\Classes\\TypeLib\\{A301C6DD-C4AD-4178-971B-DC6F221688A1}\\1.0";
        EXPECT_EQ(Read(root, key), L"velotxLib");
        // The language 0x409 becomes the key 409, so it is written in hexadecimal without a prefix
        // and not as decimal 1033.
        EXPECT_EQ(Read(root, key + L"\\409\\file"), L"/opt/neb/libvelotx-win32.so");
        ASSERT_EQ(ATL::AtlUnRegisterTypeLibrary(library, perUser), S_OK);
        // Unregistering also removes the parent keys it leaves empty, up to TypeLib itself.
        EXPECT_EQ(Read(root, L"Software\\Classes\\TypeLib"), L"<no key>");
        EXPECT_EQ(ATL::AtlUnRegisterTypeLibrary(library, perUser), S_OK) << "nothing left to remove";
    }
    EXPECT_EQ(ATL::AtlRegisterTypeLibrary(library, nullptr, false), E_INVALIDARG);
}

}  // namespace
