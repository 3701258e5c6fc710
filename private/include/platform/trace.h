#pragma once
// The process-wide trace: every diagnostic of the framework goes through nebTrace. The encoder
// edition has a trace of its own, declared in its section below; what follows up to it is the
// desktop and Store editions' trace.
//
// A call names a level, a scope (the reporting class or function) and a wide printf format with
// the Windows meaning (see wideformat.h). A line passes when its level is at most the trace level
// (default 1; -1 silences everything) and its scope has not been switched off (scope names are
// case-sensitive). A passing line goes to the listeners, the debugger output and the UTF-16LE log
// file, but only while a log file is open or the file mode is NEB_TRACE_FILE_NONE: until a log
// path is set, listeners hear OnTrace and nothing else is written.
//
// Log file: starts with one byte-order mark FF FE; each line is
//   <local date and time as "%x %X"> " : " <scope> " : " <message> CR LF
// in UTF-16LE code units, flushed after every line.
//
// Thread safety: one re-entrant lock guards all state. Listener callbacks run under it on the
// calling thread; a listener may trace, register or unregister listeners (itself included) from
// its callbacks, but must not wait for another thread that traces.
#include <cstdarg>
#include <cstdint>

#include "platform/neb_export.h"

#ifdef NEB_BUILD_ENCODER
#include <atomic>

// The encoder library's trace (its platform edition has no file modes and no built-in outputs):
// every line goes to the registered listeners only. Three are built in and registered when the
// library loads, in this order: the debugger output, the log file and the console.
//
// A line passes when its level is at most the trace level (2 at start) and its scope has not
// been switched off. One lock guards level, scopes and listeners and is held while the listeners
// write, so lines never interleave. The built-in listeners write
//   <local date and time as "%x %X"> " : " <scope> " : " <message> CR LF
// the log file in UTF-16LE after a byte-order mark FF FE, flushed after every line. No file is
// written until nebTraceSetFilePath is called.
namespace neb {

// Hears every line that passes. The trace keeps a plain pointer and never deletes it; unregister
// before destroying a listener. Write runs under the trace's lock: it must not wait for another
// thread that traces.
class NEBTraceListener {
public:
    virtual ~NEBTraceListener() {}
    virtual void Write(const wchar_t* scope, const wchar_t* message) = 0;
};

// Registering twice gives false and keeps one entry; unregistering one that is not registered
// (or null) gives false.
NEB_API bool NEB_STDCALL NEBRegisterTraceListener(NEBTraceListener* listener);
NEB_API bool NEB_STDCALL NEBUnregisterTraceListener(NEBTraceListener* listener);

}  // namespace neb

// The built-in console listener: writes each line to standard output while enabled (at start).
// The text is converted with the process's multibyte code page and written as bytes, so that
// standard output stays byte-oriented for everyone else's narrow writes.
class NEBTraceListenerConsole : public neb::NEBTraceListener {
public:
    NEBTraceListenerConsole() = default;
    NEBTraceListenerConsole(const NEBTraceListenerConsole&) = delete;
    NEBTraceListenerConsole& operator=(const NEBTraceListenerConsole&) = delete;

    void Write(const wchar_t* scope, const wchar_t* message) override;
    // Set or clear the switch; both return its previous value.
    NEB_API bool NEB_STDCALL Enable();
    NEB_API bool NEB_STDCALL Disable();

private:
    std::atomic<bool> m_enabled{true};
};

NEB_EXTERN_C_BEGIN

// Traces one line. A null format traces nothing; a message whose format cannot be formatted is
// written as the format text itself.
NEB_API void nebTrace(int32_t level, const wchar_t* scope, const wchar_t* format, ...);
NEB_API void NEB_STDCALL nebTraceVaW(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args);
// Closes the log file and opens path (null: the path set before, at first the process path with
// ".log") for writing, truncated, with the byte-order mark; the folder before the last '/' or '\'
// is created. True when the file is open afterwards.
NEB_API bool NEB_STDCALL nebTraceSetFilePath(const wchar_t* path);
// Returns the length of the log path plus one; copies it with its terminator only when size is
// at least that.
NEB_API int32_t NEB_STDCALL nebTraceGetFilePath(wchar_t* buffer, int32_t size);
// Closes the log file; lines go to the other listeners until the next nebTraceSetFilePath.
NEB_API bool NEB_STDCALL nebTraceCloseFile(void);
// The built-in console listener's switch; both return its previous value.
NEB_API bool NEB_STDCALL nebTraceEnableConsole(void);
NEB_API bool NEB_STDCALL nebTraceDisableConsole(void);

NEB_EXTERN_C_END

#else  // the desktop and Store editions

