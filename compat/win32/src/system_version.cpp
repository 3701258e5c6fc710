// The system version: 10.0 unless a test sets another.
#include <cstring>
#include <mutex>

#include "compat_fork.h"
#include "compat_win32.h"

namespace {

// Answers GetVersionExW from one stored version, which compat_set_windows_version can replace at
// run time. Both work under g_lock, so a reader cannot get the major number of one version with
// the build of another.
struct Version {
    DWORD major;
    DWORD minor;
    DWORD build;
};

std::mutex g_lock;
Version g_version{10, 0, 0};  // guarded by g_lock

COMPAT_FORK_GUARD(std::mutex, VersionLock, &g_lock);

}  // namespace

extern "C" {

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
    // The size must match exactly, so a caller passing the larger OSVERSIONINFOEXW size is
    // refused.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Version version;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        version = g_version;
    }
    info->dwMajorVersion = version.major;
    info->dwMinorVersion = version.minor;
    info->dwBuildNumber = version.build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    return TRUE;
}

void compat_set_windows_version(DWORD major, DWORD minor, DWORD build) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_version = Version{major, minor, build};
}

}  // extern "C"
