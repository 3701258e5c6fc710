/*
 * Gets the transform library to keep a trace for the run and collects the distinct lines that
 * refuse a frame size. Listen makes sure the settings name a trace folder, then installs a hook
 * that passes each debug text to Hear. Hear filters the texts and stores matches under the mutex
 * that SizeRefusals also takes.
 */
#include "transformtrace.h"

#include <compat_win32.h>
#include <stdlib.h>
#include <windows.h>
#include <winreg.h>

#include <algorithm>
#include <filesystem>

#include "cliptext.h"
#include "platform/stringconv.h"

namespace nebclip {

namespace {

// Where the transform library reads its settings, the current user's before the machine's.
const wchar_t kSettingsKey[] = L"SOFTWARE\\ZRV\\NEBVideoTransform";
const wchar_t kTraceFolderValue[] = L"TraceDirectory";

// Asks only whether the value exists under either root: no data buffer is passed, so an empty
// value counts as named too.
bool SettingsNameATraceFolder() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, kTraceFolderValue, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (named) return true;
    }
    return false;
}

// The context is the TransformTrace that Listen registered; null text is dropped because a wstring
// cannot be built from it.
void HearDebugOutput(const wchar_t* text, void* context) {
    if (text) static_cast<TransformTrace*>(context)->Hear(text);
}

}  // namespace

TransformTrace::~TransformTrace() {
    // The hook holds a raw pointer to this object, so it is taken out before the members are
    // destroyed.
    if (m_listening) compat_set_debug_output_hook(nullptr, nullptr);
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

void TransformTrace::Listen() {
    if (m_listening) return;
    if (!SettingsNameATraceFolder()) {
        const char* temp = getenv("TMPDIR");
        std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/neb-clip-trace-XXXXXX";
        // Without a folder the library keeps no log, and the run simply hears nothing.
        if (mkdtemp(pattern.data())) {
            // mkdtemp has replaced the X characters in place, so the pattern is now the real path.
            m_folder = pattern;
            const neb::neb_wstring folder = neb::neb_from_utf8_to_unicode(neb::neb_string(m_folder.c_str()));
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                nullptr) == ERROR_SUCCESS) {
                // The size is in bytes and includes the terminating null: 20 characters give 21 *
                // sizeof(wchar_t).
                RegSetValueExW(key, kTraceFolderValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                               DWORD((folder.size() + 1) * sizeof(wchar_t)));
                RegCloseKey(key);
            }
        }
    }
    compat_set_debug_output_hook(&HearDebugOutput, this);
    m_listening = true;
}

void TransformTrace::Hear(const std::wstring& text) {
    // "<time> : <scope> : <message>": the time holds no " : ".
    const size_t scopeStart = text.find(L" : ");
    if (scopeStart == std::wstring::npos) return;
    const size_t messageStart = text.find(L" : ", scopeStart + 3);
    if (messageStart == std::wstring::npos) return;
    // Only the first two separators split the text, so a later " : " stays in the message.
    std::wstring message = text.substr(messageStart + 3);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.pop_back();
    const size_t size = message.find(L"frame size ");
    if (size == std::wstring::npos || message.find(L" not supported", size) == std::wstring::npos) return;
    // For example, "10:00 : Scaler : frame size 8x8 not supported: small" is kept as "Scaler:
    // frame size 8x8 not supported: small".
    const std::string refusal = Narrow(text.substr(scopeStart + 3, messageStart - scopeStart - 3)) + ": " + Narrow(message);
    std::lock_guard<std::mutex> lock(m_lock);
    if (std::find(m_refusals.begin(), m_refusals.end(), refusal) == m_refusals.end()) m_refusals.push_back(refusal);
}

std::vector<std::string> TransformTrace::SizeRefusals() const {
    // The copy is made under the lock, so the caller can read it while other threads still add
    // refusals.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_refusals;
}

}  // namespace nebclip
