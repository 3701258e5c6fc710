// The registry stand-in: two in-memory trees of keys with typed values. Opened keys are small
// numbers in a table (never addresses), so a stale or foreign handle is refused, not followed.
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat_registry.h"

namespace {

struct Value {
    DWORD type = REG_DWORD;
    std::vector<BYTE> data;
};

// Children and values are keyed by their case-folded names.
struct Key {
    std::map<std::wstring, std::shared_ptr<Key>> children;
    std::map<std::wstring, Value> values;
};

struct Registry {
    std::mutex lock;  // guards everything below and every Key reachable from it
    std::shared_ptr<Key> machine = std::make_shared<Key>();
    std::shared_ptr<Key> user = std::make_shared<Key>();
    std::map<uintptr_t, std::shared_ptr<Key>> open;
    uintptr_t nextHandle = 0x1000;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

std::wstring Fold(const wchar_t* name) {
    std::wstring folded = name ? name : L"";
    for (wchar_t& c : folded) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return folded;
}

// Splits a '\'-separated path into folded names; empty parts (leading, doubled or trailing
// separators) are skipped.
std::vector<std::wstring> SplitPath(const wchar_t* path) {
    std::vector<std::wstring> parts;
    std::wstring folded = Fold(path);
    size_t start = 0;
    while (start <= folded.size()) {
        size_t end = folded.find(L'\\', start);
        if (end == std::wstring::npos) end = folded.size();
        if (end > start) parts.push_back(folded.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::shared_ptr<Key> Root(Registry& r, HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return r.machine;
    if (key == HKEY_CURRENT_USER) return r.user;
    return nullptr;
}

// Caller holds r.lock.
std::shared_ptr<Key> Resolve(Registry& r, HKEY key) {
    if (std::shared_ptr<Key> root = Root(r, key)) return root;
    auto it = r.open.find(reinterpret_cast<uintptr_t>(key));
    return it == r.open.end() ? nullptr : it->second;
}

void ClearTree(Key& key) {
    for (auto& child : key.children) ClearTree(*child.second);
    key.children.clear();
    key.values.clear();
}

LSTATUS SetValue(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const void* data, size_t size) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> key = Root(r, root);
    if (!key) return ERROR_INVALID_HANDLE;
    for (const std::wstring& part : SplitPath(keyPath)) {
        std::shared_ptr<Key>& child = key->children[part];
        if (!child) child = std::make_shared<Key>();
        key = child;
    }
    Value& value = key->values[Fold(valueName)];
    value.type = type;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    value.data.assign(bytes, bytes + size);
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    for (const std::wstring& part : SplitPath(subKey)) {
        auto it = node->children.find(part);
        if (it == node->children.end()) return ERROR_FILE_NOT_FOUND;
        node = it->second;
    }
    uintptr_t handle = r.nextHandle;
    r.nextHandle += 4;
    r.open[handle] = node;
    *result = reinterpret_cast<HKEY>(handle);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    auto it = node->values.find(Fold(valueName));
    if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
    const Value& value = it->second;
    if (type) *type = value.type;
    if (!dataSize) return ERROR_SUCCESS;
    const DWORD size = static_cast<DWORD>(value.data.size());
    const DWORD capacity = *dataSize;
    *dataSize = size;
    if (!data) return ERROR_SUCCESS;
    if (capacity < size) return ERROR_MORE_DATA;
    if (size) std::memcpy(data, value.data.data(), size);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.open.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS compat_registry_set_dword(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, DWORD value) {
    return SetValue(root, keyPath, valueName, REG_DWORD, &value, sizeof(value));
}

LSTATUS compat_registry_set_string(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, LPCWSTR text) {
    if (!text) return ERROR_INVALID_PARAMETER;
    return SetValue(root, keyPath, valueName, REG_SZ, text, (std::wcslen(text) + 1) * sizeof(wchar_t));
}

void compat_registry_clear() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    ClearTree(*r.machine);
    ClearTree(*r.user);
}

}  // extern "C"
