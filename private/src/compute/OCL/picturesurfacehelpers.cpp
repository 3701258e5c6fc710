// The joins between picture buffers and compute surfaces, and the pipeline's compute device.
#include "compute/picturesurfacehelpers.h"

#include "compute/computedeviceimpl.h"
#include "framework/buffer.h"
#include "framework/buffercache.h"
#include "framework/pipeline.h"
#include "platform/propertystorage.h"
#include "platform/trace.h"
#include "platform/variant.h"

namespace neb {
namespace compute {
namespace {

const wchar_t kScope[] = L"NEBPictureSurfaceHelpers";

// The surfaces handled here have one or two planes.
const int32_t kMaxPlanes = 2;

// Properties of `from` become exactly those of `to` (values shared, not cloned).
void CopyProperties(NEBInterface* from, NEBInterface* to) {
    NEBRefPtr<NEBPropertyStorage> source(from);
    NEBRefPtr<NEBPropertyStorage> destination(to);
    if (source && destination) source->CopyTo(destination, false);
}

// A new, non-reusable picture over the images of a surface that has no picture buffer.
NEB_ERROR WrapBareSurface(NEBPipeline* pipeline, NEBCSurface* surface, NEBRefPtr<NEBPictureBuffer>& out) {
    const NEB_PICTURE_FORMAT format = NEBPictureFormatOf(surface->GetFormat());
    if (format == NEBPF_UNKNOWN) return NEB_NOT_SUPPORTED_ON_PLATFORM;
    NEBRefPtr<NEBCPlane> first = surface->GetPlane(int32_t{0});
    NEB_CHECK_CONDITION(first, NEB_INVALID_PARAM, kScope, L"NEBFromSurfaceToPicture() - the surface has no plane");
    NEBRefPtr<NEBBufferCache> cache = pipeline->GetBufferCache();
    NEB_CHECK_CONDITION(cache, NEB_NOT_INITIALIZED, kScope, L"NEBFromSurfaceToPicture() - no buffer cache");

    // A YUY2 texel holds two pixels, so the frame is twice the plane's width in texels.
    const int32_t width = format == NEBPF_YUYV422 ? 2 * first->GetWidth() : first->GetWidth();
    NEBRefPtr<NEBPictureBuffer> picture;
    NEB_ERROR err = cache->AllocPictureBuffer(NEBMT_UNKNOWN, format, width, first->GetHeight(), first->GetHPitch(),
                                              first->GetVPitch(), &picture);
    if (err != NEB_OK) return err;
    NEBRefPtr<NEBBuffer> buffer(picture);
    NEB_CHECK_CONDITION(buffer, NEB_NO_INTERFACE, kScope, L"NEBFromSurfaceToPicture() - no buffer face");
    // Its memory belongs to the surface's planes: on its last release it is destroyed, never
    // handed back to the cache, even when an attachment below fails.
    buffer->SetReusable(false);

    const int32_t planes = surface->GetPlaneCount();
    if (planes >= 2) {
        for (int32_t i = 0; i < planes; ++i) {
            NEBRefPtr<NEBCPlane> plane = surface->GetPlane(i);
            err = picture->AttachPlaneMemory(i, plane ? static_cast<cl_mem>(plane->GetNative()) : nullptr);
            if (err != NEB_OK) return err;
        }
    } else {
        const uint32_t size = static_cast<uint32_t>(int64_t{first->GetHPitch()} * first->GetVPitch());
        err = buffer->Attach(NEBMT_IMAGEOPENCL, size, first->GetNative());
        if (err != NEB_OK) return err;
    }
    out = picture;
    return NEB_OK;
}

}  // namespace

const wchar_t kComputeDeviceStorage[] = L"ComputeDeviceStorage";

NEBC_SURFACE_FORMAT NEBCSurfaceFormatOf(NEB_PICTURE_FORMAT format) {
    switch (format) {
        case NEBPF_BGRA:
            return NEBC_SURFACE_BGRA;
        case NEBPF_NV12:
            return NEBC_SURFACE_NV12;
        case NEBPF_YUYV422:
            return NEBC_SURFACE_YUY2;
        default:
            return static_cast<NEBC_SURFACE_FORMAT>(-1);
    }
}

NEB_PICTURE_FORMAT NEBPictureFormatOf(NEBC_SURFACE_FORMAT format) {
    switch (format) {
        case NEBC_SURFACE_BGRA:
            return NEBPF_BGRA;
        case NEBC_SURFACE_NV12:
            return NEBPF_NV12;
        case NEBC_SURFACE_YUY2:
            return NEBPF_YUYV422;
        default:
            return NEBPF_UNKNOWN;
    }
}

NEBRefPtr<NEBCDevice> NEBGetComputeDevice(NEBPipeline* pipeline) {
    if (pipeline == nullptr) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"NEBGetComputeDevice() - pipeline==NULL");
        return nullptr;
    }
    // Only the value's type decides: a missing or foreign value means no device yet.
    NEBVariant stored;
    pipeline->GetProperty(kComputeDeviceStorage, static_cast<NEBVARIANT*>(&stored));
    NEBRefPtr<NEBCDevice> device(static_cast<NEBInterface*>(stored));
    if (device) return device;