// How nebTraceSetFilePath turns its path into a file name (base path folder/T.log, today
// 2013-05-01):
enum NEB_TRACE_FILE_MODE : int32_t {
    // folder/T.log as given; truncated at opening unless appending.
    NEB_TRACE_FILE_PLAIN = 0,
    // folder/T_2013_05_01-0008.log: a new sequence number (one above the highest of all dated
    // files of that base) at every opening; its dated files older than the days to keep (never
    // today's) are deleted. Only names of exactly this form are counted or deleted.
    NEB_TRACE_FILE_DAILY_SEQUENCE = 1,
    // folder/T_2013_05_01.log, always appended to; old dated files deleted as above.
    NEB_TRACE_FILE_DAILY_APPEND = 2,
    // No file: lines go to the debugger output and the listeners only.
    NEB_TRACE_FILE_NONE = 3,
};

namespace neb {

// Hears the trace. Not reference-counted: the trace keeps a plain pointer and never deletes it;
// unregister before destroying a listener.
class NEBTraceListener {
public:
    virtual ~NEBTraceListener() = default;
    // Every nebTrace call that passes the level and scope filters, before its message is formatted
    // and whether or not a line gets written. args is this listener's own copy of the arguments;
    // the format has the Windows meaning, so format it with neb_vformat (wideformat.h).
    virtual void OnTrace(const wchar_t* scope, const wchar_t* format, va_list args) = 0;
    // Every line written: the time, " : " and the message (without the scope and line end).
    virtual void OnTraceLine(const wchar_t* scope, const wchar_t* line) = 0;
};

}  // namespace neb

NEB_EXTERN_C_BEGIN

// Traces one line. A null format is a programming error (assertion) and traces nothing; a null
// scope counts as an empty one. A message whose format cannot be formatted is written as the
// format text itself.
NEB_API void NEB_STDCALL nebTrace(int32_t level, const wchar_t* scope, const wchar_t* format, ...);
// As nebTrace, without telling the listeners' OnTrace.
NEB_API void NEB_STDCALL nebTraceVaW(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args);
// Opens the log file named from path (null: the path set before) by the file mode; true when a
// file is open afterwards or the mode is NEB_TRACE_FILE_NONE. An empty path opens nothing. The
// folder is created. Opening with append, in NEB_TRACE_FILE_DAILY_APPEND, or after
// nebTraceCloseFile keeps an existing file and its byte-order mark.
NEB_API bool NEB_STDCALL nebTraceSetFilePath(const wchar_t* path, bool append);
// Returns the length of the name of the file last opened plus one; copies it with its terminator
// when size is at least that. The name has '/' separators, as the file was opened ('\' in the
// path given is a separator).
NEB_API int32_t NEB_STDCALL nebTraceGetFilePath(wchar_t* buffer, int32_t size);
// Closes the file; the next opening (including the automatic one of the next line) appends.
NEB_API bool NEB_STDCALL nebTraceCloseFile(void);
// Takes effect at the next opening; NEB_TRACE_FILE_NONE also closes the file. An unknown mode is
// refused with a trace line and changes nothing.
NEB_API void NEB_STDCALL nebTraceSetFileMode(int32_t mode, int32_t daysToKeep);
// Returns the length of the message part of the last line written; copies it with its
// terminator when buffer is not null and size is at least the length plus one.
NEB_API uint32_t NEB_STDCALL nebTraceGetLastMessage(wchar_t* buffer, uint32_t size);

// Listeners are told in registration order. Registering twice, or unregistering a listener that
// is not registered (or null), returns false.
NEB_API bool NEB_STDCALL NEBRegisterTraceListener(neb::NEBTraceListener* listener);
NEB_API bool NEB_STDCALL NEBUnregisterTraceListener(neb::NEBTraceListener* listener);

NEB_EXTERN_C_END

#endif  // NEB_BUILD_ENCODER

// Every edition.
NEB_EXTERN_C_BEGIN

// Narrow scope and format; both are widened from the multibyte code page.
NEB_API void NEB_STDCALL nebTraceVa(int32_t level, const char* scope, const char* format, va_list args);
// A hex dump as one message: CR LF, then rows of up to 16 bytes as "0x%02X, ", each row ended by
// CR LF. A null buffer or a count below 1 gives the CR LF alone.
NEB_API void NEB_STDCALL nebTraceBuffer(int32_t level, const wchar_t* scope, const uint8_t* data, int32_t count);

// Returns the previous level.
NEB_API int32_t NEB_STDCALL nebTraceSetLevel(int32_t level);
// Switch a scope on or off; return its previous switch (false when it had none). Null: false.
NEB_API bool NEB_STDCALL nebTraceEnableFacility(const wchar_t* scope);
NEB_API bool NEB_STDCALL nebTraceDisableFacility(const wchar_t* scope);

NEB_EXTERN_C_END

namespace neb {

// nebTrace with its arguments as a list, for functions of the platform core that forward their
// own arguments to the trace. Internal: not exported.
void nebTraceV(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args);

}  // namespace neb
