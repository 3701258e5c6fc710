// The registry stand-in: two in-memory trees of keys with typed values. Opened keys are small
// numbers in a table (never addresses), so a stale or foreign handle is refused, not followed.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat_fork.h"
#include "compat_registry.h"
#include "compat_win32_text.h"

namespace {

// Keeps the registry in memory and serves the Reg* calls and the compat_registry_* helpers from
// it. Entry points go through Ready, which loads the startup file once, then take the registry's
// one lock, turn the handle into a key and work on that key's maps. Ready has to come before that
// lock, because the load takes it too and the mutex is not recursive. LoadFile parses text and
// stores each value through SetValue; Snapshot writes the two trees out as text. Keys are shared
// between their parent and the table of opened handles.
struct Value {
    DWORD type = REG_DWORD;
    // The bytes just as they were handed in; a string has its terminator here only if the writer
    // counted it in the size.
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
    // Each entry shares ownership of its key, so a key removed from the tree lives on until its
    // last handle is closed.
    std::map<uintptr_t, std::shared_ptr<Key>> open;
    // Grows by 4 for each open (0x1000, 0x1004, ...) and is not wound back on close, so a closed
    // number does not come to mean another key.
    uintptr_t nextHandle = 0x1000;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

COMPAT_FORK_GUARD(std::mutex, RegistryLock, &TheRegistry().lock);

// Declared early because Ready calls it, while its body needs SetValue and the parsing helpers
// below.
LSTATUS LoadFile(const char* path);

// Held through the first use's load, which takes the registry's lock under it: guarded after
// it, so that a fork takes this one first. (A once-flag that a thread of the parent was setting
// at the fork would stay set in the child for good.)
std::mutex g_loadLock;
std::atomic<bool> g_loaded{false};  // set under g_loadLock
COMPAT_FORK_GUARD(std::mutex, LoadLock, &g_loadLock);

// The registry after its first-use load from the file NEB_REGISTRY_FILE names.
Registry& Ready() {
    // The acquire pairs with the release store below: a thread that sees true also sees everything
    // the load wrote, without taking g_loadLock.
    if (!g_loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_loadLock);
        if (!g_loaded.load(std::memory_order_relaxed)) {
            if (const char* path = std::getenv("NEB_REGISTRY_FILE")) {
                // LoadFile must reach the registry through TheRegistry, not Ready, since this
                // thread already holds g_loadLock. Values read before a bad line stay in place.
                if (*path && LoadFile(path) != ERROR_SUCCESS) {
                    OutputDebugStringW(L"compat registry: the registry file named by NEB_REGISTRY_FILE was not read in full\n");
                }
            }
            // Set even when the load failed, so the file is tried only once, and set last, so that
            // other first users wait at the lock until the load is over.
            g_loaded.store(true, std::memory_order_release);
        }
    }
    return TheRegistry();
}

// Only A to Z are folded; other letters must match exactly. Null becomes the empty name, so a null
// and an empty value name reach the same value.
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
    // For "\A\\B\" the parts are "a" and "b". The last pass starts at the end of the text, finds
    // an empty part and skips it. A null or empty path gives no parts, which most callers take as
    // the key itself.
    while (start <= folded.size()) {
        size_t end = folded.find(L'\\', start);
        if (end == std::wstring::npos) end = folded.size();
        if (end > start) parts.push_back(folded.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Null for anything but the two predefined roots, which lets Resolve go on to the handle table and
// SetValue refuse the call.
std::shared_ptr<Key> Root(Registry& r, HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return r.machine;
    if (key == HKEY_CURRENT_USER) return r.user;
    return nullptr;
}

// Caller holds r.lock.
std::shared_ptr<Key> Resolve(Registry& r, HKEY key) {
    // The roots are matched first because they have no entry in the table: they work without being
    // opened.
    if (std::shared_ptr<Key> root = Root(r, key)) return root;
    auto it = r.open.find(reinterpret_cast<uintptr_t>(key));
    return it == r.open.end() ? nullptr : it->second;
}

// Caller holds the registry's lock. Descendants are emptied one by one, not just dropped, because
// an open handle can keep one alive; such a handle then sees an empty key. The key passed in stays
// where it is.
void ClearTree(Key& key) {
    for (auto& child : key.children) ClearTree(*child.second);
    key.children.clear();
    key.values.clear();
}

// Takes the lock itself, so the caller must not hold it. Only the two roots are accepted, not
// opened handles. Missing keys on the path are created, an empty path writes to the root itself,
// and an existing value is replaced together with its type.
LSTATUS SetValue(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const void* data, size_t size) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> key = Root(r, root);
    if (!key) return ERROR_INVALID_HANDLE;
    for (const std::wstring& part : SplitPath(keyPath)) {
        // A missing part is inserted as a null pointer and must be filled at once: Snapshot and
        // ClearTree follow each child without a check.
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

// Caller holds r.lock. Walks the parts of path below node; null when one is missing.
std::shared_ptr<Key> Walk(std::shared_ptr<Key> node, const std::vector<std::wstring>& parts, size_t count) {
    // Count lets a caller stop short of the full path; with 0 the result is node itself.
    for (size_t i = 0; node && i < count; ++i) {
        auto it = node->children.find(parts[i]);
        node = it == node->children.end() ? nullptr : it->second;
    }
    return node;
}

// Caller holds r.lock. A handle for node in the table of opened keys.
HKEY OpenHandle(Registry& r, std::shared_ptr<Key> node) {
    // Opening the same key twice gives two handles, and each needs its own close.
    const uintptr_t handle = r.nextHandle;
    r.nextHandle += 4;
    r.open[handle] = std::move(node);
    return reinterpret_cast<HKEY>(handle);
}

// Removes the last part of subKey below key; `onlyLeaf` keeps a key that has subkeys.
LSTATUS DeleteKey(HKEY key, LPCWSTR subKey, bool onlyLeaf) {
    const std::vector<std::wstring> parts = SplitPath(subKey);
    // An empty path would mean the key itself, and a key holds no link to the parent it would have
    // to be removed from.
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    // Stops one part early, since removal is an erase from the parent's map: for "a\b\c" it walks
    // to b and erases "c" there.
    std::shared_ptr<Key> parent = Walk(node, parts, parts.size() - 1);
    if (!parent) return ERROR_FILE_NOT_FOUND;
    auto it = parent->children.find(parts.back());
    if (it == parent->children.end()) return ERROR_FILE_NOT_FOUND;
    // Values do not count here: a key with values but no subkeys is still removed.
    if (onlyLeaf && !it->second->children.empty()) return ERROR_ACCESS_DENIED;
    // Handles still open on the removed keys keep them alive, detached, as on Windows.
    parent->children.erase(it);
    return ERROR_SUCCESS;
}

std::string Utf8(const std::wstring& text) { return compat_utf8_from_wide(text.c_str()); }

// The quoted form of the registry file, with \ and \" escaped.
std::string QuoteText(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        // The path C:\x is written as "C:\\x", which Quoted turns back into a single backslash.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Picks the readable form only when the data fits the type, and otherwise falls through to hex,
// which can show any bytes. A REG_DWORD of 10 gives dword:0000000a, but one holding just the bytes
// 01 02 gives hex(4):01,02.
std::string ValueText(const Value& value) {
    char buffer[32];
    if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
        DWORD number;
        std::memcpy(&number, value.data.data(), sizeof(number));
        std::snprintf(buffer, sizeof(buffer), "dword:%08x", unsigned(number));
        return buffer;
    }
    if (value.type == REG_QWORD && value.data.size() == sizeof(ULONGLONG)) {
        ULONGLONG number;
        std::memcpy(&number, value.data.data(), sizeof(number));
        std::snprintf(buffer, sizeof(buffer), "qword:%016llx", static_cast<unsigned long long>(number));
        return buffer;
    }
    // The length must be a whole number of characters, and not zero, because back() below needs
    // one to look at.
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && value.data.size() % sizeof(wchar_t) == 0 &&
        !value.data.empty()) {
        std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
        // Quoted form is only for text with a single null, at its end. Text with no terminator or
        // with a null inside goes out as hex, so the difference stays visible and Utf8, which
        // stops at the first null, cuts nothing off.
        if (text.back() == L'\0' && text.find(L'\0') == text.size() - 1) {
            text.pop_back();
            return (value.type == REG_EXPAND_SZ ? "expand:" : "") + QuoteText(Utf8(text));
        }
    }
    // The type number is in hex as well: REG_BINARY with the bytes 01 ff gives hex(3):01,ff, and
    // with no data just hex(3):.
    std::snprintf(buffer, sizeof(buffer), "hex(%x):", unsigned(value.type));
    std::string text = buffer;
    for (size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(buffer, sizeof(buffer), i ? ",%02x" : "%02x", unsigned(value.data[i]));
        text += buffer;
    }
    return text;
}

// Caller holds r.lock. The key's line, its values, then its subkeys, all in sorted order.
void Snapshot(const Key& key, const std::string& path, std::string* text) {
    *text += "[" + path + "]\n";
    // Map order makes equal contents give equal text whatever order they were written in. Names
    // appear in their folded form, as the original case is not stored.
    for (const auto& value : key.values) {
        *text += QuoteText(Utf8(value.first)) + "=" + ValueText(value.second) + "\n";
    }
    for (const auto& child : key.children) Snapshot(*child.second, path + "\\" + Utf8(child.first), text);
}

// Reads a quoted text at p (the opening quote) up to its closing quote; false when unclosed.
bool Quoted(const std::string& line, size_t* p, std::string* text) {
    if (*p >= line.size() || line[*p] != '"') return false;
    text->clear();
    // A backslash escapes only a quote or another backslash; before any other character it is kept
    // as it stands.
    for (size_t i = *p + 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
            *text += line[++i];
        } else if (line[i] == '"') {
            *p = i + 1;
            // The position now lies just past the closing quote, so the caller can check what
            // follows. On failure it is left unchanged, though text may be partly filled.
            return true;
        } else {
            *text += line[i];
        }
    }
    return false;
}

// Takes 1 to maxDigits digits in either case, with no prefix, sign or spaces: "1f" gives 31.
// Callers pass at most 16, so the shifts lose no bits of the 64.
bool Hex(const std::string& digits, size_t maxDigits, ULONGLONG* value) {
    if (digits.empty() || digits.size() > maxDigits) return false;
    *value = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        *value = (*value << 4) | ULONGLONG(d);
    }
    return true;
}

// Applies the file line by line on top of what is already there and stops at the first bad line,
// keeping the values set before it. A heading only selects a key; the key is created once a value
// is set under it. SetValue locks per value, so the caller must not hold the lock.
LSTATUS LoadFile(const char* path) {
    std::ifstream file(path ? path : "", std::ios::binary);
    if (!path || !file) return ERROR_FILE_NOT_FOUND;
    HKEY root = nullptr;
    std::wstring keyPath;
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        // Comment marks count only at the start of a line; after a value they make the line
        // invalid.
        if (start == std::string::npos || line[start] == ';' || line[start] == '#') continue;
        line = line.substr(start);
        if (line.front() == '[') {
            // A lone "[" fails here too, so the substr below has both brackets to strip.
            if (line.back() != ']') return ERROR_INVALID_DATA;
            const std::wstring name = compat_wide_from_utf8(line.substr(1, line.size() - 2).c_str());
            const size_t cut = name.find(L'\\');
            // Without a separator cut is npos and this takes the whole name, so
            // [HKEY_CURRENT_USER] selects the root itself. Root names must match in case; the rest
            // of the path is folded later by SetValue.
            const std::wstring rootName = name.substr(0, cut);
            keyPath = cut == std::wstring::npos ? L"" : name.substr(cut + 1);
            root = rootName == L"HKEY_CURRENT_USER" ? HKEY_CURRENT_USER
                   : rootName == L"HKEY_LOCAL_MACHINE" ? HKEY_LOCAL_MACHINE : nullptr;
            if (!root) return ERROR_INVALID_DATA;
            continue;
        }
        size_t p = 0;
        std::string name;
        // A value line before the first heading is refused, and "=" must follow the name directly.
        // For "Volume"=dword:0000000a, p ends at 8 and the rest parses to 10.
        if (!root || !Quoted(line, &p, &name) || p >= line.size() || line[p] != '=') return ERROR_INVALID_DATA;
        const std::string value = line.substr(p + 1);
        const std::wstring wideName = compat_wide_from_utf8(name.c_str());
        ULONGLONG number = 0;
        std::string text;
        size_t q = 0;
        LSTATUS status;
        if (value.compare(0, 6, "dword:") == 0 && Hex(value.substr(6), 8, &number)) {
            const DWORD dword = DWORD(number);
            status = SetValue(root, keyPath.c_str(), wideName.c_str(), REG_DWORD, &dword, sizeof(dword));
        } else if (value.compare(0, 6, "qword:") == 0 && Hex(value.substr(6), 16, &number)) {
            status = SetValue(root, keyPath.c_str(), wideName.c_str(), REG_QWORD, &number, sizeof(number));
        } else if (Quoted(value, &q, &text) && q == value.size()) {
            // The size passed below counts the terminator, which ValueText needs in order to write
            // the value back in quoted form.
            const std::wstring wide = compat_wide_from_utf8(text.c_str());
            status = SetValue(root, keyPath.c_str(), wideName.c_str(), REG_SZ, wide.c_str(),
                              (wide.size() + 1) * sizeof(wchar_t));
        } else if (value.compare(0, 7, "expand:") == 0 && (q = 7, Quoted(value, &q, &text)) && q == value.size()) {
            const std::wstring wide = compat_wide_from_utf8(text.c_str());
            status = SetValue(root, keyPath.c_str(), wideName.c_str(), REG_EXPAND_SZ, wide.c_str(),
                              (wide.size() + 1) * sizeof(wchar_t));
        } else {
            return ERROR_INVALID_DATA;
        }
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

// Never creates a key. A null or empty subKey gives a further handle to the same key. The options
// and access rights are ignored, and *result stays null on failure.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Registry& r = Ready();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    for (const std::wstring& part : SplitPath(subKey)) {
        auto it = node->children.find(part);
        if (it == node->children.end()) return ERROR_FILE_NOT_FOUND;
        node = it->second;
    }
    *result = OpenHandle(r, node);
    return ERROR_SUCCESS;
}