    NEBRefPtr<NEBResources> resources = pipeline->GetResources();
    if (!resources) return nullptr;
    NEBRefPtr<NEBCDevice> made;
    if (NEBCreateComputeDeviceOCL(resources, &made) != NEB_OK || !made) return nullptr;
    pipeline->SetProperty(kComputeDeviceStorage, NEBVariant(static_cast<NEBInterface*>(made)));
    return made;
}

NEB_ERROR NEBCFromPictureToSurface(NEBCDevice* device, NEBPictureBuffer* picture, NEBCSurface** out) {
    NEB_CHECK_CONDITION(device != nullptr && picture != nullptr && out != nullptr, NEB_INVALID_PARAM, kScope,
                        L"NEBCFromPictureToSurface() - Invalid Param");
    const NEBC_SURFACE_FORMAT format = NEBCSurfaceFormatOf(picture->GetFormat());
    if (NEBPictureFormatOf(format) == NEBPF_UNKNOWN) return NEB_NOT_SUPPORTED_ON_PLATFORM;

    NEBRefPtr<NEBBuffer> buffer(picture);
    NEB_CHECK_CONDITION(buffer, NEB_NO_INTERFACE, kScope, L"NEBCFromPictureToSurface() - no buffer face");
    // The context opens OpenCL, and loads its Direct3D sharing, on first demand. Opened here
    // first, so that the first frame of a pipeline is shared like every later one instead of
    // being copied because nothing had asked for OpenCL yet. A failure shows in the next step.
    cl_context context = nullptr;
    device->GetNativeContext(&context);
    void* memory = nullptr;
    NEB_ERROR err = buffer->GetMemory(NEBMT_IMAGEOPENCL, &memory);
    if (err != NEB_OK) return err;

    cl_mem images[kMaxPlanes] = {nullptr, nullptr};
    int32_t heights[kMaxPlanes] = {0, 0};
    int32_t vpitches[kMaxPlanes] = {0, 0};
    const int32_t planes = picture->GetPlaneCount();
    for (int32_t i = 0; i < planes && i < kMaxPlanes; ++i) {
        void* image = nullptr;
        err = picture->GetPlaneMemory(i, &image);
        if (err != NEB_OK) return err;
        images[i] = static_cast<cl_mem>(image);
        heights[i] = picture->GetPlaneHeight(i);
        vpitches[i] = picture->GetPlaneVPitch(i);
    }
    NEBRefPtr<NEBCMemoryFactory> factory = device->GetMemoryFactory();
    NEB_CHECK_CONDITION(factory, NEB_NOT_INITIALIZED, kScope, L"NEBCFromPictureToSurface() - no memory factory");
    NEBRefPtr<NEBCSurface> surface;
    err = factory->CreateSurfaceFromNative(format, kMaxPlanes, images, heights, vpitches, &surface);
    if (err != NEB_OK) return err;

    CopyProperties(picture, surface);
    surface->SetPictureBuffer(picture);
    surface->SetFrameType(picture->GetFrameType());
    surface->SetPts(buffer->GetPts());
    surface->SetDuration(buffer->GetDuration());
    *out = surface.Detach();
    return NEB_OK;
}

NEB_ERROR NEBFromPictureToSurface(NEBPipeline* pipeline, NEBPictureBuffer* picture, NEBCSurface** out) {
    NEB_CHECK_CONDITION(pipeline != nullptr && picture != nullptr && out != nullptr, NEB_INVALID_PARAM, kScope,
                        L"NEBFromPictureToSurface() - Invalid Param");
    NEBRefPtr<NEBCDevice> device = NEBGetComputeDevice(pipeline);
    if (!device) return NEB_NOT_INITIALIZED;
    return NEBCFromPictureToSurface(device, picture, out);
}

NEB_ERROR NEBFromSurfaceToPicture(NEBPipeline* pipeline, NEBCSurface* surface, NEBPictureBuffer** out) {
    NEB_CHECK_CONDITION(pipeline != nullptr && surface != nullptr && out != nullptr, NEB_INVALID_PARAM, kScope,
                        L"NEBFromSurfaceToPicture() - Invalid Param");
    NEBRefPtr<NEBPictureBuffer> picture;
    NEBRefPtr<NEBInterface> held;
    if (surface->GetPictureBuffer(&held) == NEB_OK && held) {
        void* face = nullptr;
        const NEB_ERROR err = held->QueryInterface(NEBPictureBuffer::IID(), &face);
        if (err != NEB_OK) return err;
        picture = static_cast<NEBPictureBuffer*>(face);
        static_cast<NEBPictureBuffer*>(face)->Release();  // `picture` holds its own
    } else {
        const NEB_ERROR err = WrapBareSurface(pipeline, surface, picture);
        if (err != NEB_OK) return err;
    }
    CopyProperties(surface, picture);
    picture->SetFrameType(surface->GetFrameType());
    *out = picture.Detach();
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
