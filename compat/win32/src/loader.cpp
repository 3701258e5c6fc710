// The library loader over the dynamic loader: load counts per module, DllMain at the first load
// and the last free, and the test hooks (refusals, hidden entry points, the call log).
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compat_fork.h"
#include "compat_loader.h"
#include "compat_win32_library.h"
#include "compat_win32_text.h"

namespace {

struct Module {
    std::wstring name;  // as its first LoadLibraryW named it
    size_t loads = 0;
    PDLLMAIN dllMain = nullptr;  // null: none, or hidden when the library was loaded
};

struct Loader {
    // Held by every load and free and through DllMain; recursive so that DllMain may load and
    // free other libraries on its own thread. DllMain may take any lock of the libraries that
    // need this one, so no fork handler can take this one in the order code takes it: a forked
    // child makes it anew instead (a library whose DllMain a thread of the parent was in is, in
    // the child, as far as that DllMain got, as the dynamic loader's own state is).
    compat_fork::RecursiveMutex lock;
    // Calls into the dynamic loader under way (dlopen runs the library's static constructors,
    // which may load others); changed under `lock`.
    std::atomic<unsigned> dynamicLoaderCalls{0};
    // In a forked child: a thread of the parent was inside the dynamic loader at the fork, which
    // left its state half changed (it asserts on the next load), so nothing is loaded or unloaded
    // here any more.
    bool dynamicLoaderTorn = false;
    // Guards everything below; held only while they are read or changed, never across a call
    // out, so that a fork waits for it.
    std::mutex state;
    std::map<void*, Module> modules;  // by dynamic-loader handle
    std::set<std::wstring> refused;   // keys of LibraryKey
    std::set<std::pair<std::wstring, std::string>> hidden;
    std::vector<compat_loader_entry> log;
};

Loader& TheLoader() {
    static Loader* loader = new Loader;  // never destroyed: libraries may be freed at exit
    return *loader;
}

COMPAT_FORK_GUARD(std::mutex, LoaderState, &TheLoader().state);
void RenewInChild() {
    Loader& l = TheLoader();
    if (!l.lock.Holds()) {
        if (l.dynamicLoaderCalls.load() > 0) l.dynamicLoaderTorn = true;
        l.dynamicLoaderCalls = 0;
    }
    l.lock.Renew();
}
const compat_fork::Handlers g_loaderLockRenewed(nullptr, nullptr, &RenewInChild);

// What identifies a library to the test hooks: its mapped file name without folder, folded.
std::wstring LibraryKey(const std::wstring& name) {
    std::wstring file = compat_library_file_name(name);
    const size_t separator = file.find_last_of(L"/\\");
    if (separator != std::wstring::npos) file.erase(0, separator + 1);
    for (wchar_t& c : file) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return file;
}

// The dynamic loader's file name: mapped, '/' separators, UTF-8.
std::string NativeFileName(const std::wstring& name) {
    std::wstring file = compat_library_file_name(name);
    for (wchar_t& c : file) {
        if (c == L'\\') c = L'/';
    }
    return compat_utf8_from_wide(file.c_str());
}

void Trace(const std::string& text) {
    std::wstring wide(text.begin(), text.end());  // dynamic-loader messages: bytes as the "C" code page
    wide += L"\n";
    OutputDebugStringW(wide.c_str());
}

// Caller holds l.state.
void Log(Loader& l, compat_loader_entry::Call call, const std::wstring& library, HMODULE module, bool succeeded,
         const char* procedure = nullptr) {
    l.log.push_back(compat_loader_entry{call, library, procedure ? procedure : "", module, succeeded});
}

// A symbol that the library itself defines; dlsym alone would also find its dependencies' ones.
void* OwnSymbol(void* handle, const char* name) {
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) return nullptr;
    link_map* library = nullptr;
    link_map* owner = nullptr;
    Dl_info info;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &library) != 0 ||
        dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != library) {
        return nullptr;
    }
    return symbol;
}