// Opens the path and creates whatever is missing. The class, options, access rights and security
// attributes are ignored.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
    if (!result || reserved) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Registry& r = Ready();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    DWORD outcome = REG_OPENED_EXISTING_KEY;
    for (const std::wstring& part : SplitPath(subKey)) {
        std::shared_ptr<Key>& child = node->children[part];
        if (!child) {
            child = std::make_shared<Key>();
            // One new key on the path is enough: with A present and B missing, "A\B" reports a
            // created key.
            outcome = REG_CREATED_NEW_KEY;
        }
        node = child;
    }
    if (disposition) *disposition = outcome;
    *result = OpenHandle(r, node);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    // Null data is allowed with size 0 and stores an empty value.
    if (reserved || (!data && size)) return ERROR_INVALID_PARAMETER;
    Registry& r = Ready();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    Value& value = node->values[Fold(valueName)];
    value.type = type;
    value.data.assign(data, data + size);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    Registry& r = Ready();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    return node->values.erase(Fold(valueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// With a subKey, that key goes along with all below it; without one, the key stays and only its
// contents are cleared.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
    // Called for the load alone, since DeleteKey and TheRegistry do not trigger it.
    Ready();
    if (!SplitPath(subKey).empty()) return DeleteKey(key, subKey, false);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    ClearTree(*node);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    Ready();
    return DeleteKey(key, subKey, true);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                         LPDWORD maxValueLength, LPDWORD securityDescriptorSize, void* lastWriteTime) {
    // Only the two counts are supplied. A request for anything else is refused, so no caller reads
    // an output that was not filled in.
    if (keyClass || classSize || reserved || maxSubKeyLength || maxClassLength || maxValueNameLength ||
        maxValueLength || securityDescriptorSize || lastWriteTime) {
        return ERROR_INVALID_PARAMETER;
    }
    Registry& r = Ready();
    std::lock_guard<std::mutex> lock(r.lock);
    std::shared_ptr<Key> node = Resolve(r, key);
    if (!node) return ERROR_INVALID_HANDLE;
    if (subKeys) *subKeys = static_cast<DWORD>(node->children.size());
    if (values) *values = static_cast<DWORD>(node->values.size());
    return ERROR_SUCCESS;
}

// Null data with a dataSize asks for the size alone. With a 4-byte value and room for 2, *dataSize
// becomes 4, the buffer is left untouched and ERROR_MORE_DATA comes back; the type is set in that
// case too.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
    if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    Registry& r = Ready();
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
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(data, value.data.data(), size);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    // The roots have no table entry to erase, so closing them succeeds and changes nothing.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    Registry& r = Ready();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.open.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS compat_registry_set_dword(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, DWORD value) {
    // Loading first keeps the startup file from overwriting this value later; the other setters do
    // the same.
    Ready();
    return SetValue(root, keyPath, valueName, REG_DWORD, &value, sizeof(value));
}

