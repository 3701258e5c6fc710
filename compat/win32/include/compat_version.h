#pragma once
// Test and set-up hooks of the version-resource table; product code never includes this.
#include <windows.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {

// Gives the library (by file name; a path is reduced to its file name) a version block whose
// product and file versions are ms.ls (high/low 16 bits of each: major, minor, build, revision).
void compat_version_set(LPCWSTR library, DWORD versionMS, DWORD versionLS);

// Removes one library's entry, or every entry.
void compat_version_remove(LPCWSTR library);
void compat_version_clear();
}
#pragma GCC visibility pop
