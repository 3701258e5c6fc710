#pragma once
// Helpers shared by the encoder library's tests.
#include <string>
#include <vector>

#include "platform/trace.h"

namespace encodertest {

// Collects the message of every trace line written while it lives.
class TraceCapture : public neb::NEBTraceListener {
public:
    TraceCapture() { neb::NEBRegisterTraceListener(this); }
    ~TraceCapture() override { neb::NEBUnregisterTraceListener(this); }
    void Write(const wchar_t*, const wchar_t* message) override { lines.push_back(message); }
    bool Has(const std::wstring& text) const {
        for (const std::wstring& line : lines)
            if (line.find(text) != std::wstring::npos) return true;
        return false;
    }
    std::vector<std::wstring> lines;
};

}  // namespace encodertest
