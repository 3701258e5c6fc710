// The buffer cache: making buffers, keeping released ones and matching requests to them.
#include "framework/buffercacheimpl.h"

#include <algorithm>

#include "framework/audiobuffer.h"
#include "framework/bufferimpl.h"
#include "framework/picturebufferimpl.h"
#include "platform/os.h"
#include "platform/trace.h"
#include "platform/wideformat.h"

namespace neb {

namespace {

// Hands out plain, picture and audio buffers, taking an idle one that fits before making a new
// one. Idle buffers sit in m_idle, one list per buffer type with the latest release at the front.
// NEBBufferImpl::Release brings a buffer in through OnBufferRelease once its count reaches 0, and
// the three Alloc calls take one out through HandOut or else go on to CreateBuffer and Alloc. The
// lists are used under m_lock. A list entry holds one reference, and an entry that must go leaves
// through Destroy, since a normal Release would bring the buffer back here.
const wchar_t* const kScope = L"NEBBufferCacheImpl";
const uint32_t kInfinite = 0xFFFFFFFF;

// Reports the tracer's counters when the library unloads.
struct CacheTracerLifetime {
    // Touching the tracer here makes its static finish construction before this object does.
    // Statics are destroyed in reverse order, so the tracer is still alive when the destructor
    // below reports.
    CacheTracerLifetime() { NEBBufferCacheTracer::Instance(); }
    ~CacheTracerLifetime() { NEBBufferCacheTracer::Instance().Report(); }
} g_cacheTracerLifetime;

// Whether an idle picture has the shape asked for.
bool PictureMatches(NEBBuffer* buffer, NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format,
                    int32_t width, int32_t height, int32_t hpitch, int32_t vpitch) {
    NEBRefPtr<NEBPictureBuffer> picture(buffer);
    if (!picture) return false;
    if (buffer->GetMemoryType() != memType || picture->GetFormat() != format ||
        picture->GetWidth() != width || picture->GetHeight() != height)
        return false;
    // A vpitch of 0 accepts whatever the idle picture has; another value must be met exactly,
    // whatever the memory kind.
    if (vpitch != 0 && picture->GetVPitch() != vpitch) return false;
    // Only host pictures are addressed by their row pitch; every other kind keeps the pitch its
    // device gave it.
    if (memType != NEBMT_HOST) return true;
    // For a host picture an hpitch of 0 does not mean any pitch: it means the one
    // NEBPictureFormatMinPitch gives, so an idle picture with wider rows is passed over.
    if (hpitch != 0) return picture->GetHPitch() == hpitch;
    return picture->GetHPitch() == NEBPictureFormatMinPitch(width, format);
}

// All five values must be equal, with no best fit as for plain buffers. They can be compared
// because a release to the cache does not run Free, so an idle audio buffer still has its format,
// counts and rate.
bool AudioMatches(NEBBuffer* buffer, NEB_MEMORY_TYPE memType,
                  NEB_AUDIO_SAMPLE_FORMAT sampleFormat, int32_t sampleCount, int32_t sampleRate,
                  int32_t channelCount) {
    NEBRefPtr<NEBAudioBuffer> audio(buffer);
    if (!audio) return false;
    return buffer->GetMemoryType() == memType && audio->GetSampleFormat() == sampleFormat &&
           audio->GetSampleCount() == sampleCount && audio->GetSampleRate() == sampleRate &&
           audio->GetChannelCount() == channelCount;
}

}  // namespace

NEBBufferCacheTracer& NEBBufferCacheTracer::Instance() {
    static NEBBufferCacheTracer tracer;
    return tracer;
}

void NEBBufferCacheTracer::Report() const {
    wchar_t line[1000];
    neb_swprintf(line, 1000,
                 L"\n+++ NEBBufferCacheImpl(NEBMT_IMAGEOPENCL): m_iCreatedCount=%I64d "
                 L"m_iReusedCount=%I64d\n\n",
                 m_iCreatedCount, m_iReusedCount);
    neb_debug_trace(line);
}

NEBBufferCacheImpl::NEBBufferCacheImpl(NEBResources* resources) : m_resources(resources) {}

NEBBufferCacheImpl::~NEBBufferCacheImpl() {
    Clear();
}

NEB_ERROR NEBBufferCacheImpl::Init() {
    return NEB_OK;
}

NEB_ERROR NEBBufferCacheImpl::Clear() {
    NEBLock lock(&m_lock, kInfinite);
    // The lists leave the map before their buffers go, so nothing a destructor does can meet a
    // half-cleared map.
    neb_map<NEB_BUFFER_TYPE, IdleList> idle;
    idle.swap(m_idle);
    for (auto& kind : idle) {
        for (auto& entry : kind.second) Destroy(entry);
    }
    return NEB_OK;
}

int32_t NEBBufferCacheImpl::GetMaxCount() {
    NEBLock lock(&m_lock, kInfinite);
    return m_maxCount.load(std::memory_order_relaxed);
}

// The limit counts per buffer type, not in total. Going from 10 to 4 with 7 idle pictures and 3
// idle audio buffers destroys the 3 oldest pictures and no audio buffer. Raising it touches no
// list, and 0 empties them and turns caching off.
NEB_ERROR NEBBufferCacheImpl::SetMaxCount(int32_t count) {
    NEB_CHECK_CONDITION(count >= 0, NEB_INVALID_PARAM, kScope, L"SetMaxCount() - Invalid Param");
    NEBLock lock(&m_lock, kInfinite);
    if (count < m_maxCount.load(std::memory_order_relaxed)) {
        for (auto& kind : m_idle) {
            IdleList& list = kind.second;
            while (list.size() > static_cast<size_t>(count)) {
                NEBRefPtrAdapted<NEBBuffer> oldest = list.back();
                list.pop_back();
                Destroy(oldest);
            }
        }
    }
    m_maxCount.store(count, std::memory_order_relaxed);
    return NEB_OK;
}

NEB_ERROR NEBBufferCacheImpl::AllocBuffer(NEB_MEMORY_TYPE memType, uint32_t size,
                                          NEBBuffer** buffer) {
    NEB_CHECK_CONDITION(buffer, NEB_INVALID_PARAM, kScope, L"AllocBuffer() - Invalid Param");
    {
        NEBLock lock(&m_lock, kInfinite);
        if (IdleList* list = FindList(NEBBT_BUFFER)) {
            size_t chosen = list->size();
            bool exact = false;
            uint32_t chosenAllocation = 0;
            for (size_t i = 0; i < list->size(); ++i) {
                NEBBuffer* idle = (*list)[i];
                // Same size and kind ends the search at once. OpenCL memory can be reused here in
                // this way alone, since the best fit below compares host allocations.
                if (idle->GetSize() == size && idle->GetMemoryType() == memType) {
                    chosen = i;
                    exact = true;
                    break;
                }
                if (memType != NEBMT_HOST || idle->GetMemoryType() != NEBMT_HOST) continue;
                // Twice the size is taken in 64 bits: it does not wrap for sizes past 2 GiB.
                const uint32_t allocated = idle->GetAllocatedSize();
                // For 1000 bytes an allocation from 1000 to 1999 is accepted, so one of 1088 fits,
                // while one of 2048 is left for larger requests.
                if (allocated < size || allocated >= 2 * static_cast<uint64_t>(size)) continue;
                // The smallest allocation that fits wins; on a tie the entry nearer the front,
                // released later, is kept.
                if (chosen == list->size() || allocated < chosenAllocation) {
                    chosen = i;
                    chosenAllocation = allocated;
                }
            }
            if (chosen != list->size()) {
                // A best fit only takes the new size: its allocation is large enough.
                if (!exact) (*list)[chosen]->Alloc(memType, size);
                *buffer = HandOut(*list, chosen);
                return NEB_OK;
            }
        }
    }
    // Nothing idle fits, and this method's lock is already released, so the allocation does not
    // hold up other users of the cache. If Alloc fails, created drops its reference and the
    // buffer, having no memory, is deleted instead of cached.
    NEBRefPtr<NEBBuffer> created;
    NEB_CHECK_RESULT(CreateBuffer(NEBBT_BUFFER, &created), kScope,
                     L"AllocBuffer()- CreateBuffer Failed");
    NEB_CHECK_RESULT(created->Alloc(memType, size), kScope, L"AllocBuffer()- Alloc Failed");
    *buffer = created.Detach();
    return NEB_OK;
}

NEB_ERROR NEBBufferCacheImpl::AllocPictureBuffer(NEB_MEMORY_TYPE memType,
                                                 NEB_PICTURE_FORMAT format, int32_t width,
                                                 int32_t height, int32_t hpitch, int32_t vpitch,
                                                 NEBPictureBuffer** picture) {
    NEB_CHECK_CONDITION(picture, NEB_INVALID_PARAM, kScope,
                        L"AllocPictureBuffer() - Invalid Param");
    {
        NEBLock lock(&m_lock, kInfinite);
        if (IdleList* list = FindList(NEBBT_PICTURE)) {
            for (size_t i = 0; i < list->size(); ++i) {
                if (!PictureMatches((*list)[i], memType, format, width, height, hpitch, vpitch))
                    continue;
                NEBBuffer* taken = HandOut(*list, i);
                // The face takes its own reference before the one from HandOut is dropped, so the
                // count goes 1, 2, 1. Dropping first would reach 0 and send the buffer back to the
                // idle list.
                NEBRefPtr<NEBPictureBuffer> face(taken);
                taken->Release();   // the caller's reference is now the face's
                if (memType == NEBMT_IMAGEOPENCL) ++NEBBufferCacheTracer::Instance().m_iReusedCount;
                *picture = face.Detach();
                return NEB_OK;
            }
        }
    }
    NEBRefPtr<NEBBuffer> created;
    NEB_CHECK_RESULT(CreateBuffer(NEBBT_PICTURE, &created), kScope,
                     L"AllocPictureBuffer()- CreateBuffer Failed");
    NEBRefPtr<NEBPictureBuffer> face(created);
    const NEB_ERROR err = face->Alloc(memType, format, width, height, hpitch, vpitch);
    NEB_CHECK_RESULT(err, kScope, L"AllocPictureBuffer()- Alloc Failed");
    if (memType == NEBMT_IMAGEOPENCL) ++NEBBufferCacheTracer::Instance().m_iCreatedCount;
    *picture = face.Detach();
    return err;
}

NEB_ERROR NEBBufferCacheImpl::AllocAudioBuffer(NEB_MEMORY_TYPE memType,
                                               NEB_AUDIO_SAMPLE_FORMAT sampleFormat,
                                               int32_t sampleCount, int32_t sampleRate,
                                               int32_t channelCount, NEBAudioBuffer** buffer) {
    NEB_CHECK_CONDITION(buffer, NEB_INVALID_PARAM, kScope, L"AllocAudioBuffer() - Invalid Param");
    {
        NEBLock lock(&m_lock, kInfinite);
        if (IdleList* list = FindList(NEBBT_AUDIO)) {
            for (size_t i = 0; i < list->size(); ++i) {
                if (!AudioMatches((*list)[i], memType, sampleFormat, sampleCount, sampleRate,
                                  channelCount))
                    continue;
                NEBBuffer* taken = HandOut(*list, i);
                NEBRefPtr<NEBAudioBuffer> face(taken);
                taken->Release();   // the caller's reference is now the face's
                *buffer = face.Detach();
                return NEB_OK;
            }
        }
    }
    NEBRefPtr<NEBBuffer> created;
    NEB_CHECK_RESULT(CreateBuffer(NEBBT_AUDIO, &created), kScope,
                     L"AllocAudioBuffer()- CreateBuffer Failed");
    NEBRefPtr<NEBAudioBuffer> face(created);
    const NEB_ERROR err = face->Alloc(memType, sampleFormat, sampleCount, sampleRate, channelCount);
    NEB_CHECK_RESULT(err, kScope, L"AllocAudioBuffer()- Alloc Failed");
    *buffer = face.Detach();
    return err;
}

NEB_ERROR NEBBufferCacheImpl::CreateBuffer(NEB_BUFFER_TYPE type, NEBBuffer** buffer) {
    NEB_CHECK_CONDITION(buffer, NEB_INVALID_PARAM, kScope, L"CreateBuffer() - Invalid Param");
    NEBBuffer* created = nullptr;
    switch (type) {
    case NEBBT_BUFFER:
        created = new NEBBufferImpl(m_resources);
        break;
    case NEBBT_PICTURE:
        created = new NEBPictureBufferImpl(m_resources);
        break;
    case NEBBT_AUDIO:
        created = new NEBAudioBufferImpl(m_resources);
        break;
    default:
        return NEB_INVALID_PARAM;
    }
    // This is the caller's reference. The buffer has no memory until Alloc is called on it.
    created->Acquire();
    *buffer = created;
    return NEB_OK;
}

// Release calls this with the count at 0, so from here the cache decides whether the buffer lives.
// The caller must not touch it afterwards: it may be deleted, or already be in use by another
// thread.
NEB_ERROR NEBBufferCacheImpl::OnBufferRelease(NEBBuffer* buffer) {
    NEB_CHECK_CONDITION(buffer, NEB_INVALID_PARAM, kScope, L"OnBufferRelease() - Invalid Param");
    if (m_maxCount.load(std::memory_order_relaxed) == 0) {
        delete buffer;
        return NEB_OK;
    }
    NEBLock lock(&m_lock, kInfinite);
    IdleList& list = m_idle[buffer->GetBufferType()];
    const auto same = [buffer](const NEBRefPtrAdapted<NEBBuffer>& entry) {
        return static_cast<NEBBuffer*>(entry) == buffer;
    };
    if (std::any_of(list.begin(), list.end(), same)) {
        // The faulty extra Release took the list's own reference; it is given back so that the
        // buffer stays idle with exactly one reference and leaves the list normally later.
        buffer->Acquire();
        nebTrace(0, kScope, L"NEBBuffer::Release was called too many times");
        return NEB_WRONG_STATE;
    }
    list.insert(list.begin(), NEBRefPtrAdapted<NEBBuffer>(NEBRefPtr<NEBBuffer>(buffer)));
    // The limit is read again under the lock. If SetMaxCount(0) emptied the lists since the check
    // above, the buffer just inserted is destroyed at once.
    if (list.size() > static_cast<uint32_t>(m_maxCount.load(std::memory_order_relaxed))) {
        NEBRefPtrAdapted<NEBBuffer> oldest = list.back();
        list.pop_back();
        Destroy(oldest);
    }
    return NEB_OK;
}

NEBBufferCacheImpl::IdleList* NEBBufferCacheImpl::FindList(NEB_BUFFER_TYPE type) {
    // find is used because m_idle[type] would add an empty list on a mere lookup. The pointer is
    // good only while the caller holds m_lock.
    auto found = m_idle.find(type);
    return found == m_idle.end() ? nullptr : &found->second;
}

// Call with m_lock held and an index inside the list.
NEBBuffer* NEBBufferCacheImpl::HandOut(IdleList& list, size_t index) {
    // The caller's reference comes first, so erasing the list's one never reaches 0.
    NEBBuffer* buffer = list[index];
    buffer->Acquire();
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return buffer;
}

void NEBBufferCacheImpl::Destroy(NEBRefPtrAdapted<NEBBuffer>& entry) {
    // Detach gives the pointer up without a Release, so the delete runs once and the buffer does
    // not return through OnBufferRelease. The list's reference must be the last one.
    delete entry.Detach();
}

}  // namespace neb
