/*
 * Registers version numbers under a library name and reads them back through the Win32 version
 * calls in the order they need: size, block, query. It also checks what is refused: a short
 * buffer, a string-table query, a block those calls did not fill, and a name that has been
 * removed.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "compat_version.h"

namespace {

TEST(VersionInfo, ProductVersionOfANamedLibrary) {
    // Each DWORD packs two 16-bit parts, high half first, so this registers version 31.0.101.4887.
    compat_version_set(L"libzrvocl.so", (31u << 16) | 0, (101u << 16) | 4887);
    DWORD handle = 1;
    const wchar_t* path = L"/opt/driver/lib/libzrvocl.so";  // found by its file name
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    EXPECT_FALSE(GetFileVersionInfoW(path, handle, size - 1, block.data())) << "buffer too small";
    ASSERT_TRUE(GetFileVersionInfoW(path, handle, size, block.data()));

    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length));
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(info->dwProductVersionMS >> 16, 31u);
    EXPECT_EQ(info->dwProductVersionMS & 0xFFFF, 0u);
    EXPECT_EQ(info->dwProductVersionLS >> 16, 101u);
    EXPECT_EQ(info->dwProductVersionLS & 0xFFFF, 4887u);
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion",
                                reinterpret_cast<LPVOID*>(&info), &length));

    // This block has the right size, so the refusal must come from its contents.
    std::vector<BYTE> foreign(size, 0);
    EXPECT_FALSE(VerQueryValueW(foreign.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length));

    compat_version_remove(L"libzrvocl.so");
    EXPECT_EQ(GetFileVersionInfoSizeW(path, &handle), 0u);
    EXPECT_FALSE(GetFileVersionInfoW(path, 0, size, block.data()));
}

}  // namespace
