// The registrar: a small parser for registry scripts that builds a tree of entries first (so a
// script that does not parse changes nothing), then walks it to register or unregister.
#include <objbase.h>
#include <statreg.h>

#include <cwchar>
#include <cwctype>
#include <memory>

namespace ATL {
namespace {

// Decides what unregistration does to a key. NoRemove keeps the key and its values but still
// visits its children; ForceRemove deletes the whole tree without looking at the children.
enum class Flag { Plain, NoRemove, ForceRemove };

// One key of the script with its subkeys nested inside. hasDefault tells "= s ''", which writes an
// empty default value, from a key with no "=" at all, whose default value is left alone.
struct Entry {
    Flag flag = Flag::Plain;
    std::wstring name;
    bool hasDefault = false;
    std::wstring defaultValue;
    std::vector<std::pair<std::wstring, std::wstring>> values;  // "val" lines
    std::vector<Entry> children;
};

// Has no flag or values because a root key is only opened or created, never removed.
struct Root {
    std::wstring name;
    std::vector<Entry> children;
};

bool SameText(const std::wstring& a, const wchar_t* b) {
    // Equal lengths also keep b[i] inside the string in the loop below.
    if (a.size() != std::wcslen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return true;
}

// Splits a script into tokens: "{", "}", "=", quoted strings (kept with a leading quote so that
// they never look like keywords) and names. A '{' that a name character follows starts a name,
// so "{2012DC48-...}" is one token while "{" on its own opens a block.
bool Tokenize(const std::wstring& text, std::vector<std::wstring>* tokens) {
    size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (std::iswspace(c)) {
            ++i;
        } else if (c == L'\'') {
            std::wstring quoted = L"'";
            for (++i;; ++i) {
                // A string with no closing quote fails the whole script.
                if (i >= text.size()) return false;
                if (text[i] == L'\'') {
                    // For 'it''s' the token is "'it's": the inner ++i steps over the first quote
                    // of the pair and the loop's ++i over the second.
                    if (i + 1 < text.size() && text[i + 1] == L'\'') {
                        quoted += L'\'';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                quoted += text[i];
            }
            tokens->push_back(quoted);
        } else if (c == L'=' || c == L'}' ||
                   (c == L'{' && (i + 1 >= text.size() || std::iswspace(text[i + 1]) || text[i + 1] == L'}'))) {
            // A '{' comes here only before a blank, a '}' or the end of the text, so "{}" is two
            // tokens and makes an empty block.
            tokens->push_back(std::wstring(1, c));
            ++i;
        } else {
            // A braced name ends at its closing brace; any other at a blank or a sign.
            const size_t start = i;
            if (c == L'{') {
                while (i < text.size() && text[i] != L'}' && !std::iswspace(text[i])) ++i;
                // The closing brace belongs to the name; a name cut short by a blank goes without
                // it.
                if (i < text.size() && text[i] == L'}') ++i;
            } else {
                // The first character is known to be neither a blank nor a sign here, so at least
                // one is taken and the outer loop moves on.
                while (i < text.size() && !std::iswspace(text[i]) && text[i] != L'=' && text[i] != L'\'' &&
                       text[i] != L'{' && text[i] != L'}') {
                    ++i;
                }
            }
            tokens->push_back(text.substr(start, i - start));
        }
    }
    return true;
}

// Recursive descent over the tokens, with m_pos marking the next one to read: Script reads the
// roots and Block calls itself for nested keys. After a false result the output may be half
// filled, so the caller has to drop it, as Run does.
class Parser {
public:
    explicit Parser(std::vector<std::wstring> tokens) : m_tokens(std::move(tokens)) {}

    bool Script(std::vector<Root>* roots) {
        while (m_pos < m_tokens.size()) {
            Root root;
            // The null owner makes a "val" line directly below a root an error. The block itself
            // is required here, while for a key it is optional.
            if (!Name(&root.name) || !Block(&root.children, nullptr)) return false;
            roots->push_back(std::move(root));
        }
        return true;
    }

private:
    bool Peek(const wchar_t* token) const { return m_pos < m_tokens.size() && m_tokens[m_pos] == token; }
    bool Take(const wchar_t* token) {
        if (!Peek(token)) return false;
        ++m_pos;
        return true;
    }
    // A key or value name, plain or quoted.
    bool Name(std::wstring* name) {
        if (m_pos >= m_tokens.size()) return false;
        const std::wstring& token = m_tokens[m_pos];
        // Whole tokens are compared, so a quoted '{' still passes as a name, being stored with its
        // leading quote.
        if (token == L"{" || token == L"}" || token == L"=") return false;
        *name = token[0] == L'\'' ? token.substr(1) : token;
        ++m_pos;
        // The quoted name '' is refused, so a "val" line cannot reach the default value, whose
        // name is empty; only "= s" sets that.
        return !name->empty();
    }
    // "= s 'text'"
    bool StringValue(std::wstring* value) {
        // Take has already moved past "=", so the type and the text must both still be there. The
        // text has to be quoted: "= s Free" fails.
        if (!Take(L"=") || m_pos + 1 >= m_tokens.size() || !SameText(m_tokens[m_pos], L"s")) return false;
        const std::wstring& text = m_tokens[m_pos + 1];
        if (text.empty() || text[0] != L'\'') return false;
        *value = text.substr(1);
        m_pos += 2;
        return true;
    }
    // "{ entries }"; an owner takes "val" lines too.
    bool Block(std::vector<Entry>* entries, Entry* owner) {
        if (!Take(L"{")) return false;
        while (!Take(L"}")) {
            // Tokens that run out before the closing brace are an error; the check also guards the
            // reads of m_tokens[m_pos] below.
            if (m_pos >= m_tokens.size()) return false;
            // Keywords are tested before names and match unquoted tokens only, so a key that is
            // really called val or NoRemove must be quoted in the script.
            if (SameText(m_tokens[m_pos], L"val")) {
                if (!owner) return false;  // a value belongs to a key
                ++m_pos;
                std::pair<std::wstring, std::wstring> value;
                if (!Name(&value.first) || !StringValue(&value.second)) return false;
                owner->values.push_back(std::move(value));
                continue;
            }
            Entry entry;
            if (SameText(m_tokens[m_pos], L"NoRemove")) {
                entry.flag = Flag::NoRemove;
                ++m_pos;
            } else if (SameText(m_tokens[m_pos], L"ForceRemove")) {
                entry.flag = Flag::ForceRemove;
                ++m_pos;
            }
            if (!Name(&entry.name)) return false;
            // The default value must come before the block. A key with neither is valid and is
            // simply created.
            if (Peek(L"=")) {
                if (!StringValue(&entry.defaultValue)) return false;
                entry.hasDefault = true;
            }
            // The nested block stores its "val" lines in entry through this pointer, so entry may
            // be moved into the list only afterwards.
            if (Peek(L"{") && !Block(&entry.children, &entry)) return false;
            entries->push_back(std::move(entry));
        }
        return true;
    }

    std::vector<std::wstring> m_tokens;
    size_t m_pos = 0;
};

// A Win32 code is wrapped into an HRESULT: ERROR_ACCESS_DENIED (5) becomes 0x80070005.
HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

// The size is in bytes with the terminator counted: "Free" is stored as 5 x sizeof(wchar_t). An
// empty name sets the key's default value.
LSTATUS SetString(HKEY key, const std::wstring& name, const std::wstring& text) {
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          DWORD((text.size() + 1) * sizeof(wchar_t)));
}

// Opens (create: creates) the classes key of the machine or the user; *opened is the key to close.
LSTATUS OpenRoot(const std::wstring& name, bool perUser, bool create, HKEY* opened) {
    HKEY base;
    // An empty path stands for base itself, so HKCU and HKLM use the same call below as HKCR.
    const wchar_t* path = L"";
    if (SameText(name, L"HKCR") || SameText(name, L"HKEY_CLASSES_ROOT")) {
        // perUser redirects HKCR only; a script that names HKLM goes to the machine either way.
        base = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        path = L"Software\\Classes";
    } else if (SameText(name, L"HKCU") || SameText(name, L"HKEY_CURRENT_USER")) {
        base = HKEY_CURRENT_USER;
    } else if (SameText(name, L"HKLM") || SameText(name, L"HKEY_LOCAL_MACHINE")) {
        base = HKEY_LOCAL_MACHINE;
    } else {
        // Serves as the mark for an unknown root name, which Run reports as DISP_E_EXCEPTION.
        return ERROR_INVALID_PARAMETER;
    }
    // Unregistration must not create the key, so that a missing one shows up as
    // ERROR_FILE_NOT_FOUND.
    return create ? RegCreateKeyExW(base, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, opened, nullptr)
                  : RegOpenKeyExW(base, path, 0, KEY_ALL_ACCESS, opened);
}

LSTATUS Register(HKEY parent, const Entry& entry) {
    if (entry.flag == Flag::ForceRemove) {
        // Subkeys and values of an earlier registration go first, so none that the script no
        // longer lists survive. On a first registration there is nothing to delete, which is fine.
        const LSTATUS status = RegDeleteTreeW(parent, entry.name.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    }
    HKEY key = nullptr;
    // An existing key is opened instead, so Plain and NoRemove keys keep the values the script
    // does not mention.
    LSTATUS status = RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    if (entry.hasDefault) status = SetString(key, L"", entry.defaultValue);
    // A failure ends both loops through their conditions, so the key is still closed below; what
    // was already written stays.
    for (size_t i = 0; status == ERROR_SUCCESS && i < entry.values.size(); ++i) {
        status = SetString(key, entry.values[i].first, entry.values[i].second);
    }
    for (size_t i = 0; status == ERROR_SUCCESS && i < entry.children.size(); ++i) {
        status = Register(key, entry.children[i]);
    }
    RegCloseKey(key);
    return status;
}

// Removes what the entry registered; what is not there is no failure.
LSTATUS Unregister(HKEY parent, const Entry& entry) {
    if (entry.flag == Flag::ForceRemove) {
        const LSTATUS status = RegDeleteTreeW(parent, entry.name.c_str());
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(parent, entry.name.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    // Children go first: this key can count as empty only once its subkeys are gone.
    for (size_t i = 0; status == ERROR_SUCCESS && i < entry.children.size(); ++i) {
        status = Unregister(key, entry.children[i]);
    }
    // Starting from 1 means that a key whose counts were not read is never taken for empty.
    DWORD subKeys = 1, values = 1;
    if (status == ERROR_SUCCESS && entry.flag == Flag::Plain) {
        // The results are ignored on purpose: a value already gone is no failure, and one that
        // could not be deleted still shows in the count and keeps the key.
        if (entry.hasDefault) RegDeleteValueW(key, L"");
        for (const auto& value : entry.values) RegDeleteValueW(key, value.first.c_str());
        status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                  nullptr, nullptr, nullptr);
    }
    RegCloseKey(key);
    // A plain key is removed only when nothing of someone else's is left in it.
    if (status == ERROR_SUCCESS && entry.flag == Flag::Plain && subKeys == 0 && values == 0) {
        status = RegDeleteKeyW(parent, entry.name.c_str());
    }
    return status;
}

// The task-memory text is copied and freed here, so callers own nothing; a failed conversion gives
// an empty string.
std::wstring GuidText(REFGUID guid) {
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(guid, &text))) return std::wstring();
    std::wstring result = text;
    CoTaskMemFree(text);
    return result;
}

std::wstring TypeLibVersionKey(const _ATL_TYPELIB_INFO& library) {
    wchar_t version[32];
    // Both numbers are hexadecimal: major 1, minor 10 gives "1.a". Registration and unregistration
    // both take the path from here, so they agree on the key.
    std::swprintf(version, 32, L"%x.%x", unsigned(library.major), unsigned(library.minor));
    return L"TypeLib\\" + GuidText(library.libid) + L"\\" + version;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
    // An empty key could never be used, since Run reads "%%" as a percent sign.
    if (!key || !item || !*key) return E_INVALIDARG;
    for (auto& replacement : m_replacements) {
        // Adding "module" after "MODULE" keeps one entry, with the later text.
        if (SameText(replacement.first, key)) {
            replacement.second = item;
            return S_OK;
        }
    }
    m_replacements.emplace_back(key, item);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CRegObject::ClearReplacements() {
    // Runs leave the replacements in place, so one set serves several scripts until this call.
    m_replacements.clear();
    return S_OK;
}

HRESULT CRegObject::StringRegister(LPCOLESTR script) { return Run(script, true); }
HRESULT CRegObject::StringUnregister(LPCOLESTR script) { return Run(script, false); }

// Expands the replacements, parses the result into a tree, then walks the roots in script order.
// The first two stages touch only local data, so a failure there leaves the registry as it was.
// reg chooses between Register and Unregister.
HRESULT CRegObject::Run(LPCOLESTR script, bool reg) {
    if (!script) return E_INVALIDARG;
    // Replacements first, over the whole text.
    std::wstring text;
    for (const wchar_t* p = script; *p; ++p) {
        if (*p != L'%') {
            text += *p;
            continue;
        }
        const wchar_t* end = std::wcschr(p + 1, L'%');
        if (!end) return DISP_E_EXCEPTION;
        const std::wstring name(p + 1, end);
        // For "%MODULE%" the name is MODULE and p now stands on the closing sign, which the loop's
        // ++p steps over.
        p = end;
        if (name.empty()) {
            text += L'%';
            continue;
        }
        bool found = false;
        for (const auto& replacement : m_replacements) {
            if (SameText(replacement.first, name.c_str())) {
                // Inserted text is not expanded again, so a percent sign in it stays literal.
                text += replacement.second;
                found = true;
                break;
            }
        }
        if (!found) return DISP_E_EXCEPTION;
    }
    std::vector<std::wstring> tokens;
    std::vector<Root> roots;
    if (!Tokenize(text, &tokens) || !Parser(std::move(tokens)).Script(&roots)) return DISP_E_EXCEPTION;
    for (const Root& root : roots) {
        HKEY key = nullptr;
        LSTATUS status = OpenRoot(root.name, m_perUser, reg, &key);
        if (status == ERROR_INVALID_PARAMETER) return DISP_E_EXCEPTION;
        // Below a root that does not exist nothing can be registered, so the next root is tried.
        if (!reg && status == ERROR_FILE_NOT_FOUND) continue;
        if (status != ERROR_SUCCESS) return FromStatus(status);
        for (size_t i = 0; status == ERROR_SUCCESS && i < root.children.size(); ++i) {
            status = reg ? Register(key, root.children[i]) : Unregister(key, root.children[i]);
        }
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return FromStatus(status);
    }
    return S_OK;
}

HRESULT AtlRegisterTypeLibrary(const _ATL_TYPELIB_INFO& library, LPCOLESTR modulePath, bool perUser) {
    if (!library.name || !modulePath) return E_INVALIDARG;
    HKEY root = nullptr;
    LSTATUS status = OpenRoot(L"HKCR", perUser, true, &root);
    if (status != ERROR_SUCCESS) return FromStatus(status);
    const std::wstring versionKey = TypeLibVersionKey(library);
    wchar_t lcid[16];
    // Hexadecimal without leading zeros: 1033 becomes "409".
    std::swprintf(lcid, 16, L"%x", unsigned(library.lcid));
    const std::pair<std::wstring, std::wstring> keys[] = {
        {versionKey, library.name},
        {versionKey + L"\\FLAGS", L"0"},
        {versionKey + L"\\" + lcid + L"\\file", modulePath},
    };
    // RegCreateKeyExW also creates the missing keys along a path, so "TypeLib" and the library's
    // key need no entries of their own.
    for (const auto& entry : keys) {
        HKEY key = nullptr;
        status = RegCreateKeyExW(root, entry.first.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) break;
        status = SetString(key, L"", entry.second);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) break;
    }
    RegCloseKey(root);
    return FromStatus(status);
}

HRESULT AtlUnRegisterTypeLibrary(const _ATL_TYPELIB_INFO& library, bool perUser) {
    HKEY root = nullptr;
    LSTATUS status = OpenRoot(L"HKCR", perUser, false, &root);
    if (status == ERROR_FILE_NOT_FOUND) return S_OK;
    if (status != ERROR_SUCCESS) return FromStatus(status);
    // Takes the version with everything below it, including entries for other languages;
    // library.lcid plays no part here.
    status = RegDeleteTreeW(root, TypeLibVersionKey(library).c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    // The library's key and "TypeLib" go when this was the last thing in them; a key that still
    // holds something answers ERROR_ACCESS_DENIED and stays.
    const std::wstring libraryKey = L"TypeLib\\" + GuidText(library.libid);
    // The order matters: "TypeLib" can be empty only after the library's key is gone.
    for (const std::wstring& key : {libraryKey, std::wstring(L"TypeLib")}) {
        if (status != ERROR_SUCCESS) break;
        DWORD subKeys = 1, values = 1;
        HKEY opened = nullptr;
        // A key that cannot be opened is passed over without turning the result into a failure, so
        // unregistering twice succeeds.
        if (RegOpenKeyExW(root, key.c_str(), 0, KEY_ALL_ACCESS, &opened) != ERROR_SUCCESS) continue;
        RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr);
        RegCloseKey(opened);
        if (subKeys == 0 && values == 0) status = RegDeleteKeyW(root, key.c_str());
    }
    RegCloseKey(root);
    return FromStatus(status);
}

}  // namespace ATL
