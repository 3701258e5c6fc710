// The encoder library's trace: the process-wide dispatcher and its three built-in listeners
// (see trace.h, encoder edition).
//
// Locks. The trace's lock is held for the whole dispatch. The file listener has a lock of its
// own for its path and its stream; its Write takes it too, always after the trace's lock, so a
// close or a new path on another thread never meets a write to the stream it closes. Nothing
// traces while holding the listener's lock, which keeps the order one way; a fork takes them in
// that order too.
#include <compat_fork.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stringconv.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "platform/wideformat.h"
#include "trace_common.h"

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// The line every built-in listener writes.
neb::neb_wstring Line(const wchar_t* scope, const wchar_t* message) {
    return neb::trace::TimeStamp(std::time(nullptr)) + L" : " + (scope ? scope : L"") + L" : " + message + L"\r\n";
}

class NEBTraceListenerDebug : public neb::NEBTraceListener {
public:
    void Write(const wchar_t* scope, const wchar_t* message) override {
        OutputDebugStringW(Line(scope, message).c_str());
    }
};

class NEBTraceListenerFile : public neb::NEBTraceListener {
public:
    NEBTraceListenerFile() {
        const neb::neb_wstring process = neb::neb_get_process_path();
        if (!process.empty()) m_path = process + L".log";
    }
    ~NEBTraceListenerFile() override { Close(); }

    void Write(const wchar_t* scope, const wchar_t* message) override {
        neb::NEBLock lock(&m_lock, kInfinite);
        if (!m_file) return;
        const neb::neb_string bytes = neb::neb_from_unicode_to_utf16le(Line(scope, message));
        std::fwrite(bytes.data(), 1, bytes.size(), m_file);
        std::fflush(m_file);
    }

    bool SetPath(const wchar_t* path) {
        neb::NEBLock lock(&m_lock, kInfinite);
        CloseLocked();
        if (path) m_path = path;
        if (m_path.empty()) return false;
        const size_t separator = m_path.find_last_of(L"/\\");
        if (separator != neb::neb_wstring::npos && separator > 0) neb::neb_make_dir(m_path.substr(0, separator));
        m_file = neb_file_open(m_path.c_str(), L"wb");
        if (!m_file) return false;
        std::fwrite("\xFF\xFE", 1, 2, m_file);
        std::fflush(m_file);
        return true;
    }

    int32_t GetPath(wchar_t* buffer, int32_t size) {
        neb::NEBLock lock(&m_lock, kInfinite);
        const int32_t needed = static_cast<int32_t>(m_path.size()) + 1;
        if (buffer && size >= needed) std::wmemcpy(buffer, m_path.c_str(), static_cast<size_t>(needed));
        return needed;
    }

    bool Close() {
        neb::NEBLock lock(&m_lock, kInfinite);
        CloseLocked();
        return true;
    }

    neb::NEBCriticalSection& Lock() { return m_lock; }

private:
    void CloseLocked() {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
    }

    neb::NEBCriticalSection m_lock;  // guards m_path and m_file
    neb::neb_wstring m_path;
    FILE* m_file = nullptr;
};

// The one trace of the process.
class NEBTrace : public neb::trace::TraceState<neb::NEBTraceListener> {
public:
    static NEBTrace& Instance() {
        // Never destroyed: code that runs late at unload may still trace; Unload() lets go of
        // the listeners and the file.
        static NEBTrace* const trace = new NEBTrace;
        return *trace;
    }

    void Write(int32_t level, const wchar_t* scope, const wchar_t* message) {
        if (!message) return;
        neb::NEBLock lock(&m_lock, kInfinite);
        if (!PassesLocked(level, scope)) return;
        // By index: a listener may unregister itself (or others) from its Write.
        for (size_t i = 0; i < m_listeners.size(); ++i) m_listeners[i]->Write(scope, message);
    }

    // At library unload: no listener is called any more, and the log file is closed.
    void Unload() {
        {
            neb::NEBLock lock(&m_lock, kInfinite);
            m_listeners.clear();
            m_facilities.clear();
        }
        m_file.Close();
    }

