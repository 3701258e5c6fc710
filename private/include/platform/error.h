#pragma once
// Result codes of the framework and the checking forms that log a failure where it happens.
//
// Every operation reports a NEB_ERROR; 0 is success. The checking forms below trace a failure
// at level 0, raise a debug assertion while neb_asserts_enabled() is true, and pass the code on
// unchanged. Debug assertions log and carry on (see <crtdbg.h>); they never change a result.
#include <crtdbg.h>

#include <cstdarg>
#include <cstdint>

#include "platform/neb_export.h"
#include "platform/trace.h"

namespace neb {

// Signed 32 bits wide, so any 32-bit code (an HRESULT checked by the same forms included)
// converts to it without loss.
enum NEB_ERROR : int32_t {
    NEB_OK = 0,
    NEB_FAIL = 1,
    NEB_INVALID_PARAM = 2,
    NEB_NO_MEMORY = 3,
    NEB_NOT_ALLOCATED = 4,
    NEB_NO_INTERFACE = 5,
    NEB_NOT_IMPLEMENTED = 6,
    NEB_OPENCL_FAILED = 7,
    NEB_DIRECTX_FAILED = 8,
    NEB_PIPELINE_DESTROYED = 9,
    NEB_ALREADY_INITIALIZED = 10,
    NEB_NOT_INITIALIZED = 11,
    NEB_WRONG_STATE = 12,
    NEB_FILE_NOT_OPEN = 13,
    NEB_EOF = 14,
    NEB_CODEC_NOT_FOUND = 15,
    NEB_REPEAT = 16,  // some callers take it as "call again"; only the result form lets it pass
    NEB_NOT_FOUND = 17,
    NEB_INVALID_POINTER = 18,
    NEB_D3D_OBJECT_CREATE_FAILED = 19,
    NEB_D3D_DEVICE_CREATE_FAILED = 20,
    NEB_QXS_SERVICE_CREATE_FAILED = 21,
    NEB_ENCODER_CREATE_FAILED = 22,
    NEB_ENCODER_DESTROY_FAILED = 23,
    NEB_ENCODER_OPEN_FAILED = 24,
    NEB_INVALID_RESOLUTION = 25,
    NEB_FORMAT_NOT_SUPPORTED = 26,
    NEB_SURFACE_CREATE_FAILED = 27,
    NEB_SURFACE_LOCK_FAILED = 28,
    NEB_QXS_ENCODE_FAILED = 29,
    NEB_QXS_RECLAIM_FAILED = 30,
    NEB_SET_CONFIG_FAILED = 31,
    NEB_DECODER_CREATE_FAILED = 32,
    NEB_KERNELS_CREATE_FAILED = 33,
    NEB_DECODE_FAILED = 34,
    NEB_XML_ELEMENT_MISSING = 35,
    NEB_XML_ATTRIBUTE_MISSING = 36,
    NEB_XML_SAVE_FAILED = 37,
    NEB_XML_PARSE_ERROR = 38,
    NEB_FILE_READ_FAILED = 39,
    NEB_HW_ACCELERATION_NOT_SUPPORTED = 40,
    NEB_DXVA_NOT_SUPPORTED = 41,
    NEB_NOT_SUPPORTED_ON_PLATFORM = 42,
    NEB_X_SERVER_CONNECT_FAILED = 43,
    NEB_XV_FAILED = 44,
    NEB_INPUT_FULL = 45,
    NEB_XML_ATTRIBUTE_WRONG_VALUE = 46,
    NEB_FILE_PARSE_FAILED = 47,
    NEB_ALSA_FAILED = 48,
    NEB_GLX_FAILED = 49,
    NEB_DECODER_OPEN_FAILED = 50,
    NEB_STREAM_TYPE_NOT_SUPPORTED = 51,
    NEB_CODEC_NOT_SUPPORTED = 52,
#ifdef NEB_BUILD_ENCODER
    // The wireless-display encoder's own codes; their text is "NEB Error".
    NEB_JXD_READ_ONLY_PROPERTY = 301,   // a capability property was set
    NEB_JXD_DISPLAY_FAILED = 302,       // the display library failed
    NEB_JXD_START_FAILED = 303,         // the driver refused to start encoding
    NEB_JXD_QUERY_OUTPUT_FAILED = 304,  // the driver's output query failed
#endif
};

// Writes the text of `code` with its terminator into `buffer` when `buffer` is not null and
// `size` (in characters) holds it; otherwise writes nothing. Always returns the text's length
// without terminator, so a caller may ask with a null buffer first. Codes outside 0..52,
// negative ones included, have the text "NEB Error".
NEB_API uint32_t NEB_STDCALL nebGetErrorText(NEB_ERROR code, wchar_t* buffer, uint32_t size);

// The process-wide assertion switch, true from load. A plain flag: it is read from any thread
// without a lock and only tests or the encoder's clients change it.
NEB_API void NEB_STDCALL neb_asserts_enable(bool enable);
NEB_API bool NEB_STDCALL neb_asserts_enabled();

// Builds the failure text of nebCheckResult and writes it through the trace. Internal to the
// platform core; call nebCheckResult or the checking forms instead.
void nebTraceCheckFailure(const char* file, int line, const char* expression, NEB_ERROR err,
                          int level, const wchar_t* scope, const wchar_t* message, va_list args);

// The checking function. Returns true when `err` is 0. Otherwise traces, at `level` under
// `scope`, the text
//     "File <file>, Line <line>,\n\tExpression is: <expression>,\n\tError code is: <err>"
// followed, when `message` is not empty, by "\n\t" and `message`, and always by "\n". The text
// is the trace's format: `message` may carry printf placeholders for the arguments after it,
// while the file name and the expression are inserted so that they never read as placeholders.
// The whole text is at most 1,023 characters; a longer one is cut. Then raises the debug
// assertion "!err" (with this header's position) while assertions are enabled; returns false.
// Defined here so that every unit carries its own copy, as the checking forms expand in place.
inline bool nebCheckResult(const char* file, int line, const char* expression, NEB_ERROR err,
                           int level, const wchar_t* scope, const wchar_t* message, ...) {
    if (err == NEB_OK) return true;
    va_list args;
    va_start(args, message);
    nebTraceCheckFailure(file, line, expression, err, level, scope, message, args);
    va_end(args);
    if (neb_asserts_enabled()) _ASSERT(!err);
    return false;
}

// Raises a debug assertion with the given expression text and call-site position while the
// assertion switch is on. The expression texts of the call-site forms below are part of their
// contract (tests and logs match them), so they are spelled out rather than stringised.
inline void nebGatedAssert(const char* expression, const char* file, int line) {
    if (neb_asserts_enabled()) compat_raise_assert(expression, file, line, nullptr);
}

}  // namespace neb

