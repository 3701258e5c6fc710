// Libraries of the application's package: only a bare file name, looked for in the package folder.
#include <errhandlingapi.h>
#include <libloaderapi2.h>

#include "stand_in.h"

HMODULE LoadPackagedLibrary(LPCWSTR libFileName, DWORD reserved) {
    if (!libFileName || !*libFileName || reserved != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::wstring name(libFileName);
    // The package's own libraries only: nothing with a folder or a way out of the package.
    if (name.find_first_of(L"/\\") != std::wstring::npos || name.find(L"..") != std::wstring::npos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring folder;
    {
        compat_winrt::Settings& s = compat_winrt::TheSettings();
        std::lock_guard<std::mutex> lock(s.lock);
        folder = s.packageFolder;
    }
    if (folder.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryW((folder + L"/" + name).c_str());
}

BOOL DisableThreadLibraryCalls(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
