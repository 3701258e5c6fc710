#pragma once
// A cache builder's progress sink on the test's stack: it records the percentages and counts every
// query and reference taken on it (the builder takes none). OnProgress's failure is to be ignored.
#include <cstdint>
#include <vector>

template <class Callback>
class ProgressLog : public Callback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        ++queries;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++counted; }
    ULONG STDMETHODCALLTYPE Release() override { return --counted; }
    HRESULT STDMETHODCALLTYPE OnProgress(int32_t percent) override {
        reports.push_back(percent);
        return E_FAIL;
    }

    std::vector<int32_t> reports;
    int queries = 0;
    ULONG counted = 0;
};
