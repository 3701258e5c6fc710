#pragma once
// Stand-in for the version-resource functions. Libraries here carry no Windows version
// resource, so the product versions come from a table that tests fill (compat_version.h).
// A library is found by its file name (the part after the last '/' or '\'), so a full path and
// the bare name find the same entry. Reading a version never loads the library.
#include <windows.h>

#define VS_FFI_SIGNATURE 0xFEEF04BDu

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
extern "C" {

// Size of the version block of a library, 0 when it has none. *handle (optional) becomes 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);

// Copies the version block into data; FALSE when the library has none or size is too small.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);

// Only the root block "\" is offered: it yields the VS_FIXEDFILEINFO inside the block.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length);
}
#pragma GCC visibility pop

#define GetFileVersionInfoSize GetFileVersionInfoSizeW
#define GetFileVersionInfo GetFileVersionInfoW
#define VerQueryValue VerQueryValueW
