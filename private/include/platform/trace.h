#pragma once
// The process-wide trace: every diagnostic of the framework goes through nebTrace.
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

namespace neb {

// nebTrace with its arguments as a list: the listeners' OnTrace hears it as it hears nebTrace.
// Internal to the platform core, for functions that forward their own arguments to the trace.
void nebTraceV(int32_t level, const wchar_t* scope, const wchar_t* format, va_list args);

}  // namespace neb
