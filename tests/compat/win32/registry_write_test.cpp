/*
 * Checks the calls that change the registry: creating keys, setting values, deleting values, keys
 * and trees, and taking text snapshots of the whole. Results are mostly read back through fresh
 * handles, so a change must have reached the tree and not just the open key. The first test needs
 * its class key to be absent at the start, because it expects the key to be reported as new.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "compat_registry.h"

namespace {

const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{2012DC48-E643-4466-8E6E-0189CDDD1652}";

// Gives the text only when the value exists and is REG_SZ; a value of another type reads as "<no
// value>". An empty name reads the key's default value.
std::wstring ReadString(HKEY root, const wchar_t* path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return L"<no key>";
    wchar_t text[256] = {};
    DWORD size = sizeof(text);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : L"<no value>";
}

bool KeyExists(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The byte count must include the terminator: "1.0" is stored as 4 characters.
LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          DWORD((text.size() + 1) * sizeof(wchar_t)));
}

TEST(RegistryWrites, CreateReportsNewOrExistingAndValuesReadBack) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Creates the whole path in one call, with the parents that don't exist yet.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    EXPECT_LT(reinterpret_cast<uintptr_t>(key), uintptr_t(1) << 32);
    // A null name sets the key's default value, which is read back below under the empty name.
    ASSERT_EQ(SetString(key, nullptr, L"NEBVideoTransform Class"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, L"Version", L"1.0"), ERROR_SUCCESS);
    // Null data with a size other than zero must be refused.
    EXPECT_EQ(RegSetValueExW(key, L"Bad", 0, REG_SZ, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\classes\\clsid", 0, nullptr, 0, KEY_WRITE, nullptr,
                              &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY)) << "names compare without case";
    // The count of values starts at 7, so the 0 expected below must have been written by the call.
    // The one subkey is the class key; its values don't count for the parent.
    DWORD subKeys = 0, values = 7;
    ASSERT_EQ(RegQueryInfoKeyW(again, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    EXPECT_EQ(values, 0u);
    RegCloseKey(again);

    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kClassKey, L""), L"NEBVideoTransform Class");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, kClassKey, L"version"), L"1.0");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey)) << "the roots are separate trees";
}

TEST(RegistryWrites, DeletionsFollowThePlatformRules) {
    ASSERT_EQ(compat_registry_set_string(HKEY_CURRENT_USER, L"A\\B\\C", L"v", L"x"), ERROR_SUCCESS);
    ASSERT_EQ(compat_registry_set_string(HKEY_CURRENT_USER, L"A\\B", L"w", L"y"), ERROR_SUCCESS);
    HKEY a = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"A", 0, KEY_ALL_ACCESS, &a), ERROR_SUCCESS);

    struct Case {
        const char* what;
        LSTATUS status;
        LSTATUS expected;
    };
    HKEY b = nullptr;
    ASSERT_EQ(RegOpenKeyExW(a, L"B", 0, KEY_ALL_ACCESS, &b), ERROR_SUCCESS);
    // The calls run in row order while the array is built, and the loop below only compares the
    // results. The order matters: B can't be deleted while it still has C, and C is removed two
    // rows after the missing key. The later tree deletion of C fails because C was under B and not
    // under A.
    const Case cases[] = {
        {"a value that is not there", RegDeleteValueW(b, L"missing"), ERROR_FILE_NOT_FOUND},
        {"a value", RegDeleteValueW(b, L"W"), ERROR_SUCCESS},
        {"a key with subkeys", RegDeleteKeyW(a, L"B"), ERROR_ACCESS_DENIED},
        {"a key that is not there", RegDeleteKeyW(a, L"Z"), ERROR_FILE_NOT_FOUND},
        {"a key with an empty name", RegDeleteKeyW(a, L""), ERROR_INVALID_PARAMETER},
        {"a leaf key with values", RegDeleteKeyW(b, L"C"), ERROR_SUCCESS},
        {"a tree that is not there", RegDeleteTreeW(a, L"C"), ERROR_FILE_NOT_FOUND},
        {"a closed key", RegDeleteTreeW(reinterpret_cast<HKEY>(uintptr_t(0x12)), nullptr), ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, c.expected);
    }
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"A\\B\\C"));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"A\\B"));
    RegCloseKey(b);

    // Builds B up again with two levels below it. RegDeleteTreeW must remove it at once, where
    // RegDeleteKeyW refused a key with subkeys.
    ASSERT_EQ(compat_registry_set_string(HKEY_CURRENT_USER, L"A\\B\\C\\D", L"v", L"x"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(a, L"b"), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"A\\B"));
    ASSERT_EQ(compat_registry_set_string(HKEY_CURRENT_USER, L"A\\E", L"v", L"x"), ERROR_SUCCESS);
    // Gives A a value of its own beside the subkey E, to show that emptying the key removes both
    // and keeps A itself.
    ASSERT_EQ(compat_registry_set_string(HKEY_CURRENT_USER, L"A", L"own", L"x"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(a, nullptr), ERROR_SUCCESS) << "no subkey: empties the key itself";
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"A"));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"A\\E"));
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, L"A", L"own"), L"<no value>");
    RegCloseKey(a);
}

TEST(RegistryWrites, SnapshotsAreEqualExactlyWhenTheTreesAre) {
    // The starting state is the reference for the last check, so the test doesn't rely on an empty
    // registry having a certain text.
    const std::string empty = compat_registry_snapshot();
    ASSERT_EQ(compat_registry_set_string(HKEY_LOCAL_MACHINE, L"K\\Empty", nullptr, L"x"), ERROR_SUCCESS);
    ASSERT_EQ(compat_registry_set_dword(HKEY_LOCAL_MACHINE, L"K", L"n", 10), ERROR_SUCCESS);
    const BYTE raw[] = {1, 2};
    // Stores two raw bytes under type number 3, which the snapshot writes as hex(3):01,02.
    ASSERT_EQ(compat_registry_set_value(HKEY_LOCAL_MACHINE, L"K", L"raw", 3, raw, 2), ERROR_SUCCESS);
    const std::string filled = compat_registry_snapshot();
    // The key name appears in lower case, and the dword 10 as eight hexadecimal digits, 0000000a.
    EXPECT_NE(filled.find("[HKEY_LOCAL_MACHINE\\k]\n\"n\"=dword:0000000a\n\"raw\"=hex(3):01,02\n"), std::string::npos)
        << filled;
    // Removing one subkey must change the snapshot, and removing the rest of K must bring back
    // exactly the starting text, with no trace of the deleted keys.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"K\\Empty"), ERROR_SUCCESS);
    EXPECT_NE(compat_registry_snapshot(), filled);
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"K"), ERROR_SUCCESS);
    EXPECT_EQ(compat_registry_snapshot(), empty);
}

}  // namespace
