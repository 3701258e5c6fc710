#pragma once
// The texts every trace edition writes: the line's time stamp and the hex dump. Internal.
#include <ctime>
#include <cwchar>
#include <string>

#include "platform/allocator.h"

namespace neb::trace {

// The local date and time of t as "%x %X" (at most 100 characters).
inline neb_wstring TimeStamp(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    wchar_t text[101];
    const size_t n = std::wcsftime(text, 101, L"%x %X", &local);
    return neb_wstring(text, n);
}

// One message of a hex dump: CR LF, then rows of up to 16 bytes as "0x%02X, ", each row ended by
// CR LF. A null buffer or a count below 1 gives the CR LF alone.
inline std::wstring HexDump(const uint8_t* data, int32_t count) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring message = L"\r\n";
    const int32_t n = data && count > 0 ? count : 0;
    for (int32_t i = 0; i < n; ++i) {
        message += L"0x";
        message += kHex[data[i] >> 4];
        message += kHex[data[i] & 0xF];
        message += L", ";
        if (i % 16 == 15 || i == n - 1) message += L"\r\n";
    }
    return message;
}

}  // namespace neb::trace
