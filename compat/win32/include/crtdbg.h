#pragma once
// Stand-in for the C runtime's debug assertions. The framework's assertions log and carry on:
// a failed _ASSERT goes to the assertion handler, which by default writes one line to the
// debugger output and returns. Tests replace the handler to count assertions.
#include <windows.h>

// Exported by the stand-in's shared library.
#pragma GCC visibility push(default)
#ifdef __cplusplus
extern "C" {
#endif

typedef void (*compat_assert_handler)(const char* expression, const char* file, int line,
                                      const wchar_t* message);

// Installs a handler (null restores the default) and returns the one it replaces.
compat_assert_handler compat_set_assert_handler(compat_assert_handler handler);

// Raises a debug assertion; message may be null.
void compat_raise_assert(const char* expression, const char* file, int line, const wchar_t* message);

#ifdef __cplusplus
}
#endif
#pragma GCC visibility pop

#define _ASSERT_EXPR(expr, msg) \
    ((expr) ? (void)0 : compat_raise_assert(#expr, __FILE__, __LINE__, msg))
#define _ASSERT(expr) _ASSERT_EXPR(expr, nullptr)
#define _ASSERTE(expr) _ASSERT_EXPR(expr, nullptr)
