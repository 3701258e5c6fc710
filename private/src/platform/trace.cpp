// The process-wide trace and its log file (see trace.h).
#include "platform/trace.h"

#include <compat_fork.h>
#include <crtdbg.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/filepathparser.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stringconv.h"
#include "platform/sync.h"
#include "platform/trace_clock.h"
#include "platform/wideformat.h"
#include "path_split.h"
#include "trace_common.h"

namespace {

constexpr size_t kDateLength = 10;  // YYYY_MM_DD

std::atomic<neb_trace_clock> g_clock{nullptr};

time_t Now() {
    const neb_trace_clock clock = g_clock.load();
    return clock ? clock() : std::time(nullptr);
}

tm LocalTime(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    return local;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

int32_t ReadDigits(const wchar_t* p, size_t n) {
    int32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value * 10 + static_cast<int32_t>(p[i] - L'0');
    return value;
}

// A file the dated modes made: base_YYYY_MM_DD[-NNNN][.ext].
struct DatedName {
    tm date{};
    bool hasSequence = false;
    int32_t sequence = 0;
};

// Parses an entry name that must be exactly the base name, "_", a date, an optional "-" and a
// sequence of 4 to 9 digits, and the base's extension. Anything else is not ours to count or
// delete.
bool ParseDatedName(const neb::neb_wstring& entry, const neb::neb_wstring& base, const neb::neb_wstring& extension,
                    DatedName& out) {
    const neb::neb_wstring prefix = base + L"_";
    const neb::neb_wstring suffix = extension.empty() ? neb::neb_wstring() : L"." + extension;
    if (entry.size() < prefix.size() + kDateLength + suffix.size()) return false;
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    if (entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const neb::neb_wstring rest = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());

    for (size_t i = 0; i < kDateLength; ++i) {
        const bool separator = i == 4 || i == 7;
        if (separator ? rest[i] != L'_' : !IsDigit(rest[i])) return false;
    }
    out.date = tm{};
    out.date.tm_year = ReadDigits(rest.c_str(), 4) - 1900;
    out.date.tm_mon = ReadDigits(rest.c_str() + 5, 2) - 1;
    out.date.tm_mday = ReadDigits(rest.c_str() + 8, 2);
    out.date.tm_isdst = -1;

    const size_t digits = rest.size() - kDateLength;
    if (digits == 0) {
        out.hasSequence = false;
        return true;
    }
    if (rest[kDateLength] != L'-' || digits - 1 < 4 || digits - 1 > 9) return false;
    const wchar_t* number = rest.c_str() + kDateLength + 1;
    if (!std::all_of(number, number + digits - 1, IsDigit)) return false;
    out.hasSequence = true;
    out.sequence = ReadDigits(number, digits - 1);
    return true;
}

neb::neb_wstring Printed(const wchar_t* format, int value) {
    wchar_t text[32];
    return neb_swprintf(text, 32, format, value) < 0 ? neb::neb_wstring() : neb::neb_wstring(text);
}

}  // namespace

// The one trace of the process. Every member is guarded by m_lock, which is re-entrant so that
// listeners may trace from their callbacks.
class NEBTrace : public neb::trace::TraceState<neb::NEBTraceListener> {
public:
    // The trace, or null once the image that holds this copy has unloaded (see TraceLifetime).
    static NEBTrace* Instance() { return s_instance; }

    // Made while the image loads, before anything else of the image can trace.
    static void Create() {
        if (!s_instance && !s_gone) s_instance = new NEBTrace;
    }

    // Closes the file and frees the trace as the image unloads: a library's copy would otherwise
    // stay allocated with nothing left to reach it. Later lines are dropped.
    static void Destroy() {
        NEBTrace* const trace = s_instance;
        if (!trace) return;
        trace->Unload();
        s_instance = nullptr;
        s_gone = true;
        delete trace;
    }

    void Trace(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args, bool tellListeners) {
        _ASSERTE(format != nullptr);
        if (!format) return;
        scope = scope ? scope : L"";
        if (!Passes(level, scope)) return;
        if (tellListeners) {
            neb::NEBLock lock(&m_lock, kInfinite);
            if (PassesLocked(level, scope)) {
                ForEachListener([&](neb::NEBTraceListener* listener) {
                    va_list copy;
                    va_copy(copy, args);
                    listener->OnTrace(scope, format, copy);
                    va_end(copy);
                });
            }
        }
        // Formatted before the write takes the lock.
        std::wstring message;
        if (!neb_vformat(message, format, args)) message = format;
        Write(level, scope, message.c_str());
    }