LSTATUS compat_registry_set_string(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, LPCWSTR text) {
    if (!text) return ERROR_INVALID_PARAMETER;
    Ready();
    // The terminator is stored too: "ab" takes three characters.
    return SetValue(root, keyPath, valueName, REG_SZ, text, (std::wcslen(text) + 1) * sizeof(wchar_t));
}

LSTATUS compat_registry_set_expand_string(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, LPCWSTR text) {
    if (!text) return ERROR_INVALID_PARAMETER;
    Ready();
    return SetValue(root, keyPath, valueName, REG_EXPAND_SZ, text, (std::wcslen(text) + 1) * sizeof(wchar_t));
}

LSTATUS compat_registry_set_qword(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, ULONGLONG value) {
    Ready();
    return SetValue(root, keyPath, valueName, REG_QWORD, &value, sizeof(value));
}

LSTATUS compat_registry_set_value(HKEY root, LPCWSTR keyPath, LPCWSTR valueName, DWORD type, const void* data,
                                  DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    Ready();
    return SetValue(root, keyPath, valueName, type, data, size);
}

LSTATUS compat_registry_load_file(const char* path) {
    // The startup file goes in first, so where both files set a value, this one wins.
    Ready();
    return LoadFile(path);
}

// Open handles stay in the table: those on the roots still work, while those on keys below now
// refer to empty, detached keys.
void compat_registry_clear() {
    Registry& r = Ready();
    std::lock_guard<std::mutex> lock(r.lock);
    ClearTree(*r.machine);
    ClearTree(*r.user);
}

}  // extern "C"

std::string compat_registry_snapshot() {
    Registry& r = Ready();
    // Held for both trees, so the text shows one moment of the registry.
    std::lock_guard<std::mutex> lock(r.lock);
    std::string text;
    Snapshot(*r.machine, "HKEY_LOCAL_MACHINE", &text);
    Snapshot(*r.user, "HKEY_CURRENT_USER", &text);
    return text;
}
