// A library whose DllMain refuses the process attach.
#include "test_library.h"

TEST_LIBRARY_EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }

TEST_LIBRARY_EXPORT int TestNeverReached() { return 1; }
