// Files and folders over POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <locale>
#include <string>
#include <utility>
#include <vector>

#include "folder_listing.h"
#include "native_path.h"
#include "path_split.h"
#include "platform/files.h"
#include "platform/stringconv.h"

namespace {

using neb::neb_file_item_descriptor;
using neb::neb_string;
using neb::neb_wstring;

// Made once when the library loads, so that the sort order does not change when the host
// changes its global locale later on.
const std::locale g_collationLocale;

// A handle is the descriptor plus one, so that descriptor 0 is not the null handle.
HANDLE HandleFromDescriptor(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1); }
int DescriptorFromHandle(HANDLE file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

int OpenFlags(uint32_t mode) {
    const bool write = (mode & neb::NEB_FILE_ACCESS_WRITE) != 0;
    const bool read = (mode & neb::NEB_FILE_ACCESS_READ) != 0;
    int flags = O_CLOEXEC;
    if (write && read) flags |= O_RDWR;
    else if (write) flags |= O_WRONLY;
    else if (read) flags |= O_RDONLY;
    else flags |= O_PATH;  // neither: a handle that can be asked about the file only
    if (write) flags |= (mode & neb::NEB_FILE_ACCESS_APPEND) ? O_CREAT : O_CREAT | O_TRUNC;
    return flags;
}

// Windows wildcards: '*' any run of characters, '?' exactly one; text and pattern are lower case.
bool MatchesWildcard(const wchar_t* pattern, const wchar_t* text) {
    const wchar_t* starPattern = nullptr;
    const wchar_t* starText = nullptr;
    while (*text) {
        if (*pattern == L'*') {
            starPattern = ++pattern;
            starText = text;
        } else if (*pattern == L'?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (starPattern) {
            pattern = starPattern;
            text = ++starText;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == L'\0';
}

bool MatchesName(const neb_wstring& lowerWildcard, const neb_wstring& name) {
    const neb_wstring lowerName = neb::neb_string_to_lower(name);
    if (MatchesWildcard(lowerWildcard.c_str(), lowerName.c_str())) return true;
    // As on Windows, "x.*" also matches "x": the dot and extension may be missing altogether.
    const size_t n = lowerWildcard.size();
    if (n >= 2 && lowerWildcard.compare(n - 2, 2, L".*") == 0) {
        return MatchesWildcard(lowerWildcard.substr(0, n - 2).c_str(), lowerName.c_str());
    }
    return false;
}

// Fills an item from the entry's own status (a link is described, not its target).
bool DescribeEntry(int folder, const char* nativeName, const neb_wstring& name, neb_file_item_descriptor& item) {
    struct statx status;
    if (statx(folder, nativeName, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) {
        return false;
    }
    item = neb_file_item_descriptor{};
    const mode_t type = status.stx_mode & S_IFMT;
    if (type == S_IFDIR) {
        item.attributes |= neb::NEB_FILE_ATTRIBUTE_FOLDER;
    } else if (type == S_IFLNK) {
        item.attributes |= neb::NEB_FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target;
        if (fstatat(folder, nativeName, &target, 0) == 0 && S_ISDIR(target.st_mode)) {
            item.attributes |= neb::NEB_FILE_ATTRIBUTE_FOLDER;
        }
    }
    if (type != S_IFLNK && !(status.stx_mode & S_IWUSR)) item.attributes |= neb::NEB_FILE_ATTRIBUTE_READONLY;
    const bool hasBirthTime = (status.stx_mask & STATX_BTIME) != 0;
    item.creationTime = hasBirthTime ? status.stx_btime.tv_sec : status.stx_ctime.tv_sec;
    item.lastAccessTime = status.stx_atime.tv_sec;
    item.lastWriteTime = status.stx_mtime.tv_sec;
    item.size = type == S_IFDIR ? 0 : static_cast<int64_t>(status.stx_size);
    const size_t length = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
    std::wmemcpy(item.name, name.c_str(), length);
    item.name[length] = L'\0';
    return true;
}

bool SortsBefore(const neb_file_item_descriptor& a, const neb_file_item_descriptor& b) {
    const bool aFolder = (a.attributes & neb::NEB_FILE_ATTRIBUTE_FOLDER) != 0;
    const bool bFolder = (b.attributes & neb::NEB_FILE_ATTRIBUTE_FOLDER) != 0;
    if (aFolder != bFolder) return aFolder;
    const auto& collate = std::use_facet<std::collate<wchar_t>>(g_collationLocale);
    const size_t aLength = std::wcslen(a.name);
    const size_t bLength = std::wcslen(b.name);
    return collate.compare(a.name, a.name + aLength, b.name, b.name + bLength) < 0;
}

// One system read or write, repeated only when a signal interrupted it before any byte moved.
template <class Buffer, class Transfer>
uint32_t TransferOnce(HANDLE file, Buffer buffer, uint32_t size, const wchar_t* nullHandleWarning,
                      Transfer transfer) {
    if (!file) {
        OutputDebugStringW(nullHandleWarning);
        return 0;
    }
    if (!buffer) return 0;
    ssize_t done;
    do {
        done = transfer(DescriptorFromHandle(file), buffer, size);
    } while (done < 0 && errno == EINTR);
    return done > 0 ? static_cast<uint32_t>(done) : 0;
}

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Deletes everything in the folder open as `folder` (and closes it); false at the first entry
// that cannot be deleted. Entries are reached by their byte names relative to their folder,
// never through a wide path: a name holding '\' (a separator there, as in "..\x") or bytes that
// are not UTF-8 would name another file, and a folder swapped for a link is not entered.
bool EmptyFolder(int folder) {
    DIR* listing = fdopendir(folder);
    if (!listing) {
        close(folder);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
        if (!IsDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
    }
    bool emptied = true;
    for (const std::string& name : names) {
        struct stat status;
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = false;
        } else if (S_ISDIR(status.st_mode)) {
            const int sub = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            emptied = sub >= 0 && EmptyFolder(sub) && unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0;
        } else {
            emptied = unlinkat(folder, name.c_str(), 0) == 0;
        }
        if (!emptied) break;
    }
    closedir(listing);
    return emptied;
}

}  // namespace

namespace neb {

HANDLE NEB_STDCALL neb_open_file(const neb_wstring& path, NEB_FileAccess mode) {
    if (path.empty()) {
        OutputDebugStringW(L"(WARNING) Invalid file name for open.");
        return nullptr;
    }
    neb_string nativePath;
    int fd = -1;
    if (native::ToNativePath(path, nativePath)) {
        do {
            fd = open(nativePath.c_str(), OpenFlags(mode), 0666);
        } while (fd < 0 && errno == EINTR);
    }
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        OutputDebugStringW(L"(WARNING) Failed to open file");
        return nullptr;
    }
    if (mode & NEB_FILE_ACCESS_RANDOM_ACCESS) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    if (mode & NEB_FILE_ACCESS_APPEND) lseek(fd, 0, SEEK_END);
    return HandleFromDescriptor(fd);
}

void NEB_STDCALL neb_close_file(HANDLE file) {
    if (!file) {
        OutputDebugStringW(L"(WARNING) Invalid file handle specified for file close.");
        return;
    }
    close(DescriptorFromHandle(file));
}

uint32_t NEB_STDCALL neb_read_file(HANDLE file, void* buffer, uint32_t size) {
    return TransferOnce(file, buffer, size, L"(WARNING) Invalid file handle specified for file read.",
                        [](int fd, void* p, size_t n) { return read(fd, p, n); });
}

uint32_t NEB_STDCALL neb_write_file(HANDLE file, const void* data, uint32_t size) {
    return TransferOnce(file, data, size, L"(WARNING) Invalid file handle specified for file write.",
                        [](int fd, const void* p, size_t n) { return write(fd, p, n); });
}

bool NEB_STDCALL neb_file_stat(const neb_wstring& path, struct stat* record) {
    neb_string nativePath;
    if (!record || !native::ToNativePath(path, nativePath)) return false;
    return stat(nativePath.c_str(), record) == 0;
}

bool NEB_STDCALL neb_delete_file(const neb_wstring& path) {
    neb_string nativePath;
    return native::ToNativePath(path, nativePath) && unlink(nativePath.c_str()) == 0;
}

bool NEB_STDCALL neb_truncate_file(const neb_wstring& path, int64_t length) {
    neb_string nativePath;
    if (length < 0 || !native::ToNativePath(path, nativePath)) return false;
    int fd;
    do {
        fd = open(nativePath.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat status;
    bool cut = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (cut && status.st_size > length) {
        int result;
        do {
            result = ftruncate(fd, static_cast<off_t>(length));
        } while (result != 0 && errno == EINTR);
        cut = result == 0;
    }
    close(fd);
    return cut;
}

bool NEB_STDCALL neb_lock_file(HANDLE file, bool exclusive) {
    if (!file) return false;
    int result;
    do {
        result = flock(DescriptorFromHandle(file), exclusive ? LOCK_EX : LOCK_SH);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool NEB_STDCALL neb_make_dir(const neb_wstring& path) {
    neb_string nativePath;
    if (path.empty() || !native::ToNativePath(path, nativePath)) return false;
    // Every folder of the chain in turn; one that exists already fails harmlessly.
    for (size_t p = 1; p < nativePath.size(); ++p) {
        if (nativePath[p] == '/') mkdir(nativePath.substr(0, p).c_str(), 0777);
    }
    if (nativePath.back() != '/') mkdir(nativePath.c_str(), 0777);
    struct stat status;
    return stat(nativePath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool NEB_STDCALL neb_delete_dir(const neb_wstring& path, bool recursive) {
    neb_string nativePath;
    if (path.empty() || !native::ToNativePath(path, nativePath)) return false;
    // A link is removed itself: following it would delete what lies outside the tree. It is
    // looked at without a trailing separator, which would make lstat follow it.
    neb_string entryPath = nativePath;
    while (entryPath.size() > 1 && entryPath.back() == '/') entryPath.pop_back();
    struct stat status;
    if (lstat(entryPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        return unlink(entryPath.c_str()) == 0;
    }
    if (recursive) {
        // A folder that cannot be listed leaves nothing to delete.
        const int folder = open(entryPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0 && !EmptyFolder(folder)) return false;
    }
    return rmdir(nativePath.c_str()) == 0;
}

bool NEB_STDCALL neb_enumerate_directory(const neb_wstring& pattern, neb_vector<neb_file_item_descriptor>& items) {
    items.clear();
    native::FolderListing listing;
    if (!native::ListFolder(pattern, listing)) return false;
    items.reserve(listing.entries.size());
    for (const native::ListedEntry& entry : listing.entries) items.push_back(entry.item);
    return true;
}

namespace native {

bool ListFolder(const neb_wstring& pattern, FolderListing& listing) {
    listing.folder.clear();
    listing.entries.clear();
    const size_t separator = pattern.find_last_of(L"/\\");
    const size_t wildcardStart = separator == neb_wstring::npos ? 0 : separator + 1;
    if (wildcardStart >= pattern.size()) return false;
    const neb_wstring wildcard = neb_string_to_lower(pattern.substr(wildcardStart));
    if (wildcardStart > 0 && !ToNativePath(pattern.data(), wildcardStart, listing.folder)) return false;
    DIR* folder = opendir(listing.folder.empty() ? "." : listing.folder.c_str());
    if (!folder) return false;
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        const neb_wstring name = FromNativeName(entry->d_name);
        if (!MatchesName(wildcard, name)) continue;
        found = true;
        if (IsDotEntry(entry->d_name)) continue;
        ListedEntry listed;
        // An entry removed since it was read is no longer there to list.
        if (DescribeEntry(dirfd(folder), entry->d_name, name, listed.item)) {
            listed.name = entry->d_name;
            listing.entries.push_back(std::move(listed));
        }
    }
    closedir(folder);
    if (!found) return false;
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return SortsBefore(a.item, b.item); });
    return true;
}

neb_string FolderListing::PathOf(const ListedEntry& entry) const {
    return (folder.empty() ? neb_string("./") : folder) + entry.name;
}

}  // namespace native

}  // namespace neb

NEB_EXTERN_C_BEGIN

FILE* neb_file_open(const wchar_t* path, const wchar_t* mode) {
    neb::neb_string nativePath;
    if (!path || !mode || !neb::native::ToNativePath(path, std::wcslen(path), nativePath)) return nullptr;
    neb::neb_string narrowMode;
    for (const wchar_t* p = mode; *p; ++p) {
        if (static_cast<uint32_t>(*p) > 0x7F) return nullptr;
        narrowMode += static_cast<char>(*p);
    }
    return std::fopen(nativePath.c_str(), narrowMode.c_str());
}

NEB_EXTERN_C_END
