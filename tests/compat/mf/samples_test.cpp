// Samples, memory buffers and tracked samples.
#include "test_callbacks.h"

#include <atlbase.h>
#include <compat_mf.h>
#include <evr.h>
#include <mfapi.h>

#include <gtest/gtest.h>

#include <mutex>

using ATL::CComPtr;

namespace {

// Covers memory buffers, 2-D memory buffers, plain samples and tracked samples; the filled buffers
// come from one helper that also checks the lengths of a new buffer. The tracked sample tests
// follow a sample whose last reference goes: it is handed to its allocator's Invoke on another
// thread, where Pool keeps it or lets it go. That happens asynchronously, so they call
// compat_mf_wait_for_callbacks before they look at the outcome.
CComPtr<IMFMediaBuffer> MemoryBuffer(DWORD size, BYTE fill) {
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(S_OK, MFCreateMemoryBuffer(size, &buffer));
    BYTE* data = nullptr;
    DWORD max = 0, current = 7;
    EXPECT_EQ(S_OK, buffer->Lock(&data, &max, &current));
    EXPECT_EQ(size, max);
    EXPECT_EQ(0u, current);
    std::memset(data, fill, size);
    EXPECT_EQ(S_OK, buffer->Unlock());
    // Writing through the lock leaves the current length at 0. Samples add up current lengths, so
    // the length has to be set for the bytes to count.
    EXPECT_EQ(S_OK, buffer->SetCurrentLength(size));
    return buffer;
}

TEST(MemoryBuffer, LengthsAndLocking) {
    CComPtr<IMFMediaBuffer> buffer = MemoryBuffer(16, 0xAB);
    DWORD length = 0;
    EXPECT_EQ(S_OK, buffer->GetMaxLength(&length));
    EXPECT_EQ(16u, length);
    EXPECT_EQ(S_OK, buffer->GetCurrentLength(&length));
    EXPECT_EQ(16u, length);
    // 17 is one more than the 16 bytes the buffer was made with.
    EXPECT_EQ(E_INVALIDARG, buffer->SetCurrentLength(17));
    // The helper has already paired its Lock with an Unlock, so no lock is left to give back.
    EXPECT_EQ(E_UNEXPECTED, buffer->Unlock());
    EXPECT_EQ(E_POINTER, buffer->Lock(nullptr, nullptr, nullptr));
    EXPECT_EQ(E_POINTER, MFCreateMemoryBuffer(4, nullptr));
}

// Pitches here are multiples of 64: 176 becomes 192, 68 becomes 128 and 64 stays. The row count
// includes the chroma rows, so 176 x 144 NV12 occupies 192 x 216 bytes.
TEST(Memory2DBuffer, RowsArePaddedAndBothLocksSeeTheSameBytes) {
    struct Row {
        DWORD width, height, fourcc;
        BOOL bottomUp;
        HRESULT result;
        LONG pitch;
        DWORD rows;
    } rows[] = {
        {176, 144, 0x3231564E, FALSE, S_OK, 192, 216},  // NV12: luma rows, then half as many chroma rows
        {64, 31, 0x3231564E, FALSE, S_OK, 64, 47},      // an odd height rounds the chroma rows up
        {17, 2, 22, FALSE, S_OK, 128, 2},               // RGB32: 68 bytes a row, padded to 128
        {16, 16, 0x32595559, FALSE, E_INVALIDARG, 0, 0},
        {16, 16, 22, TRUE, E_INVALIDARG, 0, 0},
        {0, 16, 22, FALSE, E_INVALIDARG, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << " fourcc " << row.fourcc);
        CComPtr<IMFMediaBuffer> buffer;
        ASSERT_EQ(row.result, MFCreate2DMediaBuffer(row.width, row.height, row.fourcc, row.bottomUp, &buffer));
        // A refused call leaves the out pointer null, and there is no buffer for the remaining
        // checks.
        if (FAILED(row.result)) {
            EXPECT_EQ(buffer, nullptr);
            continue;
        }
        CComPtr<IMF2DBuffer> buffer2D;
        ASSERT_EQ(S_OK, buffer->QueryInterface(IID_PPV_ARGS(&buffer2D)));
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        ASSERT_EQ(S_OK, buffer2D->Lock2D(&scanline0, &pitch));
        EXPECT_EQ(pitch, row.pitch);
        scanline0[size_t(pitch) * row.rows - 1] = 0x5A;  // the last byte is inside the buffer
        EXPECT_EQ(S_OK, buffer2D->Unlock2D());
        EXPECT_EQ(E_UNEXPECTED, buffer2D->Unlock2D());
        BYTE* data = nullptr;
        DWORD max = 0;
        ASSERT_EQ(S_OK, buffer->Lock(&data, &max, nullptr));
        // The 1-D lock covers the padding too, so its length is pitch times rows and not the
        // visible bytes.
        EXPECT_EQ(max, DWORD(pitch) * row.rows);
        EXPECT_EQ(data, scanline0);
        // The byte written through the 2-D lock is read back through the 1-D lock.
        EXPECT_EQ(data[max - 1], 0x5A);
        EXPECT_EQ(S_OK, buffer->Unlock());
    }
}

TEST(Sample, TimesBuffersAndContiguousCopy) {
    CComPtr<IMFSample> sample;
    ASSERT_EQ(S_OK, MFCreateSample(&sample));
    LONGLONG time = 7;
    EXPECT_EQ(MF_E_NO_SAMPLE_TIMESTAMP, sample->GetSampleTime(&time));
    EXPECT_EQ(MF_E_NO_SAMPLE_TIMESTAMP, sample->GetSampleDuration(&time));
    // Both failed getters left the variable as it was.
    EXPECT_EQ(7, time);
    sample->SetSampleTime(400000);
    // Times are in units of 100 ns: 400000 is 40 ms, and 333667 is about one frame at 29.97 frames
    // a second.
    sample->SetSampleDuration(333667);
    EXPECT_EQ(S_OK, sample->GetSampleTime(&time));
    EXPECT_EQ(400000, time);
    EXPECT_EQ(S_OK, sample->GetSampleDuration(&time));
    EXPECT_EQ(333667, time);

    CComPtr<IMFMediaBuffer> joined;
    // A sample without buffers has nothing to join.
    EXPECT_EQ(E_UNEXPECTED, sample->ConvertToContiguousBuffer(&joined));
    CComPtr<IMFMediaBuffer> first = MemoryBuffer(4, 1), second = MemoryBuffer(3, 2);
    EXPECT_EQ(S_OK, sample->AddBuffer(first));
    ASSERT_EQ(S_OK, sample->ConvertToContiguousBuffer(&joined));
    EXPECT_EQ(first.p, joined.p);  // one buffer is its own contiguous form
    // Empties the smart pointer before its address is passed out again; otherwise the reference it
    // holds would be overwritten and leaked.
    joined.Release();
    EXPECT_EQ(S_OK, sample->AddBuffer(second));
    DWORD count = 0, total = 0;
    EXPECT_EQ(S_OK, sample->GetTotalLength(&total));
    EXPECT_EQ(7u, total);
    // With two buffers the call copies 4 + 3 bytes into a new one and puts that in their place, so
    // the count drops to 1.
    ASSERT_EQ(S_OK, sample->ConvertToContiguousBuffer(&joined));
    EXPECT_EQ(S_OK, sample->GetBufferCount(&count));
    EXPECT_EQ(1u, count);
    BYTE* data = nullptr;
    DWORD current = 0;
    ASSERT_EQ(S_OK, joined->Lock(&data, nullptr, &current));
    const BYTE expected[] = {1, 1, 1, 1, 2, 2, 2};
    ASSERT_EQ(7u, current);
    EXPECT_EQ(0, std::memcmp(expected, data, 7));
    joined->Unlock();
    CComPtr<IMFMediaBuffer> byIndex;
    // Index 1 was the second buffer before the join and is out of range after it.
    EXPECT_EQ(E_INVALIDARG, sample->GetBufferByIndex(1, &byIndex));
    EXPECT_EQ(S_OK, sample->GetBufferByIndex(0, &byIndex));
    EXPECT_EQ(joined.p, byIndex.p);
    // A plain sample is not a tracked one.
    CComPtr<IMFTrackedSample> tracked;
    EXPECT_EQ(E_NOINTERFACE, sample->QueryInterface(IID_PPV_ARGS(&tracked)));
    EXPECT_EQ(E_POINTER, MFCreateSample(nullptr));
}

// An allocator as the transform's pool is: it keeps a returned sample (a new reference and the
// allocator set again) or lets it go.
class Pool : public RecordingCallback {
public:
    // The function runs inside RecordingCallback::Invoke, before the count goes up. It captures
    // this while the members below are not yet constructed, which works because nothing calls it
    // until the pool is handed out.
    Pool()
        : RecordingCallback([this](IMFAsyncResult* result) {
              CComPtr<IUnknown> object;
              EXPECT_EQ(S_OK, result->GetObject(&object));
              CComPtr<IMFSample> sample;
              EXPECT_EQ(S_OK, object->QueryInterface(IID_PPV_ARGS(&sample)));
              // Declared last, so the mutex is released before the local references to the sample
              // go. Dropping the sample therefore happens outside the lock.
              std::lock_guard<std::mutex> lock(mutex);
              if (keep) idle = sample;
          }) {}
    std::mutex mutex;
    bool keep = true;
    CComPtr<IMFSample> idle;
};

// One sample makes the trip twice. The first time the pool keeps it, and the test checks that it
// is the same object; the second time the pool lets it go.
TEST(TrackedSampleThread, ComesBackThroughInvokeOnAnotherThreadAndIsHandedOutAgain) {
    Pool pool;
    IMFSample* raw = nullptr;
    ASSERT_EQ(S_OK, MFCreateVideoSampleFromSurface(nullptr, &raw));
    CComPtr<IMFTrackedSample> tracked;
    ASSERT_EQ(S_OK, raw->QueryInterface(IID_PPV_ARGS(&tracked)));
    EXPECT_EQ(S_OK, tracked->SetAllocator(&pool, nullptr));
    // An allocator can be set once per trip; it is accepted again below, after the sample has come
    // back.
    EXPECT_EQ(MF_E_NOTACCEPTING, tracked->SetAllocator(&pool, nullptr));
    EXPECT_EQ(2u, pool.references.load());  // the sample holds its allocator
    raw->SetUINT32(MF_MT_SAMPLE_SIZE, 5);
    // Leaves raw as the last reference, so that the Release under the lock is the one that sends
    // the sample back.
    tracked.Release();
    {
        // Released while the caller holds a lock the allocator takes: Invoke must not run here.
        std::lock_guard<std::mutex> lock(pool.mutex);
        raw->Release();
        // Not a race: the allocator's function needs the mutex held here, and the count goes up
        // only after that function returns.
        EXPECT_EQ(0, pool.invocations.load());
    }
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(1, pool.invocations.load());
    // The wait above makes it possible to read the thread and the idle sample without the lock.
    EXPECT_NE(std::this_thread::get_id(), pool.thread);
    EXPECT_EQ(1u, pool.references.load());  // given back after the report
    ASSERT_EQ(raw, pool.idle.p);            // the same sample, alive with its attributes
    UINT32 size = 0;
    EXPECT_EQ(S_OK, pool.idle->GetUINT32(MF_MT_SAMPLE_SIZE, &size));
    EXPECT_EQ(5u, size);

    // Handed out again with the allocator set again, and this time let go: destroyed (the
    // sanitizer run shows nothing leaks).
    CComPtr<IMFTrackedSample> again;
    ASSERT_EQ(S_OK, pool.idle->QueryInterface(IID_PPV_ARGS(&again)));
    EXPECT_EQ(S_OK, again->SetAllocator(&pool, nullptr));
    again.Release();
    // No callback is pending at this point, so the flag can change without the mutex.
    pool.keep = false;
    // The pool's reference is the last one, so this starts the second trip.
    pool.idle.Release();
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(2, pool.invocations.load());
    EXPECT_EQ(nullptr, pool.idle.p);
    EXPECT_EQ(1u, pool.references.load());
}

TEST(TrackedSample, WithoutAnAllocatorItIsSimplyDestroyed) {
    IMFSample* raw = nullptr;
    ASSERT_EQ(S_OK, MFCreateVideoSampleFromSurface(nullptr, &raw));
    // A count of 0 shows that the sample did not stay alive for a callback.
    EXPECT_EQ(0u, raw->Release());
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(E_POINTER, MFCreateVideoSampleFromSurface(nullptr, nullptr));
}

}  // namespace
