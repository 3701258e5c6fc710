// The version-resource table: library file name -> product version. The block handed out is
// our own layout (a tag, then the fixed file information), read back only by VerQueryValueW.
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>

#include "compat_fork.h"
#include "compat_version.h"

namespace {

constexpr DWORD kBlockTag = 0x4E565342;  // marks a block made by GetFileVersionInfoW here

// GetFileVersionInfoW copies this struct out as raw bytes and VerQueryValueW finds info by its
// offset, so both depend on the same layout.
struct Block {
    DWORD tag;
    VS_FIXEDFILEINFO info;
};

// Every access to entries holds lock; the keys are bare file names from FileNameOf.
struct Table {
    std::mutex lock;
    std::map<std::wstring, VS_FIXEDFILEINFO> entries;
};

// Built on first use, so the table exists whichever caller comes first.
Table& TheTable() {
    static Table table;
    return table;
}

COMPAT_FORK_GUARD(std::mutex, TableLock, &TheTable().lock);

// Keeps what follows the last slash of either kind, so "C:\\app\\x.dll" and "/opt/x.dll" share one
// entry. Letter case is kept and counts in lookups.
std::wstring FileNameOf(const wchar_t* path) {
    std::wstring name = path ? path : L"";
    size_t slash = name.find_last_of(L"/\\");
    return slash == std::wstring::npos ? name : name.substr(slash + 1);
}

// Copies the entry out under the lock, so the result outlives a later removal; a miss leaves *info
// alone.
bool Find(LPCWSTR fileName, VS_FIXEDFILEINFO* info) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.entries.find(FileNameOf(fileName));
    if (it == t.entries.end()) return false;
    *info = it->second;
    return true;
}

}  // namespace

extern "C" {

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    if (handle) *handle = 0;
    VS_FIXEDFILEINFO info;
    return Find(fileName, &info) ? sizeof(Block) : 0;
}

// On failure the caller's buffer is not written. The block is assembled locally and copied
// bytewise, so data needs no particular alignment.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data) {
    Block block{kBlockTag, {}};
    if (!data || size < sizeof(Block) || !Find(fileName, &block.info)) return FALSE;
    std::memcpy(data, &block, sizeof(Block));
    return TRUE;
}

// Answers only the root query "\\". The returned pointer lies inside the caller's block and lasts
// only as long as that block does.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (!block || !subBlock || !buffer || std::wcscmp(subBlock, L"\\") != 0) return FALSE;
    DWORD tag;
    std::memcpy(&tag, block, sizeof(tag));
    if (tag != kBlockTag) return FALSE;
    *buffer = const_cast<BYTE*>(static_cast<const BYTE*>(block) + offsetof(Block, info));
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}

// Replaces an existing entry of the same file name. Each DWORD packs two 16-bit parts, high part
// first: versionMS 0x000A0002 means 10.2.
void compat_version_set(LPCWSTR library, DWORD versionMS, DWORD versionLS) {
    VS_FIXEDFILEINFO info{};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = 0x00010000;
    info.dwFileVersionMS = info.dwProductVersionMS = versionMS;
    info.dwFileVersionLS = info.dwProductVersionLS = versionLS;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    t.entries[FileNameOf(library)] = info;
}

void compat_version_remove(LPCWSTR library) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    t.entries.erase(FileNameOf(library));
}

// Blocks already handed out are copies and remain readable afterwards.
void compat_version_clear() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.lock);
    t.entries.clear();
}

}  // extern "C"
