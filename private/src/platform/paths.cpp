// The path algebra and the folder functions that take a path apart. The file system is not
// touched here; posix/paths.cpp asks the system for the paths themselves.
#include "platform/paths.h"

#include <cwchar>
#include <utility>

#include "compat_win32_library.h"
#include "path_internal.h"
#include "path_split.h"
#include "platform/stringconv.h"

namespace {

using neb::neb_vector;
using neb::neb_wstring;

// The path buffers hold MAX_PATH characters with the terminating NUL.
constexpr size_t kMaxPathLength = MAX_PATH - 1;

// A bounded copy of a path in native form; false when it is longer than a path buffer holds,
// because a cut path names another file.
bool CopyNativePath(const wchar_t* path, neb_wstring& out) {
    size_t length = 0;
    while (length <= kMaxPathLength && path[length]) ++length;
    if (length > kMaxPathLength) return false;
    out.assign(path, length);
    neb_path_fix_os_slashes(&out[0]);
    return true;
}

bool WriteResult(const neb_wstring& result, wchar_t* out) {
    if (result.size() > kMaxPathLength) return false;
    std::wmemcpy(out, result.c_str(), result.size() + 1);
    return true;
}

// The texts between the separators of a '/' path, empty ones included.
neb_vector<neb_wstring> RawComponents(const neb_wstring& path) {
    neb_vector<neb_wstring> components;
    size_t start = 0;
    for (;;) {
        size_t end = path.find(L'/', start);
        if (end == neb_wstring::npos) break;
        components.emplace_back(path, start, end - start);
        start = end + 1;
    }
    components.emplace_back(path, start, neb_wstring::npos);
    return components;
}

// The components of a '/' path without empty ones (doubled separators). An absolute path starts
// with the component "/", its root, so that two absolute paths share it.
neb_vector<neb_wstring> SplitComponents(const neb_wstring& path) {
    neb_vector<neb_wstring> components;
    if (!path.empty() && path[0] == L'/') components.emplace_back(L"/");
    for (neb_wstring& component : RawComponents(path)) {
        if (!component.empty()) components.push_back(std::move(component));
    }
    return components;
}

// Cuts path at its last separator and gives what followed it; without a separator the whole
// path is the name and the path becomes empty.
neb_wstring CutLastComponent(neb_wstring& path) {
    size_t separator = path.rfind(L'/');
    if (separator == neb_wstring::npos) {
        neb_wstring name;
        name.swap(path);
        return name;
    }
    neb_wstring name = path.substr(separator + 1);
    path.erase(separator == 0 ? 1 : separator);  // a file in the root keeps the root
    return name;
}

neb_wstring WithoutTrailingSeparator(neb_wstring folder) {
    if (!folder.empty() && neb::path::IsSeparator(folder.back())) folder.pop_back();
    return folder;
}

neb_wstring FolderOf(const neb_wstring& path) {
    neb_wstring directory, name, extension;
    neb::path::SplitPath(path.data(), path.size(), directory, name, extension);
    return WithoutTrailingSeparator(directory);
}

}  // namespace

bool neb_path_is_relative(const wchar_t* path) {
    return !path || !path[0] || !neb::path::IsSeparator(path[0]);
}

bool neb_path_canonicalize(wchar_t* out, const wchar_t* path) {
    if (!out || !path) return false;
    neb_wstring copy;
    if (!CopyNativePath(path, copy)) return false;
    const bool absolute = !copy.empty() && copy[0] == L'/';
    neb_vector<neb_wstring> kept;
    bool endsAsFolder = false;
    for (const neb_wstring& component : RawComponents(copy)) {
        endsAsFolder = component.empty() || component == L".";
        if (endsAsFolder) continue;
        if (component != L"..") {
            kept.push_back(component);
        } else if (!kept.empty() && kept.back() != L"..") {
            kept.pop_back();
        } else if (!absolute) {
            // Nothing left to go up from: a relative path keeps the step, the root has no parent.
            kept.push_back(component);
        }
    }
    neb_wstring result = absolute ? L"/" : L"";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += L'/';
        result += kept[i];
    }
    if (kept.empty()) {
        if (!absolute) result = L".";
    } else if (endsAsFolder) {
        result += L'/';
    }
    return WriteResult(result, out);
}

bool neb_path_relative_path_to(wchar_t* out, const wchar_t* from, uint32_t fromAttributes, const wchar_t* to,
                               uint32_t toAttributes) {
    if (!out || !from || !to) return false;
    neb_wstring fromPath(from);
    neb_wstring toPath(to);
    if (fromAttributes == 0) CutLastComponent(fromPath);
    neb_wstring fileName;
    if (toAttributes == 0) fileName = CutLastComponent(toPath);
    const neb_vector<neb_wstring> fromComponents = SplitComponents(fromPath);
    const neb_vector<neb_wstring> toComponents = SplitComponents(toPath);
    size_t common = 0;
    while (common < fromComponents.size() && common < toComponents.size() &&
           fromComponents[common] == toComponents[common]) {
        ++common;
    }
    if (common == 0) return false;
    neb_wstring result;
    for (size_t i = common; i < fromComponents.size(); ++i) result += L"../";
    if (result.empty()) result = L"./";
    for (size_t i = common; i < toComponents.size(); ++i) result += toComponents[i] + L'/';
    result += fileName;
    return WriteResult(result, out);
}

NEB_EXTERN_C_BEGIN

void neb_path_fix_os_slashes(wchar_t* path) {
    if (!path) return;
    for (; *path; ++path) {
        if (*path == L'\\') *path = L'/';
    }
}

bool neb_path_is_absolute(const wchar_t* path) { return !neb_path_is_relative(path); }

bool neb_get_canonic_path(const wchar_t* path, wchar_t* canonicPath) {
    return neb_path_canonicalize(canonicPath, path);
}

bool neb_get_relative_path_to(const wchar_t* fromFolder, const wchar_t* toFile, wchar_t* relativePath) {
    if (!fromFolder || !toFile || !relativePath) return false;
    neb_wstring from, to;
    if (!CopyNativePath(fromFolder, from) || !CopyNativePath(toFile, to)) return false;
    return neb_path_relative_path_to(relativePath, from.c_str(), 0x10, to.c_str(), 0);
}

NEB_EXTERN_C_END

namespace neb {

neb_wstring NEB_STDCALL neb_get_current_folder() { return FolderOf(neb_get_current_path()); }

neb_wstring NEB_STDCALL neb_get_process_folder() { return FolderOf(neb_get_process_path()); }

neb_wstring neb_get_library_file_name(const neb_wstring& name) {
    // One mapping for the whole process: the loader stand-in's.
    const std::wstring file = compat_library_file_name(std::wstring(name.data(), name.size()));
    return neb_wstring(file.data(), file.size());
}

}  // namespace neb
