// Result-code texts, the assertion switch and the failure text of the checking function.
#include "platform/error.h"

#include <atomic>
#include <cwchar>
#include <string>

namespace neb {

namespace {

// Word for word as the codes were always reported, slips included: log readers search for them.
const wchar_t* const kErrorTexts[] = {
    L"No error",
    L"Failed",
    L"Invalid parameter",
    L"No memory",
    L"Not allocated",
    L"No interface",
    L"Not implemented",
    L"OpenCL failed",
    L"DirectX filed",
    L"Pipeline destroyed",
    L"Already initialized",
    L"Not initialized",
    L"Wrong state",
    L"Cannot open file",
    L"End of file",
    L"Codec not found",
    L"Repeat",
    L"parameter not found",
    L"NULL pointer",
    L"failed to create the direct3d object",
    L"failed to create the direct3d device",
    L"failed to create the QXS service",
    L"failed to create the encoder",
    L"failed to destroy the encoder",
    L"failed to open the the encoder",
    L"invalid resolution (width or height)",
    L"format not supported",
    L"failed to create the surface",
    L"failed to lock the rect on the texture surface",
    L"failed to execute QXS encode.",
    L"failed to call QXSReclaim",
    L"failed to set the config",
    L"failed to create the decoder",
    L"failed to create the kernels",
    L"failed to decode",
    L"required XML element is missing",
    L"required XML attribute is missing",
    L"save XML failed",
    L" XML parsing error",
    L"cannot read from file",
    L"Hardware acceleration service isn't supported",
    L"DirectX video service isn't supported",
    L"feature isn't supported on specific platform",
    L"failed to connect to X server",
    L"failed to use Xv extension",
    L"primitive have buffers full and cannot accept current input - come back later",
    L"XML attribute has wrong value",
    L"data read from file cannot be parsed",
    L"failed to use ALSA",
    L"failed to use GLX",
    L"failed to open the decoder",
    L"stream type is not supported",
    L"codec not supported",
};
static_assert(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]) == NEB_CODEC_NOT_SUPPORTED + 1,
              "one text per code");

const wchar_t kUnknownErrorText[] = L"NEB Error";

// The checking function's text lives in a buffer of this many characters, terminator included.
constexpr size_t kCheckTextCapacity = 1024;

std::atomic<bool> g_assertsEnabled{true};

// Appends a narrow text as a trace format that prints it literally: each byte becomes the
// character of the same value (the "C" code page, as %hs reads it) and '%' is doubled.
void AppendLiteral(std::wstring& format, const char* text) {
    for (const char* p = text ? text : ""; *p; ++p) {
        const wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(*p));
        if (c == L'%') format += L'%';
        format += c;
    }
}

// Characters that may stand between a '%' and its conversion letter in a printf format.
bool IsDirectiveModifier(wchar_t c) {
    return (c >= L'0' && c <= L'9') || wcschr(L"-+ #.*hlLIwzjtq", c) != nullptr;
}

// Cuts `format` before a trailing directive that the cut left incomplete (a lone '%', or a '%'
// whose conversion letter was cut away), so that the cut text never asks for an argument or
// prints a half directive. Directives are read from the start, so "%%" pairs stay paired.
void DropIncompleteTrailingDirective(std::wstring& format) {
    size_t i = 0;
    while (i < format.size()) {
        if (format[i] != L'%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < format.size() && format[j] == L'%') {
            i = j + 1;
            continue;
        }
        while (j < format.size() && IsDirectiveModifier(format[j])) ++j;
        if (j >= format.size()) {
            format.resize(i);
            return;
        }
        i = j + 1;
    }
}

}  // namespace

uint32_t NEB_STDCALL nebGetErrorText(NEB_ERROR code, wchar_t* buffer, uint32_t size) {
    const int32_t index = static_cast<int32_t>(code);
    const wchar_t* text =
        (index >= 0 && index <= NEB_CODEC_NOT_SUPPORTED) ? kErrorTexts[index] : kUnknownErrorText;
    const uint32_t length = static_cast<uint32_t>(wcslen(text));
    if (buffer && size >= length + 1) wmemcpy(buffer, text, length + 1);
    return length;
}

void NEB_STDCALL neb_asserts_enable(bool enable) {
    g_assertsEnabled.store(enable, std::memory_order_relaxed);
}

bool NEB_STDCALL neb_asserts_enabled() { return g_assertsEnabled.load(std::memory_order_relaxed); }

void nebTraceCheckFailure(const char* file, int line, const char* expression, NEB_ERROR err,
                          int level, const wchar_t* scope, const wchar_t* message, va_list args) {
    std::wstring format = L"File ";
    AppendLiteral(format, file);
    format += L", Line " + std::to_wstring(line) + L",\n\tExpression is: ";
    AppendLiteral(format, expression);
    format += L",\n\tError code is: " + std::to_wstring(static_cast<int32_t>(err));
    if (message && *message) {
        format += L"\n\t";
        format += message;
    }
    // Room for the closing line feed and the terminator; the line feed ends even a cut text.
    constexpr size_t kBodyLimit = kCheckTextCapacity - 2;
    if (format.size() > kBodyLimit) {
        format.resize(kBodyLimit);
        DropIncompleteTrailingDirective(format);
    }
    format += L'\n';
    // As nebTrace writes it: the listeners' OnTrace hears a failed check too.
    nebTraceV(level, scope, format.c_str(), args);
}

}  // namespace neb
