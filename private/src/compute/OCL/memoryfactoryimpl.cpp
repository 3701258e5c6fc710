// The OpenCL memory factory: the compute-buffer pool, planes and surfaces.
#include "compute/memoryfactoryimpl.h"

#include "compute/computeplaneimpl.h"
#include "compute/computesurfaceimpl.h"
#include "compute/picturesurfacehelpers.h"
#include "framework/buffercache.h"
#include "framework/picturebuffer.h"
#include "platform/trace.h"
#include "platform/wideformat.h"

namespace neb {
namespace compute {
namespace {

// Creates compute buffers, planes and surfaces, and keeps released buffers for reuse. CreateBuffer
// first searches the pool for a buffer of the same size and makes a new one only on a miss;
// OnBufferRelease puts a buffer back at the front and drops the oldest when the pool is over its
// limit. m_CacheLock guards the pool, while the life record shared with the buffers tells them
// whether the factory still exists. Surfaces with memory of their own start as a picture buffer,
// from a provider or the buffer cache, whose plane images are then wrapped by
// CreateSurfaceFromNative.
const wchar_t kScope[] = L"NEBCMemoryFactoryImplOCL";

// Zeroed before any code of the library runs and never destroyed, so that the report at unload
// and factories destroyed by other static objects still find it.
NEBCBufferCacheTracer g_tracer;

// Has no data; its destructor, run with those of the other static objects, is what triggers the
// report.
struct TracerReportAtUnload {
    ~TracerReportAtUnload() { g_tracer.Report(); }
};
TracerReportAtUnload g_tracer_report;

}  // namespace

// One pair of counters serves all factories, so the totals are not per device.
NEBCBufferCacheTracer& NEBCBufferCacheTracer::Instance() { return g_tracer; }

void NEBCBufferCacheTracer::Report() const {
    wchar_t line[1000];
    // The counters are loaded one after the other, so a report made while buffers are being
    // created may mix two moments. Two misses and one hit in CreateBuffer print as 2 and 1.
    neb_swprintf(line, 1000, L"\n+++ NEBCBufferCacheTracer: m_iCreatedCount=%I64d m_iReusedCount=%I64d\n\n",
                 m_iCreatedCount.load(), m_iReusedCount.load());
    neb_debug_trace(line);
}

// ---- life ----------------------------------------------------------------------------------

NEBCMemoryFactoryImplOCL::NEBCMemoryFactoryImplOCL(NEBCDevice* device, NEBResources* resources)
    : m_pDevice(device), m_pResources(resources), m_life(std::make_shared<NEBCFactoryLife>()) {}

NEBCMemoryFactoryImplOCL::~NEBCMemoryFactoryImplOCL() {
    {
        // From here on a buffer's last release destroys it.
        NEBLock lock(&m_life->lock, 0xFFFFFFFF);
        // Must come before the pool is emptied, or a buffer released meanwhile could be put back
        // into a dying factory. The inner scope ends first, so the two locks are never held
        // together here.
        m_life->alive = false;
    }
    NEBLock lock(&m_CacheLock, 0xFFFFFFFF);
    while (!m_Cache.empty()) {
        // Destroy needs the entry still in place; the pop after it gives up the pool's reference.
        Destroy(m_Cache.front());
        m_Cache.pop_front();
    }
}

// Deletes nothing itself: it detaches the buffer from the factory, and the object goes when its
// last reference does.
void NEBCMemoryFactoryImplOCL::Destroy(NEBCBuffer* buffer) {
    NEBCBufferImplOCL* impl = dynamic_cast<NEBCBufferImplOCL*>(buffer);
    if (impl) impl->LeaveFactory();
}

// Counts idle buffers only, not those lent out, and may be out of date as soon as the lock is
// released.
size_t NEBCMemoryFactoryImplOCL::GetCachedCount() {
    NEBLock lock(&m_CacheLock, 0xFFFFFFFF);
    return m_Cache.size();
}

// ---- buffers -------------------------------------------------------------------------------

NEB_ERROR NEBCMemoryFactoryImplOCL::CreateBufferFromNative(cl_mem buffer, NEBCBuffer** out) {
    NEB_CHECK_CONDITION(out != nullptr, NEB_INVALID_PARAM, kScope,
                        L"CreateBufferFromNative() invalid param: buffer==NULL");
    // Built without this factory or its life record, unlike the buffers CreateBuffer makes.
    NEBCBuffer* made = new NEBCBufferImplOCL(m_pDevice, buffer);
    made->Acquire();
    *out = made;
    return NEB_OK;
}

NEB_ERROR NEBCMemoryFactoryImplOCL::CreateBuffer(uint32_t size, const void* hostData, NEBCBuffer** out) {
    NEB_CHECK_CONDITION(out != nullptr, NEB_INVALID_PARAM, kScope, L"CreateBuffer() invalid param: buffer==NULL");
    NEBLock lock(&m_CacheLock, 0xFFFFFFFF);
    for (auto it = m_Cache.begin(); it != m_Cache.end(); ++it) {
        NEBCBuffer* cached = *it;
        // Only an exact match will do: a pooled buffer of 4096 bytes doesn't serve a request for
        // 4000.
        if (cached->GetSize() != size) continue;
        // The caller's reference is taken before the erase below drops the pool's, so the buffer
        // can't reach zero references in between.
        cached->Acquire();
        // Without host data nothing is written here, so a caller must not count on a reused buffer
        // being zeroed.
        if (hostData) cached->CopyFromSystemMemory(size, hostData, true);
        // The erase invalidates the iterator, which is harmless only because the loop is left
        // right after.
        m_Cache.erase(it);
        NEBCBufferCacheTracer::Instance().m_iReusedCount += 1;
        *out = cached;
        return NEB_OK;
    }
    // The life record goes along so that a buffer outliving the factory can still find out that it
    // is gone.
    NEBCBuffer* made = new NEBCBufferImplOCL(m_pDevice, this, m_life, size, hostData);
    NEBCBufferCacheTracer::Instance().m_iCreatedCount += 1;
    made->Acquire();
    *out = made;
    return NEB_OK;
}

NEB_ERROR NEBCMemoryFactoryImplOCL::OnBufferRelease(NEBCBuffer* buffer) {
    NEB_CHECK_CONDITION(buffer != nullptr, NEB_INVALID_PARAM, kScope, L"OnBufferRelease() invalid param: buffer==NULL");
    NEBLock lock(&m_CacheLock, 0xFFFFFFFF);
    for (NEBRefPtrAdapted<NEBCBuffer>& cached : m_Cache) {
        // A buffer listed twice could be lent to two callers at once, so the whole pool is
        // searched before the insertion.
        const bool bBufferAlreadyInCache = static_cast<NEBCBuffer*>(cached) == buffer;
        NEB_CHECK_CONDITION(!bBufferAlreadyInCache, NEB_WRONG_STATE, kScope,
                            L"NEBBuffer::Release was called too many times");
    }
    // The newest release goes to the front, where CreateBuffer starts its search, and the entry
    // holds a reference.
    m_Cache.push_front(NEBRefPtr<NEBCBuffer>(buffer));
    // Each call adds one entry, so removing a single one is enough to restore the limit.
    if (m_Cache.size() > kMaxCachedBuffers) {
        // The least recently released goes at once, under the lock.
        Destroy(m_Cache.back());
        m_Cache.pop_back();
    }
    return NEB_OK;
}

// ---- planes and surfaces -------------------------------------------------------------------

NEB_ERROR NEBCMemoryFactoryImplOCL::CreatePlane(NEBC_PLANE_TYPE type, NEBC_CHANNEL_TYPE channelType, int32_t width,
                                                int32_t height, int32_t hpitch, int32_t vpitch, const void* hostData,
                                                NEBCPlane** plane) {
    NEB_CHECK_CONDITION(plane != nullptr, NEB_INVALID_PARAM, kScope, L"CreatePlane() invalid param: plane==NULL");
    // Planes are not pooled; each call makes a new one.
    NEBCPlane* made = new NEBCPlaneImplOCL(m_pDevice, type, channelType, width, height, hpitch, vpitch, hostData);
    made->Acquire();
    *plane = made;
    return NEB_OK;
}

NEB_ERROR NEBCMemoryFactoryImplOCL::CreateSurfaceFromNative(NEBC_SURFACE_FORMAT format, int32_t planeCount,
                                                            const cl_mem* images, const int32_t* heights,
                                                            const int32_t* vpitches, NEBCSurface** surface) {
    NEB_CHECK_CONDITION(surface != nullptr, NEB_INVALID_PARAM, kScope,
                        L"CreateSurfaceFromNative() invalid param: surface==NULL");
    // An unknown format gives 0, passes both checks below and ends as a surface without planes.
    const int32_t planes = NEBCSurfacePlaneCount(format);
    NEB_CHECK_CONDITION(planes == 0 || images != nullptr, NEB_INVALID_PARAM, kScope,
                        L"CreateSurfaceFromNative() invalid param: images==NULL");
    // The arrays hold planeCount entries: a format with more planes would read past them.
    NEB_CHECK_CONDITION(planeCount >= planes, NEB_INVALID_PARAM, kScope,
                        L"CreateSurfaceFromNative() invalid param: planeCount=%d, the format has %d planes",
                        static_cast<int>(planeCount), static_cast<int>(planes));
    // Reads only as many entries as the format has planes: BGRA with planeCount 2 uses the first
    // image alone. Null heights or vpitches count as zeros.
    NEBCSurface* made = new NEBCSurfaceImplOCL(m_pDevice, format, images, heights, vpitches);
    made->Acquire();
    *surface = made;
    return NEB_OK;
}

NEB_ERROR NEBCMemoryFactoryImplOCL::CreateSurfaceEx(NEBPictureBufferProvider* provider, NEBC_SURFACE_FORMAT format,
                                                    NEBC_CHANNEL_TYPE /*channelType*/, int32_t width, int32_t height,
                                                    int32_t hpitch, int32_t vpitch, const void* /*hostData*/,
                                                    NEBCSurface** surface) {
    NEB_CHECK_CONDITION(surface != nullptr, NEB_INVALID_PARAM, kScope,
                        L"CreateSurfaceEx() invalid param: surface==NULL");
    const NEB_PICTURE_FORMAT pictureFormat = NEBPictureFormatOf(format);
    // YUV420P and Y have no picture format in the mapping and stop here; the three left need at
    // most two planes.
    if (pictureFormat == NEBPF_UNKNOWN) return NEB_NOT_SUPPORTED_ON_PLATFORM;

    NEBRefPtr<NEBPictureBuffer> picture;
    if (provider) {
        const NEB_ERROR err =
            provider->GetBuffer(NEBMT_IMAGEOPENCL, pictureFormat, width, height, hpitch, vpitch, &picture);
        // A provider's failure is final; the buffer cache is not tried in its place.
        if (err != NEB_OK) return err;
    } else {
        NEBRefPtr<NEBBufferCache> cache = m_pResources ? m_pResources->GetBufferCache() : nullptr;
        NEB_CHECK_CONDITION(cache, NEB_NOT_INITIALIZED, kScope, L"CreateSurfaceEx() no buffer cache");
        const NEB_ERROR err =
            cache->AllocPictureBuffer(NEBMT_IMAGEOPENCL, pictureFormat, width, height, hpitch, vpitch, &picture);
        if (err != NEB_OK) return err;
    }
    NEB_CHECK_CONDITION(picture, NEB_FAIL, kScope, L"CreateSurfaceEx() no picture buffer");

    // Room for the two planes the surface formats here have at most; planes the picture lacks
    // stay null and make planes without an image.
    const int32_t kPlaneCount = 2;
    cl_mem images[kPlaneCount] = {nullptr, nullptr};
    int32_t heights[kPlaneCount] = {0, 0};
    int32_t vpitches[kPlaneCount] = {0, 0};
    const int32_t pictures = picture->GetPlaneCount();
    for (int32_t i = 0; i < pictures && i < kPlaneCount; ++i) {
        void* memory = nullptr;
        // A plane whose memory can't be had keeps its null image, whereas NEBCFromPictureToSurface
        // gives up with the error.
        if (picture->GetPlaneMemory(i, &memory) == NEB_OK) images[i] = static_cast<cl_mem>(memory);
        heights[i] = picture->GetPlaneHeight(i);
        vpitches[i] = picture->GetPlaneVPitch(i);
    }
    NEBRefPtr<NEBCSurface> made;
    // Two entries satisfy the plane count check for each format that gets this far: NV12 uses
    // both, BGRA and YUY2 the first.
    const NEB_ERROR err = CreateSurfaceFromNative(format, kPlaneCount, images, heights, vpitches, &made);
    if (err != NEB_OK) return err;

    NEBRefPtr<NEBPropertyStorage> from(picture);
    NEBRefPtr<NEBPropertyStorage> to(made);
    // Passing false shares the property values instead of cloning them.
    if (from && to) from->CopyTo(to, false);
    // Lets GetPictureBuffer and Duplicate work on the new surface. The output pointer is written
    // only after this, so a failure above leaves it untouched.
    made->SetPictureBuffer(picture);
    *surface = made.Detach();
    return NEB_OK;
}

NEB_ERROR NEBCMemoryFactoryImplOCL::CreateSurface(NEBC_SURFACE_FORMAT format, NEBC_CHANNEL_TYPE channelType,
                                                  int32_t width, int32_t height, int32_t hpitch, int32_t vpitch,
                                                  const void* hostData, NEBCSurface** surface) {
    // The null provider selects the buffer cache as the source of the picture.
    return CreateSurfaceEx(nullptr, format, channelType, width, height, hpitch, vpitch, hostData, surface);
}

}  // namespace compute
}  // namespace neb
