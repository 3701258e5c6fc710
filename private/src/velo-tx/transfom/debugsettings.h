#pragma once
// Diagnostic settings of the transform library, read from the registry once per process, and
// the functions that turn Media Foundation values into trace text.
//
// Registry key "SOFTWARE\ZRV\NEBVideoTransform", first under HKEY_CURRENT_USER, then under
// HKEY_LOCAL_MACHINE (the current user's value wins, value by value):
//   "DebugLevel"     REG_DWORD      the trace level; 3 or more switches the media dumps on
//   "RegDumpFlags"   REG_DWORD      kept and offered; nothing depends on it
//   "TraceDirectory" REG_EXPAND_SZ  folder of the log file NEBTransform_YYYY_MM_DD_HH_MM.log
// A value of another type, and a DWORD of 0xFFFFFFFF, count as absent. A folder or log path
// that does not fit its buffer gives no log file: a cut path could name another folder.
// The Store edition reads no registry: every setting keeps its default (level untouched, no log).
#include <mfidl.h>
#include <propidl.h>

#include <cstdint>
#include <string>

class DebugSettings {
public:
    DebugSettings();

    // Reads the registry and applies what it found (trace level, log file). Every call reads
    // afresh; ReadDebugSettings is the once-per-process entry.
    void Read();

    uint32_t GetDebugLevel() const { return m_debugLevel; }
    uint32_t GetRegDumpFlags() const { return m_regDumpFlags; }
    // Ends with a path separator; empty when no log folder was set up.
    std::wstring GetTraceFolder() const { return m_traceFolder; }

private:
    uint32_t m_debugLevel;
    uint32_t m_regDumpFlags;
    std::wstring m_traceFolder;
};

// The process-wide settings. ReadDebugSettings reads them once (at process attach); later
// calls return at once.
void ReadDebugSettings();
uint32_t GetDebugLevel();
uint32_t GetRegDumpFlags();
std::wstring GetTraceFolder();

// The table's name, else the braced upper-case GUID.
std::wstring GetAttributeName(REFGUID key);
std::wstring GetTypeName(REFGUID type);
// The table's name, else "MediaEventType(N)".
std::wstring GetEventName(MediaEventType type);

// One attribute value as trace text (empty for types without a text form).
std::wstring FormatAttributeValue(REFGUID key, const PROPVARIANT& value);

// Writes every item of the store as "    name : value" at the level under the scope, or
// "NULL" for a null store.
void DumpAttributes(int32_t level, const wchar_t* scope, IMFAttributes* attributes);
void DumpMediaType(int32_t level, const wchar_t* scope, IMFMediaType* type);
