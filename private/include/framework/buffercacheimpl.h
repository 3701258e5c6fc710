#pragma once
// The buffer cache of one resources context: the only maker of buffer objects, and the keeper
// of the buffers their users released, memory and all, so that the next request for the same
// shape gets one back without allocating again.
//
// Idle buffers are kept in one list per buffer kind, most recently released first, each list
// holding at most the maximum count (40 until changed); the buffer idle the longest is dropped
// first. An idle buffer is in exactly one list and held by exactly one reference, the list's.
//
// Threads: every list access and every change of the maximum count happens under the cache's
// critical section. New buffers are made and allocated outside it, so device allocations of
// different threads do not wait for each other; buffers the cache destroys (trimmed or cleared)
// are destroyed under it, on the calling thread. The cache takes no lock of its context.
#include <atomic>
#include <cstdint>

#include "framework/buffercache.h"
#include "framework/medianames.h"
#include "framework/resources.h"
#include "platform/allocator.h"
#include "platform/refptr.h"
#include "platform/sync.h"

namespace neb {

class NEBBufferCacheImpl : public NEBInterfaceImpl<NEBBufferCache> {
public:
    // The context is not owned; every buffer made here is bound to it.
    explicit NEBBufferCacheImpl(NEBResources* resources);
    // Destroys every idle buffer.
    ~NEBBufferCacheImpl() override;
    NEBBufferCacheImpl(const NEBBufferCacheImpl&) = delete;
    NEBBufferCacheImpl& operator=(const NEBBufferCacheImpl&) = delete;

    // Does nothing; the cache works without it.
    NEB_ERROR Init() override;
    NEB_ERROR Clear() override;
    int32_t GetMaxCount() override;
    // Lowering the maximum cuts every longer list to the new count, destroying its oldest
    // buffers; raising it changes no list. A negative count is refused and changes nothing.
    NEB_ERROR SetMaxCount(int32_t count) override;
    // An idle plain buffer of the memory type and size, else (host memory only) the idle host
    // buffer with the smallest allocation of at least size and below twice size, given the new
    // size; else a new one.
    NEB_ERROR AllocBuffer(NEB_MEMORY_TYPE memType, uint32_t size, NEBBuffer** buffer) override;
    // The first idle picture of that memory type, format, width and height whose vertical pitch
    // (when one is asked for) and horizontal pitch match; the horizontal pitch is compared for
    // host memory only, 0 asking for the format's minimum pitch. Else a new one.
    NEB_ERROR AllocPictureBuffer(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format,
                                 int32_t width, int32_t height, int32_t hpitch, int32_t vpitch,
                                 NEBPictureBuffer** picture) override;
    // The first idle audio buffer of exactly that shape, else a new one.
    NEB_ERROR AllocAudioBuffer(NEB_MEMORY_TYPE memType, NEB_AUDIO_SAMPLE_FORMAT sampleFormat,
                               int32_t sampleCount, int32_t sampleRate, int32_t channelCount,
                               NEBAudioBuffer** buffer) override;
    // A new, empty, reusable buffer of the kind (NEBBT_BUFFER, NEBBT_PICTURE or NEBBT_AUDIO),
    // handed out through its NEBBuffer face; callers query the picture or audio face. Takes no
    // lock. Any other kind gives NEB_INVALID_PARAM without a trace line.
    NEB_ERROR CreateBuffer(NEB_BUFFER_TYPE type, NEBBuffer** buffer) override;
    // Keeps a buffer whose count reached 0 as the newest idle buffer of its kind, dropping the
    // oldest one when the list passes the maximum; with a maximum of 0 destroys it at once.
    // A buffer that is idle already (released once too often) gives NEB_WRONG_STATE and keeps
    // its place and the list's reference.
    NEB_ERROR OnBufferRelease(NEBBuffer* buffer) override;

private:
    typedef neb_vector<NEBRefPtrAdapted<NEBBuffer>> IdleList;

    // The list of a kind, or null when none was made yet. Needs the lock.
    IdleList* FindList(NEB_BUFFER_TYPE type);
    // Takes entry `index` out of `list` and hands it out with one reference. Needs the lock.
    static NEBBuffer* HandOut(IdleList& list, size_t index);
    // Deletes an idle buffer without running its Release, which would bring it back here.
    static void Destroy(NEBRefPtrAdapted<NEBBuffer>& entry);

    NEBResources* m_resources;
    // Read without the lock by OnBufferRelease's first test.
    std::atomic<int32_t> m_maxCount{40};
    neb_map<NEB_BUFFER_TYPE, IdleList> m_idle;
    NEBCriticalSection m_lock;
};

// The process-wide count of pictures in OpenCL images that AllocPictureBuffer made new and
// handed out again. Plain additions: a diagnostic, not an exact count when pictures are made on
// several threads. Its line goes to the debugger output when the library unloads.
struct NEBBufferCacheTracer {
    int64_t m_iCreatedCount = 0;
    int64_t m_iReusedCount = 0;

    static NEBBufferCacheTracer& Instance();
    // Writes "\n+++ NEBBufferCacheImpl(NEBMT_IMAGEOPENCL): m_iCreatedCount=...
    // m_iReusedCount=...\n\n" to the debugger output.
    void Report() const;
};

}  // namespace neb