// The folder of the stand-ins' own libraries, with a trailing '/'; empty when unknown.
const std::string& OwnFolder() {
    static const std::string folder = [] {
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname) return std::string();
        std::string path = info.dli_fname;
        const size_t separator = path.rfind('/');
        return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
    }();
    return folder;
}

// A bare file name is looked for in the stand-ins' library folder first, as Windows looks in the
// application's folder first. The dynamic loader would search the calling object's RUNPATH
// itself, but under AddressSanitizer the caller it sees is the sanitizer's interceptor, which has
// none, so the folder is named here explicitly.
void* OpenLibrary(const std::string& file) {
    if (file.find('/') == std::string::npos && !OwnFolder().empty()) {
        const std::string local = OwnFolder() + file;
        if (access(local.c_str(), F_OK) == 0) return dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// The dynamic loader's own calls, counted for a forked child. Caller holds l.lock.
void* OpenCounted(Loader& l, const std::string& file) {
    ++l.dynamicLoaderCalls;
    void* handle = OpenLibrary(file);
    --l.dynamicLoaderCalls;
    return handle;
}

void CloseCounted(Loader& l, void* handle) {
    ++l.dynamicLoaderCalls;
    dlclose(handle);
    --l.dynamicLoaderCalls;
}

// Caller holds l.state.
bool IsHidden(const Loader& l, const std::wstring& library, const char* procedure) {
    return l.hidden.count({LibraryKey(library), procedure}) != 0;
}

// Loads one more time a library that is loaded already, or for the first time with its process
// attach; `api` names the entry point in trace lines. Caller holds l.lock.
HMODULE Load(Loader& l, const std::wstring& name, const char* api) {
    {
        std::lock_guard<std::mutex> state(l.state);
        if (l.refused.count(LibraryKey(name))) {
            Log(l, compat_loader_entry::LOAD, name, nullptr, false);
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    const std::string file = NativeFileName(name);
    if (l.dynamicLoaderTorn) {
        Trace(std::string(api) + ": cannot load " + file +
              ": this process was forked while another thread was loading or freeing a library");
        std::lock_guard<std::mutex> state(l.state);
        Log(l, compat_loader_entry::LOAD, name, nullptr, false);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* handle = OpenCounted(l, file);
    if (!handle) {
        const char* why = dlerror();
        Trace(std::string(api) + ": cannot load " + file + ": " + (why ? why : "unknown error"));
        std::lock_guard<std::mutex> state(l.state);
        Log(l, compat_loader_entry::LOAD, name, nullptr, false);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    HMODULE module = static_cast<HMODULE>(handle);
    PDLLMAIN dllMain = nullptr;
    {
        std::lock_guard<std::mutex> state(l.state);
        auto found = l.modules.find(handle);
        if (found != l.modules.end()) {
            ++found->second.loads;  // the dynamic loader counts this load too; FreeLibrary balances it
            Log(l, compat_loader_entry::LOAD, name, module, true);
            return module;
        }
        Module& entry = l.modules[handle];
        entry.name = name;
        entry.loads = 1;
        if (!IsHidden(l, name, "DllMain")) entry.dllMain = reinterpret_cast<PDLLMAIN>(OwnSymbol(handle, "DllMain"));
        Log(l, compat_loader_entry::LOAD, name, module, true);
        dllMain = entry.dllMain;
    }
    if (!dllMain) return module;
    // The module is listed before DllMain runs, so that DllMain may load it again.
    const bool attached = dllMain(module, DLL_PROCESS_ATTACH, nullptr) != FALSE;
    {
        std::lock_guard<std::mutex> state(l.state);
        Log(l, compat_loader_entry::PROCESS_ATTACH, name, module, attached);
        if (!attached) l.modules.erase(handle);
    }
    if (attached) return module;
    Trace(std::string(api) + ": the process attach of " + file + " failed");
    CloseCounted(l, handle);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
}

}  // namespace

extern "C" {

HMODULE LoadLibraryW(LPCWSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Loader& l = TheLoader();
    std::lock_guard<compat_fork::RecursiveMutex> lock(l.lock);
    return Load(l, fileName, "LoadLibraryW");
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The narrow code page is UTF-8 here, so the name reaches the same mapping as a wide one.
    const std::wstring name = compat_wide_from_utf8(fileName);
    Loader& l = TheLoader();
    std::lock_guard<compat_fork::RecursiveMutex> lock(l.lock);
    return Load(l, name, "LoadLibraryA");
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    Loader& l = TheLoader();
    std::lock_guard<compat_fork::RecursiveMutex> lock(l.lock);
    std::lock_guard<std::mutex> state(l.state);
    auto found = l.modules.find(module);
    if (found == l.modules.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!procName) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A name below 0x10000 is no pointer but an ordinal.
    const uintptr_t ordinal = reinterpret_cast<uintptr_t>(procName);
    const std::string name = ordinal < 0x10000 ? "ordinal_" + std::to_string(ordinal) : std::string(procName);
    void* symbol = IsHidden(l, found->second.name, name.c_str()) ? nullptr : OwnSymbol(module, name.c_str());
    Log(l, compat_loader_entry::GET_PROC_ADDRESS, found->second.name, module, symbol != nullptr, name.c_str());
    if (!symbol) SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    Loader& l = TheLoader();
    std::lock_guard<compat_fork::RecursiveMutex> lock(l.lock);
    std::wstring name;
    bool last = false;
    PDLLMAIN dllMain = nullptr;
    {
        std::lock_guard<std::mutex> state(l.state);
        auto found = l.modules.find(module);
        if (found == l.modules.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        name = found->second.name;
        Log(l, compat_loader_entry::FREE, name, module, true);
        last = --found->second.loads == 0;
        dllMain = found->second.dllMain;
    }
    if (last) {
        // Listed until DllMain is done, so that it can still find its own entry points.
        if (dllMain) {
            const bool answer = dllMain(module, DLL_PROCESS_DETACH, nullptr) != FALSE;
            std::lock_guard<std::mutex> state(l.state);
            Log(l, compat_loader_entry::PROCESS_DETACH, name, module, answer);
        }
        std::lock_guard<std::mutex> state(l.state);
        l.modules.erase(module);
    }
    // A forked child whose dynamic loader was left half way keeps the library mapped.
    if (!l.dynamicLoaderTorn) CloseCounted(l, module);
    return TRUE;
}

}  // extern "C"

std::vector<compat_loader_entry> compat_loader_log() {
    Loader& l = TheLoader();
    std::lock_guard<std::mutex> state(l.state);
    return l.log;
}

void compat_loader_clear_log() {
    Loader& l = TheLoader();
    std::lock_guard<std::mutex> state(l.state);
    l.log.clear();
}

void compat_loader_refuse(LPCWSTR library, bool refuse) {
    if (!library) return;
    Loader& l = TheLoader();
    std::lock_guard<std::mutex> state(l.state);
    if (refuse) {
        l.refused.insert(LibraryKey(library));
    } else {
        l.refused.erase(LibraryKey(library));
    }
}

void compat_loader_hide_entry(LPCWSTR library, const char* procedure, bool hide) {
    if (!library || !procedure) return;
    Loader& l = TheLoader();
    std::lock_guard<std::mutex> state(l.state);
    if (hide) {
        l.hidden.insert({LibraryKey(library), procedure});
    } else {
        l.hidden.erase({LibraryKey(library), procedure});
    }
}

void compat_loader_reset() {
    Loader& l = TheLoader();
    std::lock_guard<std::mutex> state(l.state);
    l.refused.clear();
    l.hidden.clear();
    l.log.clear();
}
