#pragma once
// Paths: the current, process and application-data folders, and a small path algebra.
//
// Paths are native: '/' separates and an absolute path starts with it; '\' is accepted as a
// separator in input. The path-algebra functions work on fixed buffers of MAX_PATH characters:
// their inputs and results hold at most MAX_PATH - 1 characters, and a result that would not
// fit makes the call fail rather than be cut.
#include <windows.h>

#include <cstdint>

#include "platform/allocator.h"
#include "platform/neb_export.h"

namespace neb {

// The process's current directory.
NEB_API neb_wstring NEB_STDCALL neb_get_current_path();
// The folder that holds the current directory, without a trailing separator ("/a/b" gives
// "/a"; a folder in the root gives "").
NEB_API neb_wstring NEB_STDCALL neb_get_current_folder();
// The full path of the process's executable (the host program, not this library).
NEB_API neb_wstring NEB_STDCALL neb_get_process_path();
// The folder of that executable, without a trailing separator.
NEB_API neb_wstring NEB_STDCALL neb_get_process_folder();

// The file name under which this system keeps a library known by its Windows name:
// "X.dll" is "libX.so" (the ".dll" compared without regard to case). A folder in front is kept;
// other names are returned unchanged.
neb_wstring neb_get_library_file_name(const neb_wstring& name);

}  // namespace neb

NEB_EXTERN_C_BEGIN

// The per-user application-data folder followed by "/ZRV/": $APPDATA, else $XDG_DATA_HOME,
// else $HOME/.local/share (empty variables count as missing). False when none is set or the
// buffer holds fewer than the length + 1 characters. The folder is not created.
NEB_API bool NEB_STDCALL neb_get_application_data_path(wchar_t* buffer, uint32_t size);

// Turns every '\' into the native '/', in place.
NEB_API void NEB_STDCALL neb_path_fix_os_slashes(wchar_t* path);
// True for a path that starts with a separator; null and empty paths are relative.
NEB_API bool NEB_STDCALL neb_path_is_absolute(const wchar_t* path);
// Removes "." components, resolves ".." against the component before it and joins doubled
// separators; other names (".git", "..b", "ab.") are kept. ".." stays at the root of an absolute
// path and is kept at the start of a relative one; an empty relative result is ".". A path that
// ends in a separator or "." keeps one trailing separator. canonicPath must hold MAX_PATH
// characters.
NEB_API bool NEB_STDCALL neb_get_canonic_path(const wchar_t* path, wchar_t* canonicPath);
// The path of the file toFile relative to the folder fromFolder, for instance "../c/f.txt" or
// "./f.txt". Components compare exactly, as the file system does. False when the two paths
// share no leading component (an absolute and a relative path share none; two absolute paths
// share the root). relativePath must hold MAX_PATH characters.
NEB_API bool NEB_STDCALL neb_get_relative_path_to(const wchar_t* fromFolder, const wchar_t* toFile,
                                                  wchar_t* relativePath);

NEB_EXTERN_C_END
