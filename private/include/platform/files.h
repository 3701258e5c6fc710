#pragma once
// Files and folders: raw file handles, the runtime's stream opener, file status, deletion of
// files and folder trees, folder chains and sorted directory listings.
//
// Paths are native: '/' separates, and '\' is accepted as a separator in every path given to
// these functions. Names are UTF-8 on disk; a wide path that holds a NUL or a value that is not
// a character names no file. Failures are reported by the result only; the handle functions
// also write a "(WARNING) ..." line to the debugger output.
#include <sys/stat.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/allocator.h"
#include "platform/neb_export.h"

namespace neb {

// The access bits of neb_open_file.
enum NEB_FileAccess : uint32_t {
    NEB_FILE_ACCESS_WRITE = 1,          // write access; creates the file, or truncates it
    NEB_FILE_ACCESS_READ = 2,           // read access; the file must exist unless writing
    NEB_FILE_ACCESS_APPEND = 4,         // with write: keep an existing file; position at its end
    NEB_FILE_ACCESS_RANDOM_ACCESS = 8,  // hint: the file is read out of order
};

inline NEB_FileAccess operator|(NEB_FileAccess a, NEB_FileAccess b) {
    return static_cast<NEB_FileAccess>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

// Attribute bits of a directory entry, with the values the Windows find functions use.
constexpr uint32_t NEB_FILE_ATTRIBUTE_READONLY = 0x01;       // the owner may not write
constexpr uint32_t NEB_FILE_ATTRIBUTE_FOLDER = 0x10;         // a folder, or a link to one
constexpr uint32_t NEB_FILE_ATTRIBUTE_REPARSE_POINT = 0x400;  // a symbolic link

// One entry of a directory listing.
struct neb_file_item_descriptor {
    uint32_t attributes;
    int64_t creationTime;  // seconds since 1970-01-01 UTC (status-change time where the file
                           // system keeps no birth time)
    int64_t lastAccessTime;
    int64_t lastWriteTime;
    int64_t size;  // bytes; 0 for folders
    wchar_t name[MAX_PATH];  // without folder, NUL-terminated
};

// Opens a file; null on failure (an empty path: "(WARNING) Invalid file name for open.",
// otherwise "(WARNING) Failed to open file"). A folder is not a file and does not open.
NEB_API HANDLE NEB_STDCALL neb_open_file(const neb_wstring& path, NEB_FileAccess mode);
// Null: "(WARNING) Invalid file handle specified for file close.".
NEB_API void NEB_STDCALL neb_close_file(HANDLE file);
// One read or write of up to size bytes; the bytes moved, 0 on failure or at the end of the
// file. A null handle writes "(WARNING) Invalid file handle specified for file read."
// (or "... file write.") and gives 0.
NEB_API uint32_t NEB_STDCALL neb_read_file(HANDLE file, void* buffer, uint32_t size);
NEB_API uint32_t NEB_STDCALL neb_write_file(HANDLE file, const void* data, uint32_t size);

// The status of a path (links followed); true when it exists and record was filled.
NEB_API bool NEB_STDCALL neb_file_stat(const neb_wstring& path, struct stat* record);
NEB_API bool NEB_STDCALL neb_delete_file(const neb_wstring& path);
// Cuts an existing file back to its first `length` bytes, so that a failed append can be undone.
// A file that holds no more than that is left as it is: nothing is ever added. False when the
// path names no regular file that can be written, length is negative, or the cut fails.
NEB_API bool NEB_STDCALL neb_truncate_file(const neb_wstring& path, int64_t length);
// Takes an advisory lock on the whole file of an open handle: shared (any number of holders) or
// exclusive (one holder, no shared ones), waiting until it is granted. Locks of other handles
// count, those of this process included; only cooperating code that takes them is kept out. The
// lock belongs to the handle and ends when the handle is closed, or when the process ends (also
// when it is killed). False for a null handle or when the file system refuses the lock.
NEB_API bool NEB_STDCALL neb_lock_file(HANDLE file, bool exclusive);

// Creates every missing folder of the chain; true when the folder exists afterwards.
NEB_API bool NEB_STDCALL neb_make_dir(const neb_wstring& path);
#ifdef NEB_BUILD_ENCODER
// True when the path names a folder (links followed); one trailing '/' or '\' is allowed. An
// empty path gives false.
NEB_API bool NEB_STDCALL neb_dir_exists(const neb_wstring& path);
#endif
// Removes a folder; with recursive, everything in it first, stopping at the first entry that
// cannot be removed. A symbolic link is removed itself and never followed.
NEB_API bool NEB_STDCALL neb_delete_dir(const neb_wstring& path, bool recursive);
// Lists the entries of a folder that match the wildcard after its last separator ('*' any run
// of characters, '?' one character, without regard to case; a trailing ".*" also matches names
// without a dot, so "*.*" matches all). "." and ".." are left out. Folders come first, then
// names in the collation order of the global locale the library found when it was loaded.
// False, with no items, when the folder cannot be read or nothing matches.
NEB_API bool NEB_STDCALL neb_enumerate_directory(const neb_wstring& pattern,
                                                 neb_vector<neb_file_item_descriptor>& items);

}  // namespace neb

// The C runtime's fopen for a wide path, with the caller's mode string unchanged.
NEB_EXTERN_C NEB_API FILE* NEB_STDCALL neb_file_open(const wchar_t* path, const wchar_t* mode);
