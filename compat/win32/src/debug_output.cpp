// The debugger-output sink: what Windows shows in an attached debugger goes to stderr when
// NEB_DEBUG_OUTPUT=1 and to the capture hook that tests install.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "compat_fork.h"
#include "compat_win32.h"
#include "compat_win32_text.h"

namespace {

std::mutex g_hookLock;
compat_debug_output_hook g_hook = nullptr;
void* g_hookContext = nullptr;

COMPAT_FORK_GUARD(std::mutex, HookLock, &g_hookLock);

bool StderrEnabled() {
    static const bool enabled = [] {
        const char* v = std::getenv("NEB_DEBUG_OUTPUT");
        return v && v[0] == '1' && v[1] == '\0';
    }();
    return enabled;
}

void Emit(const wchar_t* text) {
    if (!text) return;
    compat_debug_output_hook hook;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        hook = g_hook;
        context = g_hookContext;
    }
    // Called outside the lock so that a hook may itself write debugger output.
    if (hook) hook(text, context);
    if (StderrEnabled()) {
        std::fputs(compat_utf8_from_wide(text).c_str(), stderr);
    }
}

}  // namespace

extern "C" {

compat_debug_output_hook compat_set_debug_output_hook(compat_debug_output_hook hook, void* context) {
    std::lock_guard<std::mutex> lock(g_hookLock);
    compat_debug_output_hook previous = g_hook;
    g_hook = hook;
    g_hookContext = hook ? context : nullptr;
    return previous;
}

void OutputDebugStringW(LPCWSTR text) { Emit(text); }

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    // The "C" code page: byte N is U+00NN.
    std::wstring wide;
    for (const char* p = text; *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    Emit(wide.c_str());
}

}  // extern "C"
