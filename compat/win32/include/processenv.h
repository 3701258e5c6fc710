#pragma once
// Stand-in for the environment-string expansion.
#include <windows.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {
// Replaces every %NAME% of source whose variable is set by its value; a name that is not set,
// and a lone '%', stay as written. Returns the characters the expansion needs, terminator
// included; the text is written only when that fits in size characters (otherwise the buffer
// is left as it was). 0 with ERROR_INVALID_PARAMETER for a null source.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
}
#pragma GCC visibility pop

#define ExpandEnvironmentStrings ExpandEnvironmentStringsW
