// Debug assertions log and carry on; tests replace the handler to count them.
#include <atomic>
#include <string>

#include <crtdbg.h>

namespace {

void AppendNarrow(std::wstring& out, const char* text) {
    // Byte by byte, as the "C" code page maps them: never fails on any input.
    for (const char* p = text ? text : ""; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
}

void DefaultHandler(const char* expression, const char* file, int line, const wchar_t* message) {
    std::wstring text = L"Assertion failed: ";
    AppendNarrow(text, expression);
    text += L", file ";
    AppendNarrow(text, file);
    text += L", line " + std::to_wstring(line);
    if (message) {
        text += L": ";
        text += message;
    }
    text += L"\n";
    OutputDebugStringW(text.c_str());
}

std::atomic<compat_assert_handler> g_handler{&DefaultHandler};

}  // namespace

extern "C" {

compat_assert_handler compat_set_assert_handler(compat_assert_handler handler) {
    return g_handler.exchange(handler ? handler : &DefaultHandler);
}

void compat_raise_assert(const char* expression, const char* file, int line, const wchar_t* message) {
    g_handler.load()(expression, file, line, message);
}

}  // extern "C"
