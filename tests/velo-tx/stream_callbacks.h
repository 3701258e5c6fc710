/*
 * Plays the transform's side of both streams: the fakes count or record the calls they receive and
 * answer from fields that a test sets beforehand.
 */
#pragma once
// Fake callbacks of the transform for the stream-primitive tests.
#include <atlbase.h>
#include <mfidl.h>

#include <atomic>
#include <functional>
#include <vector>

#include "instream.h"
#include "outstream.h"

namespace velotest {

class FakeInCallback : public neb::NEBInterfaceImpl<NEBInStreamCallback> {
public:
    int32_t NeedInput() override {
        ++requests;
        return answer;
    }
    std::atomic<int> requests{0};
    int32_t answer = 0;
};

class FakeOutCallback : public neb::NEBInterfaceImpl<NEBOutStreamCallback> {
public:
    int32_t HaveOutput(int64_t start) override {
        starts.push_back(start);
        return 0;
    }
    neb::NEB_ERROR RequestBuffer(IMFSample** sample) override {
        // Counted before the check, so a refused request counts too. On success, Detach passes the
        // sample's reference to the caller.
        ++requested;
        if (!makeSample) return neb::NEB_NO_MEMORY;
        *sample = makeSample().Detach();
        return neb::NEB_OK;
    }
    std::vector<int64_t> starts;
    int requested = 0;
    std::function<ATL::CComPtr<IMFSample>()> makeSample;
};

}  // namespace velotest