    void TraceNarrow(int32_t level, const char* scope, const char* format, va_list args) {
        _ASSERTE(format != nullptr);
        if (!format) return;
        const neb::neb_wstring wideScope = neb::neb_from_multibyte_to_unicode(neb::neb_string(scope ? scope : ""));
        if (!Passes(level, wideScope.c_str())) return;
        std::string message;
        if (!neb_vformat(message, format, args)) message = format;
        const neb::neb_wstring wideMessage = neb::neb_from_multibyte_to_unicode(neb::neb_string(message.c_str()));
        Write(level, wideScope.c_str(), wideMessage.c_str());
    }

    void TraceBuffer(int32_t level, const wchar_t* scope, const uint8_t* data, int32_t count) {
        scope = scope ? scope : L"";
        if (!Passes(level, scope)) return;
        Write(level, scope, neb::trace::HexDump(data, count).c_str());
    }

    // Writes one message: to the line listeners, the debugger output and the file.
    void Write(int32_t level, const wchar_t* scope, const wchar_t* message) {
        if (!message) return;
        scope = scope ? scope : L"";
        neb::NEBLock lock(&m_lock, kInfinite);
        if (!PassesLocked(level, scope)) return;
        if (!m_file && m_fileMode != NEB_TRACE_FILE_NONE) {
            OpenLocked(nullptr, false);
            if (!m_file && m_fileMode != NEB_TRACE_FILE_NONE) return;
        }
        const neb::neb_wstring stamp = TimeStamp();
        const neb::neb_wstring text = stamp + L" : " + message;
        ForEachListener([&](neb::NEBTraceListener* listener) { listener->OnTraceLine(scope, text.c_str()); });

        const neb::neb_wstring line = stamp + L" : " + scope + L" : " + message + L"\r\n";
        OutputDebugStringW(line.c_str());
        // A listener may have closed or reopened the file meanwhile: look at it only now.
        if (m_file) {
            const neb::neb_string bytes = neb::neb_from_unicode_to_utf16le(line);
            std::fwrite(bytes.data(), 1, bytes.size(), m_file);
            std::fflush(m_file);
        }
        m_lastMessage = message;
    }

    bool SetFilePath(const wchar_t* path, bool append) {
        neb::NEBLock lock(&m_lock, kInfinite);
        return OpenLocked(path, append);
    }

    int32_t GetFilePath(wchar_t* buffer, int32_t size) {
        neb::NEBLock lock(&m_lock, kInfinite);
        const int32_t needed = static_cast<int32_t>(m_filePath.size()) + 1;
        if (buffer && size >= needed) std::wmemcpy(buffer, m_filePath.c_str(), static_cast<size_t>(needed));
        return needed;
    }

    bool CloseFile() {
        neb::NEBLock lock(&m_lock, kInfinite);
        CloseLocked();
        m_reopenAppend = true;
        return true;
    }

    void SetFileMode(int32_t mode, int32_t daysToKeep) {
        if (mode < NEB_TRACE_FILE_PLAIN || mode > NEB_TRACE_FILE_NONE) {
            nebTrace(0, L"NEBTrace", L"Invalid trace file mode %d", mode);
            return;
        }
        neb::NEBLock lock(&m_lock, kInfinite);
        m_fileMode = mode;
        m_daysToKeep = daysToKeep;
        if (mode == NEB_TRACE_FILE_NONE) CloseLocked();
    }

    uint32_t GetLastMessage(wchar_t* buffer, uint32_t size) {
        neb::NEBLock lock(&m_lock, kInfinite);
        const uint32_t length = static_cast<uint32_t>(m_lastMessage.size());
        if (buffer && size > length) std::wmemcpy(buffer, m_lastMessage.c_str(), length + 1);
        return length;
    }

    // At library unload: the file is closed, and listeners (which may live in code already
    // unloaded) are forgotten. A line traced later still appends rather than truncating the log.
    void Unload() {
        neb::NEBLock lock(&m_lock, kInfinite);
        CloseLocked();
        m_reopenAppend = true;
        m_listeners.clear();
    }

private:
    NEBTrace() : TraceState(1) {}

    static NEBTrace* s_instance;
    static bool s_gone;

    bool Passes(int32_t level, const wchar_t* scope) {
        neb::NEBLock lock(&m_lock, kInfinite);
        return PassesLocked(level, scope);
    }

    // Tells the listeners registered now, in order, skipping any that an earlier callback of the
    // same pass unregistered: a callback may change the list, and a listener unregistered may be
    // gone.
    void ForEachListener(const std::function<void(neb::NEBTraceListener*)>& tell) {
        const std::vector<neb::NEBTraceListener*> snapshot = m_listeners;
        for (neb::NEBTraceListener* listener : snapshot) {
            if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) continue;
            tell(listener);
        }
    }

