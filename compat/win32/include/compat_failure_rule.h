#pragma once
// Failure injection shared by the stand-ins: a rule lets `skip` calls go on as usual, then
// answers `result` to the next `times` calls (kAlways: to every call). Each stand-in keeps one
// rule per call it can fail and guards them with its own lock.
#include <windows.h>

struct compat_failure_rule {
    static constexpr UINT kAlways = 0xFFFFFFFFu;

    HRESULT result = S_OK;
    UINT skip = 0;
    UINT times = 0;

    // True when this call is to fail, with the answer in *answer.
    bool Consume(HRESULT* answer) {
        if (times == 0) return false;
        if (skip > 0) {
            --skip;
            return false;
        }
        if (times != kAlways) --times;
        *answer = result;
        return true;
    }
};
