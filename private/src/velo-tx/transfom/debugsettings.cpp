/*
 * Reads trace settings from the registry once and turns Media Foundation attributes, types and
 * events into text for the trace. ReadDebugSettings fills one shared settings object, and the
 * getters hand out its values, so they give the defaults until it has run. The dump functions walk
 * an attribute store and pass each key and value through the name lookups and the value formatter,
 * which work without the settings having been read. GUIDs and events missing from the name tables
 * are still printed, in their raw form.
 */
#include "debugsettings.h"

#include <objbase.h>
#include <windows.h>

#include <atomic>

#include "mfnames.h"
#ifndef NEB_BUILD_STORE
#include "platform/filepathparser.h"
#include "platform/files.h"
#endif
#include "platform/stringconv.h"
#include "platform/trace.h"
#include "platform/wideformat.h"

namespace {

// Buffer size in characters (wchar_t is 4 bytes here, so sizes are never counted in bytes).
constexpr size_t kValueChars = 256;

DebugSettings g_settings;
// Set only after Read has returned, so a caller that finds it true also finds the fields filled
// in.
std::atomic<bool> g_settingsRead{false};

#ifndef NEB_BUILD_STORE
const wchar_t kSettingsKey[] = L"SOFTWARE\\ZRV\\NEBVideoTransform";
// Marks a setting not found yet. A stored value of 0xFFFFFFFF therefore counts as absent.
constexpr DWORD kNotRead = 0xFFFFFFFFu;
constexpr size_t kFolderChars = 2048;
constexpr size_t kLogPathChars = 260;

// A REG_DWORD value; anything else leaves *value as it was.
void ReadDword(HKEY key, const wchar_t* name, DWORD* value) {
    DWORD type = 0;
    DWORD data = kNotRead;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(data)) {
        *value = data;
    }
}

// A non-empty REG_EXPAND_SZ "TraceDirectory" with its variables expanded; false when absent,
// of another type, or too long for its buffer before or after the expansion.
bool ReadTraceDirectory(HKEY key, std::wstring* folder) {
    wchar_t text[kFolderChars];
    DWORD type = 0;
    // One character is held back because the registry does not promise a terminated string.
    DWORD size = DWORD((kFolderChars - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(key, L"TraceDirectory", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_EXPAND_SZ || size == 0) {
        return false;
    }
    // The size comes back in bytes, so it is divided to give an index. The largest accepted size
    // gives index 2047, the last element of the array.
    text[size / sizeof(wchar_t)] = L'\0';
    wchar_t expanded[kFolderChars];
    // The returned count includes the terminator: 2048 still fits the buffer, while a larger count
    // means the text was not fully expanded.
    const DWORD needed = ExpandEnvironmentStringsW(text, expanded, DWORD(kFolderChars));
    if (needed == 0 || needed > kFolderChars) return false;
    *folder = expanded;
    return true;
}
#endif  // NEB_BUILD_STORE

// The string from StringFromCLSID belongs to the caller, so it is copied and then freed. Freeing
// null does nothing, which lets the failure path share the same exit and return an empty string.
std::wstring GuidText(REFGUID guid) {
    LPOLESTR text = nullptr;
    std::wstring result;
    if (SUCCEEDED(StringFromCLSID(guid, &text)) && text) result = text;
    CoTaskMemFree(text);
    return result;
}

// Keys whose 64-bit value packs two 32-bit numbers, which would mean little printed as one
// integer.
bool IsRatioKey(REFGUID key) {
    return key == MF_MT_FRAME_SIZE || key == MF_MT_FRAME_RATE || key == MF_MT_PIXEL_ASPECT_RATIO ||
           key == MF_MT_FRAME_RATE_RANGE_MIN || key == MF_MT_FRAME_RATE_RANGE_MAX;
}

std::wstring Printed(const wchar_t* format, ...) {
    wchar_t buffer[kValueChars];
    va_list args;
    va_start(args, format);
    const int length = neb_vswprintf(buffer, kValueChars, format, args);
    va_end(args);
    // A negative length alone does not discard the text: whatever was written to the buffer is
    // returned, and only a failure that left it empty gives an empty string.
    return length < 0 && buffer[0] == L'\0' ? std::wstring() : std::wstring(buffer);
}

// A creation or modification time: the first 8 bytes as a file time, in local time.
std::wstring FileTimeText(const CAUB& blob) {
    // The caller must have checked that the blob holds at least 8 bytes, as FormatAttributeValue
    // does. The bytes are copied because a blob need not be aligned for a FILETIME.
    FILETIME utc;
    std::memcpy(&utc, blob.pElems, sizeof(utc));
    FILETIME local;
    SYSTEMTIME fields;
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields)) return std::wstring();
    return Printed(L"%d/%d/%d %d:%d:%d", fields.wMonth, fields.wDay, fields.wYear, fields.wHour, fields.wMinute,
                   fields.wSecond);
}