    NEBTraceListenerFile& File() { return m_file; }
    NEBTraceListenerConsole& Console() { return m_console; }

private:
    NEBTrace() : TraceState(2) {
        Register(&m_debug);
        Register(&m_file);
        Register(&m_console);
    }

    NEBTraceListenerDebug m_debug;
    NEBTraceListenerFile m_file;
    NEBTraceListenerConsole m_console;
};

neb::NEBCriticalSection* TraceLock() { return &NEBTrace::Instance().Lock(); }
neb::NEBCriticalSection* FileListenerLock() { return &NEBTrace::Instance().File().Lock(); }

// Creates the trace when the library loads and lets go of it when it unloads.
struct TraceLifetime {
    TraceLifetime() {
        NEBTrace::Instance();
        compat_fork::Guard<neb::NEBCriticalSection, &FileListenerLock>();
        compat_fork::Guard<neb::NEBCriticalSection, &TraceLock>();
    }
    ~TraceLifetime() { NEBTrace::Instance().Unload(); }
} g_traceLifetime;

void TraceWide(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args) {
    if (!format) return;
    std::wstring message;
    if (!neb_vformat(message, format, args)) message = format;
    NEBTrace::Instance().Write(level, scope, message.c_str());
}

}  // namespace

// ---- the console listener ----------------------------------------------------------------------

void NEBTraceListenerConsole::Write(const wchar_t* scope, const wchar_t* message) {
    if (!m_enabled.load()) return;
    const neb::neb_string bytes = neb::neb_from_unicode_to_multibyte(Line(scope, message));
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

bool NEBTraceListenerConsole::Enable() { return m_enabled.exchange(true); }

bool NEBTraceListenerConsole::Disable() { return m_enabled.exchange(false); }

// ---- the exported functions --------------------------------------------------------------------

void neb::nebTraceV(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args) {
    TraceWide(level, scope, format, args);
}

bool neb::NEBRegisterTraceListener(neb::NEBTraceListener* listener) {
    return NEBTrace::Instance().Register(listener);
}

bool neb::NEBUnregisterTraceListener(neb::NEBTraceListener* listener) {
    return NEBTrace::Instance().Unregister(listener);
}

extern "C" {

void nebTrace(int32_t level, const wchar_t* scope, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    TraceWide(level, scope, format, args);
    va_end(args);
}

void nebTraceVaW(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args) {
    TraceWide(level, scope, format, args);
}

void nebTraceVa(int32_t level, const char* scope, const char* format, va_list args) {
    if (!format) return;
    std::string message;
    if (!neb_vformat(message, format, args)) message = format;
    const neb::neb_wstring wideScope = neb::neb_from_multibyte_to_unicode(neb::neb_string(scope ? scope : ""));
    const neb::neb_wstring wideMessage = neb::neb_from_multibyte_to_unicode(neb::neb_string(message.c_str()));
    NEBTrace::Instance().Write(level, wideScope.c_str(), wideMessage.c_str());
}

void nebTraceBuffer(int32_t level, const wchar_t* scope, const uint8_t* data, int32_t count) {
    NEBTrace::Instance().Write(level, scope, neb::trace::HexDump(data, count).c_str());
}

int32_t nebTraceSetLevel(int32_t level) { return NEBTrace::Instance().SetLevel(level); }

bool nebTraceEnableFacility(const wchar_t* scope) { return NEBTrace::Instance().SetFacility(scope, true); }

bool nebTraceDisableFacility(const wchar_t* scope) { return NEBTrace::Instance().SetFacility(scope, false); }

bool nebTraceSetFilePath(const wchar_t* path) { return NEBTrace::Instance().File().SetPath(path); }

int32_t nebTraceGetFilePath(wchar_t* buffer, int32_t size) { return NEBTrace::Instance().File().GetPath(buffer, size); }

bool nebTraceCloseFile(void) { return NEBTrace::Instance().File().Close(); }

bool nebTraceEnableConsole(void) { return NEBTrace::Instance().Console().Enable(); }

bool nebTraceDisableConsole(void) { return NEBTrace::Instance().Console().Disable(); }

}  // extern "C"
