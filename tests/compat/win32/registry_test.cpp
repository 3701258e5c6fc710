/*
 * Fills the registry through the compat helpers and reads it back through the Win32 query calls,
 * checking status codes, types and sizes. The first test follows one key from open to close,
 * including buffers that are too small and a handle used after closing. The second shows that the
 * roots are separate trees and that open keys follow later changes to the tree.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "compat_registry.h"

namespace {

const wchar_t kDriverKey[] =
    L"SYSTEM\\ControlSet001\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}\\0000";

TEST(Registry, QueriesReportTypesSizesAndTooSmallBuffers) {
    ASSERT_EQ(compat_registry_set_string(HKEY_LOCAL_MACHINE, kDriverKey, L"DriverVersion", L"31.0.101"), ERROR_SUCCESS);
    ASSERT_EQ(compat_registry_set_dword(HKEY_LOCAL_MACHINE, kDriverKey, L"ReleaseVersion", 7), ERROR_SUCCESS);

    HKEY key = nullptr;
    // Key names compare without case, and the path may use either case.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE,
                           L"system\\controlset001\\control\\class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0000", 0,
                           KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    ASSERT_NE(key, nullptr);
    // The handle's value must fit in 32 bits.
    EXPECT_LT(reinterpret_cast<uintptr_t>(key), uintptr_t(1) << 32);

    // Sizes are in bytes and include the terminator: 8 characters plus 1, times the size of
    // wchar_t.
    const DWORD textBytes = (std::wcslen(L"31.0.101") + 1) * sizeof(wchar_t);
    DWORD type = 0, size = 0;
    // Without a data buffer the query succeeds and only reports type and size. The name is in
    // lower case here, so value names must compare without case too.
    ASSERT_EQ(RegQueryValueEx(key, L"driverversion", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(size, textBytes);

    BYTE buffer[2048];
    // The fill pattern makes a write by the failing query visible, as the buffer offered is one
    // byte too short.
    std::memset(buffer, 0xAB, sizeof(buffer));
    size = textBytes - 1;
    EXPECT_EQ(RegQueryValueEx(key, L"DriverVersion", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, textBytes);
    EXPECT_EQ(buffer[0], 0xAB) << "a too-small buffer is left untouched";

    // The size is both input and output, so it must be set to the buffer's capacity again before
    // each read.
    size = sizeof(buffer);
    ASSERT_EQ(RegQueryValueEx(key, L"DriverVersion", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, textBytes);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(buffer)), L"31.0.101");

    DWORD number = 0;
    size = sizeof(number);
    ASSERT_EQ(RegQueryValueEx(key, L"ReleaseVersion", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(number, 7u);

    size = sizeof(buffer);
    EXPECT_EQ(RegQueryValueEx(key, L"Harbex_Version", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
    DWORD reserved = 0;
    EXPECT_EQ(RegQueryValueEx(key, L"DriverVersion", &reserved, &type, buffer, &size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueEx(key, L"DriverVersion", nullptr, &type, buffer, nullptr), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(key, L"DriverVersion", nullptr, &type, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST(Registry, TreesAreSeparateAndMissingKeysAreNotFound) {
    ASSERT_EQ(compat_registry_set_dword(HKEY_CURRENT_USER, L"Software\\Neb", L"Level", 2), ERROR_SUCCESS);
    // Starts as a non-null value, so the check below proves that a failed open sets the handle to
    // null.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Neb", 0, KEY_QUERY_VALUE, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);

    HKEY software = nullptr, neb = nullptr;
    // Only "Software\\Neb" was set, so its parent key must have been created along with it.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, L"Software", 0, KEY_QUERY_VALUE, &software), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyEx(software, L"NEB", 0, KEY_QUERY_VALUE, &neb), ERROR_SUCCESS) << "relative to an open key";
    DWORD value = 0, size = sizeof(value);
    EXPECT_EQ(RegQueryValueEx(neb, L"Level", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);

    // Clears the tree while two keys are still open. Their handles stay valid and can be closed,
    // but the value behind them is gone.
    compat_registry_clear();
    EXPECT_EQ(RegQueryValueEx(neb, L"Level", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_FILE_NOT_FOUND)
        << "an open key sees the cleared tree";
    EXPECT_EQ(RegCloseKey(neb), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(software), ERROR_SUCCESS);
    // Closing a predefined root succeeds, unlike closing a key a second time, which gives
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyEx(reinterpret_cast<HKEY>(0x12345), nullptr, 0, KEY_QUERY_VALUE, &key), ERROR_INVALID_HANDLE);
}

}  // namespace