// Two hex digits per byte with single spaces between: bytes 10 and 255 give "0a ff". An empty blob
// gives an empty string.
std::wstring HexText(const CAUB& blob) {
    std::wstring text;
    for (ULONG i = 0; i < blob.cElems; ++i) {
        if (i) text += L' ';
        text += Printed(L"%2.2x", blob.pElems[i]);
    }
    return text;
}

}  // namespace

DebugSettings::DebugSettings() : m_debugLevel(0), m_regDumpFlags(0) {}

// Values found in neither registry root leave the matching fields as they were.
void DebugSettings::Read() {
#ifdef NEB_BUILD_STORE
    // A Store application reads no registry: the trace keeps its level and writes no log file.
#else
    DWORD debugLevel = kNotRead;
    DWORD regDumpFlags = kNotRead;
    std::wstring folder;
    bool haveFolder = false;
    // The user's key comes first and the machine's only fills gaps. Each value falls back by
    // itself, so a level from the user can be combined with a folder from the machine.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, kSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
        if (debugLevel == kNotRead) ReadDword(key, L"DebugLevel", &debugLevel);
        if (regDumpFlags == kNotRead) ReadDword(key, L"RegDumpFlags", &regDumpFlags);
        if (!haveFolder) haveFolder = ReadTraceDirectory(key, &folder);
        RegCloseKey(key);
    }
    if (debugLevel != kNotRead) {
        m_debugLevel = debugLevel;
        nebTraceSetLevel(int32_t(debugLevel));
    }
    if (regDumpFlags != kNotRead) m_regDumpFlags = regDumpFlags;
    // Level and dump flags are already applied here, so they work without a trace folder.
    if (!haveFolder) return;

    const std::wstring path = folder + L"/NEBTransform.log";
    const neb::NEBFilePathParser parser(path.c_str());
    const neb::neb_wstring directory = parser.GetDirectory();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t logPath[kLogPathChars];
    // The local time to the minute goes into the name: 5 March 2024, 14:07 gives the suffix
    // _2024_03_05_14_07. Runs within the same minute share a name.
    if (neb_swprintf(logPath, kLogPathChars, L"%s%s_%04d_%02d_%02d_%02d_%02d.%s", directory.c_str(),
                     parser.GetName().c_str(), now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                     parser.GetExtension().c_str()) < 0) {
        return;  // the path does not fit: no log file rather than a cut one
    }
    // The directory is made before the trace is pointed at a file inside it.
    neb::neb_make_dir(directory);
    nebTraceSetFilePath(logPath, false);
    m_traceFolder.assign(directory.begin(), directory.end());
#endif  // NEB_BUILD_STORE
}

void ReadDebugSettings() {
    // Once the flag is set, later registry changes have no effect on this process.
    if (g_settingsRead.load()) return;
    g_settings.Read();
    g_settingsRead = true;
}

uint32_t GetDebugLevel() { return g_settings.GetDebugLevel(); }
uint32_t GetRegDumpFlags() { return g_settings.GetRegDumpFlags(); }
std::wstring GetTraceFolder() { return g_settings.GetTraceFolder(); }

// A linear search in which the first match wins; an unknown key comes back as its GUID text.
std::wstring GetAttributeName(REFGUID key) {
    for (size_t i = 0; i < kAttributeNameCount; ++i) {
        if (kAttributeNames[i].guid == key) return kAttributeNames[i].name;
    }
    return GuidText(key);
}

