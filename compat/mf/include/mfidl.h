#pragma once
// Stand-in for the Media Foundation pipeline interfaces the transform uses: services of a
// buffer, tracked samples, the event queue and shutdown. Interface identifiers are our own.
#include <mfobjects.h>

struct IMFGetService : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetService(REFGUID service, REFIID riid, LPVOID* object) = 0;

protected:
    ~IMFGetService() = default;
};

// A sample that reports its release: when the last reference goes, the allocator's Invoke runs
// (on the stand-in's worker thread) with a result whose object is the sample, which the
// allocator may keep by taking a new reference. The sample holds the allocator until then.
struct IMFTrackedSample : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* allocator, IUnknown* state) = 0;

protected:
    ~IMFTrackedSample() = default;
};

struct IMFMediaEventQueue : IUnknown {
    // Blocks until an event is queued or the queue shuts down (MF_E_SHUTDOWN), unless flags
    // hold MF_EVENT_FLAG_NO_WAIT.
    virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
    // The callback runs on the stand-in's worker thread, never inside QueueEvent.
    virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                         const PROPVARIANT* value) = 0;
    // Wakes every blocked GetEvent with MF_E_SHUTDOWN; every later call answers it.
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

protected:
    ~IMFMediaEventQueue() = default;
};

enum MFSHUTDOWN_STATUS {
    MFSHUTDOWN_INITIATED = 0,
    MFSHUTDOWN_COMPLETED = 1
};

struct IMFShutdown : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetShutdownStatus(MFSHUTDOWN_STATUS* status) = 0;

protected:
    ~IMFShutdown() = default;
};

COMPAT_DECLARE_UUID(IMFGetService, 0x0eee3e4a, 0x7f75, 0x59c6, 0xb1, 0x77, 0x63, 0x8c, 0x67, 0x3b, 0xdc, 0x76);
COMPAT_DECLARE_UUID(IMFTrackedSample, 0x4dddf3c8, 0x6c19, 0x52f1, 0x99, 0xe7, 0xa5, 0xe9, 0x32, 0x6f, 0x86, 0xfb);
COMPAT_DECLARE_UUID(IMFMediaEventQueue, 0x4fdbdd1f, 0x7535, 0x5675, 0x89, 0xa2, 0x14, 0xcd, 0x5a, 0xc1, 0xcc, 0x21);
COMPAT_DECLARE_UUID(IMFShutdown, 0x2259ae35, 0x02f0, 0x5fd6, 0x8d, 0xbc, 0xe8, 0x3c, 0x87, 0xfc, 0x04, 0x8e);

#pragma GCC visibility push(default)
extern "C" {
// Asks object for IMFGetService and that for the service. E_NOINTERFACE when the object offers
// no services; MF_E_UNSUPPORTED_SERVICE-like refusals come back as E_NOINTERFACE.
HRESULT MFGetService(IUnknown* object, REFGUID service, REFIID riid, LPVOID* result);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue);
// An empty sample that offers IMFTrackedSample (libmfplat.so; the API set of Store applications
// has it in place of the video renderer's MFCreateVideoSampleFromSurface).
HRESULT MFCreateTrackedSample(IMFTrackedSample** sample);
}
#pragma GCC visibility pop
