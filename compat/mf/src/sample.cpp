// Samples, and the tracked samples of the video renderer that report their release.
#include "attributes.h"
#include "buffers.h"

#include <d3d11.h>

#include <mutex>
#include <vector>

namespace compat_mf {
namespace {

// Implements samples: an ordered list of buffers with an optional time and duration, plus
// attributes from the base class. A tracked sample can also be given an allocator through
// SetAllocator. When its last reference goes, LastRelease detaches the allocator and posts a
// callback that hands the sample over inside an async result, so it can be used again. The sample
// owns one reference to each buffer in its list. m_mutex guards the list, the timing and the
// allocator pair.
class Sample final : public AttributesOf<IMFSample>, public IMFTrackedSample, public RefCounted {
public:
    explicit Sample(bool tracked) : m_tracked(tracked) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (Offer<IMFSample>(riid, this, object) || Offer<IMFAttributes>(riid, this, object) ||
            Offer<IUnknown>(riid, static_cast<IMFSample*>(this), object) ||
            (m_tracked && Offer<IMFTrackedSample>(riid, this, object)))
            return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override { return GetTiming(m_time, m_hasTime, time); }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override { return SetTiming(m_time, m_hasTime, time); }
    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override {
        return GetTiming(m_duration, m_hasDuration, duration);
    }
    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override {
        return SetTiming(m_duration, m_hasDuration, duration);
    }

    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override {
        if (!count) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        *count = static_cast<DWORD>(m_buffers.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        if (!buffer) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (index >= m_buffers.size()) return E_INVALIDARG;
        *buffer = m_buffers[index];
        (*buffer)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override {
        if (!buffer) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        buffer->AddRef();
        m_buffers.push_back(buffer);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
        std::vector<IMFMediaBuffer*> gone;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The list is emptied under the lock but released after it, so no buffer's Release
            // runs while the mutex is held.
            gone.swap(m_buffers);
        }
        for (IMFMediaBuffer* buffer : gone) buffer->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override {
        if (!length) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        DWORD total = 0;
        for (IMFMediaBuffer* buffer : m_buffers) {
            DWORD current = 0;
            HRESULT hr = buffer->GetCurrentLength(&current);
            // One failing buffer fails the whole call, and the caller's length is left unwritten.
            if (FAILED(hr)) return hr;
            total += current;
        }
        *length = total;
        return S_OK;
    }

    // The allocator is held until the release is reported; a second one before that is refused.
    HRESULT STDMETHODCALLTYPE SetAllocator(IMFAsyncCallback* allocator, IUnknown* state) override {
        if (!allocator) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Overwriting the pair would lose the references it holds. LastRelease empties the slot,
        // so the allocator may be set again for the next round, even from inside the callback.
        if (m_allocator) return MF_E_NOTACCEPTING;
        allocator->AddRef();
        if (state) state->AddRef();
        m_allocator = allocator;
        m_state = state;
        return S_OK;
    }

private:
    ~Sample() override {
        RemoveAllBuffers();
        if (m_allocator) m_allocator->Release();
        if (m_state) m_state->Release();
    }

    // Called when the count reaches 0. With an allocator the sample stays alive and its release
    // is reported on the worker thread, never inside the caller's Release (the caller may hold
    // locks that the allocator takes).
    bool LastRelease() override {
        IMFAsyncCallback* allocator = nullptr;
        IUnknown* state = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            allocator = m_allocator;
            state = m_state;
            // The pair moves to the posted task, which releases it after the callback. Clearing
            // the fields means the next drop to 0 reports nothing unless SetAllocator was called
            // again.
            m_allocator = nullptr;
            m_state = nullptr;
        }
        // Without an allocator there is nobody to tell, and the sample ends in the ordinary way.
        if (!allocator) return false;
        Post([this, allocator, state] {
            // Nobody else can reach the sample now: the result takes the one new reference.
            AddRefImpl();
            IMFAsyncResult* result = CreateAsyncResult(static_cast<IMFSample*>(this), state, S_OK, nullptr);
            // The count goes from 0 to 1 by hand, to 2 with the result's reference, and back to 1
            // here. From then on the result alone keeps the sample alive, unless the callback
            // takes a reference.
            ReleaseImpl();
            allocator->Invoke(result);
            // The sample lives on when the allocator kept a reference, and goes with the
            // result's reference otherwise.
            result->Release();
            allocator->Release();
            if (state) state->Release();
        });
        return true;
    }

    // The field and its flag come by reference so that they are read under the lock; passed by
    // value, they would be read before it.
    HRESULT GetTiming(const LONGLONG& field, const bool& has, LONGLONG* out) {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!has) return MF_E_NO_SAMPLE_TIMESTAMP;
        *out = field;
        return S_OK;
    }
    HRESULT SetTiming(LONGLONG& field, bool& has, LONGLONG value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        field = value;
        // A separate flag is needed because 0 is a valid time and cannot stand for "not set".
        has = true;
        return S_OK;
    }