std::wstring GetTypeName(REFGUID type) {
    for (size_t i = 0; i < kTypeNameCount; ++i) {
        if (kTypeNames[i].guid == type) return kTypeNames[i].name;
    }
    return GuidText(type);
}

std::wstring GetEventName(MediaEventType type) {
    for (size_t i = 0; i < kEventNameCount; ++i) {
        if (kEventNames[i].type == type) return kEventNames[i].name;
    }
    // An event without a table entry keeps its number, for example "MediaEventType(9999)".
    return Printed(L"MediaEventType(%d)", int(type));
}

std::wstring FormatAttributeValue(REFGUID key, const PROPVARIANT& value) {
    switch (value.vt) {
        case VT_I1: return Printed(L"%d", int(value.cVal));
        case VT_UI1: return Printed(L"%d", int(value.bVal));
        case VT_I2: return Printed(L"%d", int(value.iVal));
        case VT_UI2: return Printed(L"%d", int(value.uiVal));
        case VT_I4: return Printed(L"%d", int(value.lVal));
        case VT_UI4: return Printed(L"%d", int(value.ulVal));
        case VT_INT: return Printed(L"%d", value.intVal);
        case VT_UINT: return Printed(L"%d", int(value.uintVal));
        case VT_R4: return Printed(L"%f", double(value.fltVal));
        case VT_R8: return Printed(L"%f", value.dblVal);
        // Only -1, the value of VARIANT_TRUE, prints as True.
        case VT_BOOL: return value.boolVal == VARIANT_BOOL(-1) ? L"True" : L"False";
        case VT_UNKNOWN: return value.punkVal ? L"IUnknown" : L"nullptr IUnknown";
        case VT_UI8:
            if (IsRatioKey(key)) {
                // The high half is printed first. A frame size of 1920 x 1080 is stored as
                // 0x0000078000000438 and gives "N: 1920  D: 1080".
                return Printed(L"N: %d  D: %d", int(value.uhVal.QuadPart >> 32), int(uint32_t(value.uhVal.QuadPart)));
            }
            return Printed(L"%I64u", value.uhVal.QuadPart);
        case VT_LPSTR: {
            // The converted temporary lives until the end of this statement, long enough for its
            // characters to be copied into `wide`.
            const std::wstring wide = value.pszVal ? neb::neb_from_multibyte_to_unicode(value.pszVal).c_str() : L"";
            return Printed(L"%s", wide.c_str());
        }
        case VT_LPWSTR: return Printed(L"%s", value.pwszVal ? value.pwszVal : L"");
        case VT_CLSID: return value.puuid ? GetTypeName(*value.puuid) : GuidText(GUID_NULL);
        case VT_VECTOR | VT_UI1:
            if (!value.caub.pElems) return std::wstring();
            // A time blob shorter than a file time has none to show: its bytes are written.
            if ((key == MF_PD_LAST_MODIFIED_TIME || key == MF_PD_ASF_FILEPROPERTIES_CREATION_TIME) &&
                value.caub.cElems >= sizeof(FILETIME)) {
                return FileTimeText(value.caub);
            }
            return HexText(value.caub);
        // The attribute still gets its line in the dump, with nothing after the colon.
        default: return std::wstring();
    }
}

void DumpAttributes(int32_t level, const wchar_t* scope, IMFAttributes* attributes) {
    if (!attributes) {
        nebTrace(level, scope, L"NULL");
        return;
    }
    UINT32 count = 0;
    if (FAILED(attributes->GetCount(&count))) return;
    for (UINT32 i = 0; i < count; ++i) {
        GUID key{};
        PROPVARIANT value;
        // Initialised on every pass so that PropVariantClear below is valid even when
        // GetItemByIndex fails.
        PropVariantInit(&value);
        if (SUCCEEDED(attributes->GetItemByIndex(i, &key, &value))) {
            nebTrace(level, scope, L"    %s : %s", GetAttributeName(key).c_str(), FormatAttributeValue(key, value).c_str());
        }
        // Frees the strings, blobs and interface references the value holds; it must come after
        // the trace call that reads them.
        PropVariantClear(&value);
    }
}

// A media type is itself an attribute store, so the same walk serves it, null included.
void DumpMediaType(int32_t level, const wchar_t* scope, IMFMediaType* type) { DumpAttributes(level, scope, type); }