// ---- checking forms ------------------------------------------------------------------------
// All of them trace at level 0. `exp` is evaluated exactly once. The forms that return do so
// from the calling function with the value noted.

// Return-if-failed: any result other than 0 (NEB_REPEAT included) is traced under the scope
// "RETURN_IF_FAILED" with the expression's source text and returned unchanged.
#define RETURN_IF_FAILED(exp)                                                                    \
    do {                                                                                         \
        auto exp_res = (exp);                                                                    \
        if (!::neb::nebCheckResult(__FILE__, __LINE__, #exp,                                     \
                                   static_cast<::neb::NEB_ERROR>(exp_res), 0,                    \
                                   L"RETURN_IF_FAILED", L""))                                     \
            return exp_res;                                                                      \
    } while (0)

// Return-if-failed with the calling class's name as scope and a message (a wide format,
// followed by its arguments).
#define RETURN_IF_FAILED_EX(exp, scope, ...)                                                     \
    do {                                                                                         \
        auto exp_res = (exp);                                                                    \
        if (!::neb::nebCheckResult(__FILE__, __LINE__, #exp,                                     \
                                   static_cast<::neb::NEB_ERROR>(exp_res), 0, scope,             \
                                   __VA_ARGS__))                                                 \
            return exp_res;                                                                      \
    } while (0)

// Assertion: a false condition is traced under "ASSERT_" as error code 1; execution goes on.
#define ASSERT_(cond)                                                                            \
    ((void)::neb::nebCheckResult(__FILE__, __LINE__, #cond,                                      \
                                 (cond) ? ::neb::NEB_OK : ::neb::NEB_FAIL, 0, L"ASSERT_", L""))

// Condition form: when `cond` is false, asserts "exp_res", traces the message (a wide format
// and its arguments) under `scope` and returns `code`.
#define NEB_CHECK_CONDITION(cond, code, scope, ...)                                              \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            ::neb::nebGatedAssert("exp_res", __FILE__, __LINE__);                                \
            nebTrace(0, scope, __VA_ARGS__);                                                     \
            return code;                                                                         \
        }                                                                                        \
    } while (0)

// Result form: a result other than NEB_OK and NEB_REPEAT is asserted, traced with the message
// (a wide format and its arguments) under `scope`, and returned. NEB_REPEAT goes on.
#define NEB_CHECK_RESULT(exp, scope, ...)                                                        \
    do {                                                                                         \
        auto exp_res = (exp);                                                                    \
        if (exp_res != ::neb::NEB_OK && exp_res != ::neb::NEB_REPEAT) {                          \
            ::neb::nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__,  \
                                  __LINE__);                                                     \
            nebTrace(0, scope, __VA_ARGS__);                                                     \
            return exp_res;                                                                      \
        }                                                                                        \
    } while (0)

// OpenCL form: a status other than 0 is asserted and traced as three lines under `scope`: the
// status, the message (a wide format that begins with a tab and names the failed call, followed
// by its arguments) and the source position; then NEB_OPENCL_FAILED is returned.
#define NEB_CHECK_OPENCL(exp, scope, ...)                                                        \
    do {                                                                                         \
        auto exp_res = (exp);                                                                    \
        if (exp_res != 0) {                                                                      \
            ::neb::nebGatedAssert("exp_res==0", __FILE__, __LINE__);                             \
            nebTrace(0, scope, L"OpenCL Failed: err=%d", static_cast<int>(exp_res));             \
            nebTrace(0, scope, __VA_ARGS__);                                                     \
            nebTrace(0, scope, L"%hs %d", __FILE__, __LINE__);                                   \
            return ::neb::NEB_OPENCL_FAILED;                                                     \
        }                                                                                        \
    } while (0)
