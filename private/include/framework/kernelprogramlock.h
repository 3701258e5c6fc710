#pragma once
// What names a kernel program across processes: the hash under which the program cache keeps
// its device binary, and the name of the machine-wide mutex under which it is built and its
// device binary read.
//
// The OpenCL runtime keeps a kernel cache on disk, one entry per program, and it is not safe for
// two processes that unpack, compile or read the same entry at once: one of them may find a file
// missing that the other is writing again. Every process that builds a program therefore holds
// the program's mutex meanwhile; the others wait for it and then find the entry complete.
//
// The program's hash depends only on what the program is built from, as the runtime keys its
// cache entry: its bytes (the kernel container, the source text or program file as read, or the
// device's binary of a program registered with one binary per device) and its build options;
// never on the name or path it was registered under. So every process, and every tool that fills
// the runtime's cache, names the same program alike, and a rebuild from a binary the runtime made
// takes the name of the bytes that binary was built from, since the runtime unpacks it into their
// entry.
//
// The mutex guards one entry, so it is named by the program's hash and by the cache folder the
// entry lies in: processes whose runtimes keep their caches in different folders share no entry,
// and one that finds the program in its own cache never waits for another that compiles it into
// another. The folder is named as resolved (symbolic links, "." and "..", repeated and trailing
// slashes), so that two spellings of one folder are one mutex. Different programs, or one program
// in different folders, have different names and build in parallel; two whose names meet only
// wait for each other.
//
// Header-only, with nothing but the standard library and POSIX, so that a tool built apart from
// the framework names programs exactly as the framework does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace neb {

// The details of what follows.
namespace kernelprogramlock {

// 64-bit FNV-1a.
constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kPrime = 0x100000001B3ull;

inline uint64_t Add(uint64_t hash, const void* data, size_t size) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= kPrime;
    }
    return hash;
}

// Appends the value in 16 hexadecimal digits.
inline void AppendHex(std::wstring& text, uint64_t value) {
    wchar_t digits[17] = {};
    for (int i = 15; i >= 0; --i, value >>= 4) digits[i] = L"0123456789ABCDEF"[value & 0xF];
    text += digits;
}

// The path's names between slashes, "." and empty ones left out.
inline std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        if (!name.empty() && name != ".") names.push_back(name);
        start = end + 1;
    }
    return names;
}

// The path the system resolves `path` to, or false when some part of it does not exist (or
// cannot be searched).
inline bool RealPath(const std::string& path, std::string* resolved) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return false;
    *resolved = real;
    std::free(real);
    return true;
}

// The folder above an absolute path without symbolic links, "." or "..": its last name taken off.
inline void TakeLastName(std::string& folder) {
    const size_t slash = folder.rfind('/');
    folder.erase(slash == 0 || slash == std::string::npos ? 1 : slash);
}

}  // namespace kernelprogramlock

// The program's bytes, then its build options.
inline uint64_t KernelProgramHash(const void* bytes, size_t size, const char* options, size_t optionsSize) {
    return kernelprogramlock::Add(kernelprogramlock::Add(kernelprogramlock::kOffsetBasis, bytes, size), options,
                                  optionsSize);
}

// The folder `path` names, as one absolute path without symbolic links, ".", ".." or empty
// names, walked name by name as the system walks it (relative to the working folder when `path` is
// relative): a name that exists is resolved by the system, symbolic links included, so ".." after
// it leaves the folder a link points at; one that does not exist yet is appended as it is, and
// ".." takes it off again. So a trailing slash, "a/./b", "a/x/../b", a symbolic link to the folder
// and a relative path all give what the folder's own path gives, whether it exists yet or not.
inline std::string ResolvedFolder(const std::string& path) {
    std::string folder = "/";
    if ((path.empty() || path[0] != '/') && !kernelprogramlock::RealPath(".", &folder)) folder = ".";
    for (const std::string& name : kernelprogramlock::SplitPath(path)) {
        if (name == "..") {
            kernelprogramlock::TakeLastName(folder);
            continue;
        }
        const std::string next = folder + (folder.back() == '/' ? "" : "/") + name;
        if (!kernelprogramlock::RealPath(next, &folder)) folder = next;
    }
    return folder;
}

// The folder of the OpenCL runtime's kernel cache, as this process's environment names it now
// (unresolved). PoCL 3.1 reads it once, when the platform starts, and keeps its entries in:
// - POCL_CACHE_DIR, whenever it is set (set empty, it aborts the process as it starts);
// - else, when XDG_CACHE_HOME is set and not empty, "pocl/kcache" below it;
// - else, when HOME is set (even empty), ".cache/pocl/kcache" below it;
// - else /tmp/pocl/kcache.
// (The tests check it by where a runtime started in each environment makes its folder and leaves
// its first file.) A relative value is taken relative to the working folder, as the runtime takes
// it. Every process and tool of the kit names its build mutexes by this folder, read at each
// build; a process that changes those variables once the runtime has started names a folder the
// runtime does not use.
inline std::string RuntimeKernelCacheFolder() {
    if (const char* folder = std::getenv("POCL_CACHE_DIR")) return folder;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] != '\0') return std::string(cache) + "/pocl/kcache";
    if (const char* home = std::getenv("HOME")) return std::string(home) + "/.cache/pocl/kcache";
    return "/tmp/pocl/kcache";
}

// The name of the build mutex of the program of that hash in the runtime's kernel cache in
// cacheFolder (as spelled; it is resolved here): "NEBKernelProgram-", the program's hash, '-'
// and the FNV-1a hash of the resolved folder, each in 16 hexadecimal digits. It stays short
// however long the folder's path is, as a lock file's name must.
inline std::wstring KernelProgramLockName(uint64_t programHash, const std::string& cacheFolder) {
    const std::string folder = ResolvedFolder(cacheFolder);
    std::wstring name = L"NEBKernelProgram-";
    kernelprogramlock::AppendHex(name, programHash);
    name += L'-';
    kernelprogramlock::AppendHex(name, kernelprogramlock::Add(kernelprogramlock::kOffsetBasis, folder.data(),
                                                              folder.size()));
    return name;
}

}  // namespace neb
