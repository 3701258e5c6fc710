#include "driverdevice.h"

#include <cstdio>
#include <string>

#include "platform/error.h"
#include "platform/trace.h"

namespace neb {
namespace compute {

int32_t TweakingParams::GetInt(const char*, int32_t defaultValue) { return defaultValue; }
uint32_t TweakingParams::GetUInt(const char*, uint32_t defaultValue) { return defaultValue; }
bool TweakingParams::GetBool(const char*, bool defaultValue) { return defaultValue; }
float TweakingParams::GetFloat(const char*, float defaultValue) { return defaultValue; }

namespace {

constexpr wchar_t kScope[] = L"TalvorImageStabilizationFilter";
// The model's lines come by the dozen for every frame: they are for whoever debugs the model,
// above the levels a host sets to follow the transform.
constexpr int32_t kPrintLevel = 4;

// Set before the model runs and read on the pipeline thread only, as the model itself is.
ImstPrintSink g_sink = nullptr;
void* g_sinkContext = nullptr;

}  // namespace

void SetImstPrintSink(ImstPrintSink sink, void* context) {
    g_sink = sink;
    g_sinkContext = context;
}

void ImstPrint(int level, int category, const char* format, ...) {
    (void)level;
    (void)category;
    va_list args;
    va_start(args, format);
    va_list counting;
    va_copy(counting, args);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(&message[0], message.size() + 1, format, args);
    va_end(args);
    if (g_sink) {
        g_sink(g_sinkContext, message.c_str());
        return;
    }
    // A library never writes to its host's standard output. Each message is one trace line,
    // whether or not the model's text ends it.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    nebTrace(kPrintLevel, kScope, L"%hs", message.c_str());
}

bool ImstCheck(bool condition, const char* text, const char* file, int line) {
    if (condition) return true;
    nebGatedAssert(text, file, line);
    nebTrace(0, L"TalvorImageStabilizationFilter", L"Assertion failed: %hs", text);
    ImstPrint(0, 0, "%s (%d): Assertion failed: %s\n", file, line, text);
    return false;
}

}  // namespace compute
}  // namespace neb
