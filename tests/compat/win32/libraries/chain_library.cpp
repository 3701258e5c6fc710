// A library whose DllMain loads another library, as the transform's loads Media Foundation.
#include "test_library.h"

namespace {
HMODULE g_other = nullptr;
}

TEST_LIBRARY_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_other = LoadLibraryW(NEB_TEST_DLL_DIR L"/neb-test-attach.dll");
        return g_other != nullptr;
    }
    if (reason == DLL_PROCESS_DETACH && g_other) {
        FreeLibrary(g_other);
        g_other = nullptr;
    }
    return TRUE;
}