    void CloseLocked() {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
    }

    static neb::neb_wstring TimeStamp() { return neb::trace::TimeStamp(Now()); }

    bool OpenLocked(const wchar_t* path, bool append) {
        const bool appending = m_fileMode == NEB_TRACE_FILE_DAILY_APPEND || m_reopenAppend || append;
        m_reopenAppend = false;
        const neb::neb_wstring base = path ? neb::neb_wstring(path) : m_basePath;
        if (m_file && appending && base == m_basePath) return true;

        CloseLocked();
        // The path is kept in every mode, so that a later change of mode opens it.
        m_basePath = base;
        if (m_fileMode == NEB_TRACE_FILE_NONE) return true;
        // No path set: nothing to name, and the file system is left alone.
        if (base.empty()) return false;

        m_filePath = ComposeFileName(base);
        struct stat status {};
        const bool exists = neb::neb_file_stat(m_filePath, &status);
        // An existing but empty file has no mark yet.
        const bool markDue = !(appending && exists && status.st_size > 0);
        m_file = neb_file_open(m_filePath.c_str(), appending ? L"ab" : L"wb");
        if (!m_file) return false;
        if (appending) std::fseek(m_file, 0, SEEK_END);
        if (markDue) std::fwrite("\xFF\xFE", 1, 2, m_file);
        std::fflush(m_file);
        return true;
    }

    // folder + name [+ "_" + date [+ "-" + sequence]] [+ "." + extension], by the file mode. The
    // dated modes also delete their old files. The folder is created.
    neb::neb_wstring ComposeFileName(const neb::neb_wstring& path) {
#ifdef NEB_BUILD_STORE
        // The Store edition has no file-path parser; the splitter behind it divides the name.
        neb::neb_wstring folder, name, extension;
        neb::path::SplitPath(path.data(), path.size(), folder, name, extension);
#else
        const neb::NEBFilePathParser parser(path);
        const neb::neb_wstring folder = parser.GetDirectory();
        const neb::neb_wstring name = parser.GetName();
        const neb::neb_wstring extension = parser.GetExtension();
#endif
        if (!folder.empty()) neb::neb_make_dir(folder);

        neb::neb_wstring composed = folder + name;
        if (m_fileMode == NEB_TRACE_FILE_DAILY_SEQUENCE || m_fileMode == NEB_TRACE_FILE_DAILY_APPEND) {
            const time_t now = Now();
            const tm today = LocalTime(now);
            composed += L"_" + Printed(L"%04d", today.tm_year + 1900) + L"_" + Printed(L"%02d", today.tm_mon + 1) +
                        L"_" + Printed(L"%02d", today.tm_mday);
            const int32_t sequence = SweepDatedFiles(folder, name, extension, now);
            if (m_fileMode == NEB_TRACE_FILE_DAILY_SEQUENCE) composed += L"-" + Printed(L"%04d", sequence);
        }
        // A name without extension gets no trailing dot.
        if (!extension.empty()) composed += L"." + extension;
        // The name of the file as it is opened: a '\' given in the path separates there.
        neb_path_fix_os_slashes(&composed[0]);
        return composed;
    }

    // Deletes the dated files of this mode that are older than the days to keep (never those of
    // today), and returns the sequence number for a new file: one above the highest of all
    // sequence-numbered files of the base, whatever their date.
    int32_t SweepDatedFiles(const neb::neb_wstring& folder, const neb::neb_wstring& name,
                            const neb::neb_wstring& extension, time_t now) {
        const tm today = LocalTime(now);
        int32_t next = 0;
        neb::neb_vector<neb::neb_file_item_descriptor> items;
        neb::neb_enumerate_directory(folder + L"*", items);
        for (const neb::neb_file_item_descriptor& item : items) {
            if (item.attributes & neb::NEB_FILE_ATTRIBUTE_FOLDER) continue;
            DatedName dated;
            if (!ParseDatedName(neb::neb_wstring(item.name), name, extension, dated)) continue;
            // Each dated mode looks after its own kind of file only.
            if (dated.hasSequence != (m_fileMode == NEB_TRACE_FILE_DAILY_SEQUENCE)) continue;
            if (dated.hasSequence) next = std::max(next, dated.sequence + 1);
            // Today's files are never old: with few days to keep, the appending mode would
            // otherwise delete the very file it is about to append to.
            const bool fromToday = dated.date.tm_year == today.tm_year && dated.date.tm_mon == today.tm_mon &&
                                   dated.date.tm_mday == today.tm_mday;
            tm midnight = dated.date;
            const time_t then = std::mktime(&midnight);
            if (!fromToday && then != static_cast<time_t>(-1) &&
                std::difftime(now, then) / 86400.0 > m_daysToKeep) {
                neb::neb_delete_file(folder + item.name);
            }
        }
        return next;
    }

