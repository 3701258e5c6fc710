/*
 * Gives tests a callback object that runs an optional function and then counts the run. The object
 * is never deleted by its reference count, so the test owns it and must keep it alive until the
 * last callback is done.
 */
#pragma once
// Callback objects that tests hand to the stand-in: they record on which thread and how often
// they ran.
#include <mfidl.h>

#include <atomic>
#include <functional>
#include <thread>

class RecordingCallback : public IMFAsyncCallback {
public:
    explicit RecordingCallback(std::function<void(IMFAsyncResult*)> onInvoke = nullptr)
        : m_onInvoke(std::move(onInvoke)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, __uuidof(IMFAsyncCallback)) || IsEqualIID(riid, __uuidof(IUnknown))) {
            AddRef();
            *object = static_cast<IMFAsyncCallback*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Reaching 0 destroys nothing; the count is there for tests to compare.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
        thread = std::this_thread::get_id();
        if (m_onInvoke) m_onInvoke(result);
        // Raised last, so whoever sees the new count also sees the thread and the function's
        // effects.
        ++invocations;
        return S_OK;
    }

    // Starts at 1 for the test's own reference.
    std::atomic<ULONG> references{1};
    std::atomic<int> invocations{0};
    std::thread::id thread;

private:
    std::function<void(IMFAsyncResult*)> m_onInvoke;
};