    const bool m_tracked;
    std::mutex m_mutex;
    LONGLONG m_time = 0;
    LONGLONG m_duration = 0;
    bool m_hasTime = false;
    bool m_hasDuration = false;
    std::vector<IMFMediaBuffer*> m_buffers;
    IMFAsyncCallback* m_allocator = nullptr;
    IUnknown* m_state = nullptr;
};

HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer) {
    if (!buffer) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_buffers.empty()) return E_UNEXPECTED;
    // A single buffer is already contiguous, so it is shared with the caller and nothing is
    // copied.
    if (m_buffers.size() == 1) {
        *buffer = m_buffers[0];
        (*buffer)->AddRef();
        return S_OK;
    }
    // Join the current bytes of every buffer into one buffer that replaces them.
    DWORD total = 0;
    for (IMFMediaBuffer* part : m_buffers) {
        DWORD current = 0;
        HRESULT hr = part->GetCurrentLength(&current);
        if (FAILED(hr)) return hr;
        total += current;
    }
    // Buffers holding 100 and 50 bytes give a total of 150: the first is copied to offset 0, the
    // second to offset 100.
    IMFMediaBuffer* joined = CreateMemoryBuffer(total);
    BYTE* target = nullptr;
    joined->Lock(&target, nullptr, nullptr);
    HRESULT hr = S_OK;
    for (IMFMediaBuffer* part : m_buffers) {
        BYTE* source = nullptr;
        DWORD current = 0;
        hr = part->Lock(&source, nullptr, &current);
        if (FAILED(hr)) break;
        std::memcpy(target, source, current);
        target += current;
        part->Unlock();
    }
    joined->Unlock();
    // The old list has not been touched yet, so a part that cannot be locked leaves the sample as
    // it was.
    if (FAILED(hr)) {
        joined->Release();
        return hr;
    }
    // Marks the copied bytes as valid, so that GetTotalLength gives the same sum as before the
    // join.
    joined->SetCurrentLength(total);
    for (IMFMediaBuffer* part : m_buffers) part->Release();
    // The list takes over the creation reference, and the AddRef below is the caller's own.
    m_buffers.assign(1, joined);
    joined->AddRef();
    *buffer = joined;
    return S_OK;
}

}  // namespace
}  // namespace compat_mf

using namespace compat_mf;

extern "C" HRESULT MFCreateSample(IMFSample** sample) {
    if (!sample) return E_POINTER;
    *sample = new Sample(false);
    return S_OK;
}

extern "C" HRESULT MFCreateTrackedSample(IMFTrackedSample** sample) {
    if (!sample) return E_POINTER;
    *sample = new Sample(true);
    return S_OK;
}

extern "C" HRESULT compat_mf_create_video_sample_from_surface(IUnknown* surface, IMFSample** sample) {
    if (!sample) return E_POINTER;
    IMFMediaBuffer* buffer = nullptr;
    if (surface) {
        // A surface of either Direct3D version becomes the sample's one buffer.
        HRESULT hr = compat_mf_create_dx_surface_buffer(__uuidof(IDirect3DSurface9), surface, FALSE, &buffer);
        // The Direct3D 9 attempt comes first; if both fail, the caller gets the error of the
        // second one.
        if (FAILED(hr)) hr = MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), surface, 0, FALSE, &buffer);
        if (FAILED(hr)) return hr;
    }
    // A null surface is accepted and gives a tracked sample without buffers, to which the caller
    // can add its own.
    Sample* created = new Sample(true);
    if (buffer) {
        created->AddBuffer(buffer);
        // AddBuffer took its own reference, so the local one is dropped and the sample is left as
        // the owner.
        buffer->Release();
    }
    *sample = created;
    return S_OK;
}