    neb::neb_wstring m_basePath;  // the path given; file names are composed from it
    neb::neb_wstring m_filePath;  // the name of the file last opened
    FILE* m_file = nullptr;
    int32_t m_fileMode = NEB_TRACE_FILE_PLAIN;
    int32_t m_daysToKeep = 30;
    neb::neb_wstring m_lastMessage;
    bool m_reopenAppend = false;
};

NEBTrace* NEBTrace::s_instance = nullptr;
bool NEBTrace::s_gone = false;

namespace {

neb::NEBCriticalSection* TraceLock() {
    NEBTrace* const trace = NEBTrace::Instance();
    return trace ? &trace->Lock() : nullptr;
}

// Creates the trace as the image loads and destroys it as the image unloads. Constructed ahead
// of every other static object of the image, it is destroyed after all of them, so the late
// lines of their destructors are still traced.
struct TraceLifetime {
    // The trace's lock is registered first: taken under every other lock of the image, it is
    // the last of them a fork takes.
    TraceLifetime() {
        NEBTrace::Create();
        compat_fork::Guard<neb::NEBCriticalSection, &TraceLock>();
    }
    ~TraceLifetime() { NEBTrace::Destroy(); }
} g_traceLifetime __attribute__((init_priority(101)));

// Runs `call` on the trace while there is one; `none` once it is gone.
template <typename R, typename F>
R WithTrace(R none, F&& call) {
    NEBTrace* const trace = NEBTrace::Instance();
    return trace ? call(*trace) : none;
}

template <typename F>
void WithTrace(F&& call) {
    if (NEBTrace* const trace = NEBTrace::Instance()) call(*trace);
}

}  // namespace

neb_trace_clock neb_trace_set_clock(neb_trace_clock clock) { return g_clock.exchange(clock); }

void neb::nebTraceV(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args) {
    WithTrace([&](NEBTrace& trace) { trace.Trace(level, scope, format, args, true); });
}

extern "C" {

void nebTrace(int32_t level, const wchar_t* scope, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    WithTrace([&](NEBTrace& trace) { trace.Trace(level, scope, format, args, true); });
    va_end(args);
}

void nebTraceVaW(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args) {
    WithTrace([&](NEBTrace& trace) { trace.Trace(level, scope, format, args, false); });
}

void nebTraceVa(int32_t level, const char* scope, const char* format, va_list args) {
    WithTrace([&](NEBTrace& trace) { trace.TraceNarrow(level, scope, format, args); });
}

void nebTraceBuffer(int32_t level, const wchar_t* scope, const uint8_t* data, int32_t count) {
    WithTrace([&](NEBTrace& trace) { trace.TraceBuffer(level, scope, data, count); });
}

int32_t nebTraceSetLevel(int32_t level) {
    return WithTrace(int32_t(0), [&](NEBTrace& trace) { return trace.SetLevel(level); });
}

bool nebTraceEnableFacility(const wchar_t* scope) {
    return WithTrace(false, [&](NEBTrace& trace) { return trace.SetFacility(scope, true); });
}

bool nebTraceDisableFacility(const wchar_t* scope) {
    return WithTrace(false, [&](NEBTrace& trace) { return trace.SetFacility(scope, false); });
}

bool nebTraceSetFilePath(const wchar_t* path, bool append) {
    return WithTrace(false, [&](NEBTrace& trace) { return trace.SetFilePath(path, append); });
}

int32_t nebTraceGetFilePath(wchar_t* buffer, int32_t size) {
    return WithTrace(int32_t(0), [&](NEBTrace& trace) { return trace.GetFilePath(buffer, size); });
}

bool nebTraceCloseFile(void) {
    return WithTrace(false, [](NEBTrace& trace) { return trace.CloseFile(); });
}

void nebTraceSetFileMode(int32_t mode, int32_t daysToKeep) {
    WithTrace([&](NEBTrace& trace) { trace.SetFileMode(mode, daysToKeep); });
}

uint32_t nebTraceGetLastMessage(wchar_t* buffer, uint32_t size) {
    return WithTrace(uint32_t(0), [&](NEBTrace& trace) { return trace.GetLastMessage(buffer, size); });
}

bool NEBRegisterTraceListener(neb::NEBTraceListener* listener) {
    return WithTrace(false, [&](NEBTrace& trace) { return trace.Register(listener); });
}

bool NEBUnregisterTraceListener(neb::NEBTraceListener* listener) {
    return WithTrace(false, [&](NEBTrace& trace) { return trace.Unregister(listener); });
}

}  // extern "C"
