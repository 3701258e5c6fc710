// The picture buffer's copies between host memory, one OpenCL buffer and OpenCL images, and the
// three operations that the in-place conversion of GetMemory builds on: Copy, Duplicate and
// Exchange.
//
// A plane in host memory or in one OpenCL buffer has rows of its own pitch; an image has rows of
// its own width. Every copy between the two moves, per row, at most the image's width and at
// most the plane's pitch, and never more rows than either side holds.
#include <algorithm>
#include <cstring>

#include "framework/buffercache.h"
#include "framework/picturebufferimpl.h"
#include "picturebuffer_internal.h"
#include "platform/refptr.h"
#include "platform/trace.h"

namespace neb {
namespace {

const wchar_t kScope[] = L"NEBPictureBufferImpl";

// The region of a copy between an image and a plane of `texels` x `rows`, rows `pitch` bytes
// apart (0: no pitch): never wider or taller than the image, never a row longer than the pitch.
cl_int PlaneRegion(cl_mem image, size_t texels, size_t rows, size_t pitch, size_t region[3], size_t* row_bytes) {
    size_t width = 0, height = 0, element = 0;
    // The queries run one after another until the first failure. In that case `region` and
    // `row_bytes` stay unset, so callers must look at the status before using them.
    cl_int status = clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof(width), &width, nullptr);
    if (status == CL_SUCCESS) status = clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof(height), &height, nullptr);
    if (status == CL_SUCCESS) status = clGetImageInfo(image, CL_IMAGE_ELEMENT_SIZE, sizeof(element), &element, nullptr);
    if (status != CL_SUCCESS) return status;
    // Keeps the division by the element size below valid if the runtime reports 0.
    if (element == 0) element = 1;
    texels = std::min(texels, width);
    // For 32 texels asked, an image 30 wide, 4-byte elements and a pitch of 100, the width limits
    // the row to 30 and the pitch to 100 / 4 = 25. The region is then 25 texels and `row_bytes` is
    // 100.
    if (pitch != 0) texels = std::min(texels, pitch / element);
    region[0] = texels;
    region[1] = std::min(rows, height);
    region[2] = 1;
    *row_bytes = texels * element;
    return CL_SUCCESS;
}

// Waits for an event and releases it; a null event passes.
cl_int WaitAndRelease(cl_event event) {
    // Copies queued without an event, and copies skipped because their region is empty, come
    // through here with null.
    if (!event) return CL_SUCCESS;
    const cl_int status = clWaitForEvents(1, &event);
    clReleaseEvent(event);
    return status;
}

// A failed query returns the zeroed layout, so two failed queries compare as equal and no
// converted view is tried.
cl_image_format LayoutOf(cl_mem image) {
    cl_image_format layout{};
    clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(layout), &layout, nullptr);
    return layout;
}

// Gives 0 when the query fails, so the bounds checks built on it reject every plane that has bytes
// to move.
size_t MemSize(cl_mem memory) {
    size_t size = 0;
    clGetMemObjectInfo(memory, CL_MEM_SIZE, sizeof(size), &size, nullptr);
    return size;
}

}  // namespace

// ---- Copy, Duplicate, Exchange ------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::Copy(NEBBuffer* destination) {
    NEB_CHECK_CONDITION(destination != nullptr, NEB_INVALID_PARAM, kScope, L"Copy() - Invalid Param");
    // Destinations that are not pictures have no planes of their own. They take this picture's
    // bytes, either through CopyToPlainBuffer or through the base class.
    if (destination->GetBufferType() != NEBBT_PICTURE) {
        // The buffer's dispatch would take a picture's images for a Direct3D 9 surface.
        if (m_memType == NEBMT_IMAGEOPENCL) return CopyToPlainBuffer(destination);
        return NEBBufferImpl::Copy(destination);
    }
    // Time stamps and frame type are set before any pixel moves, so after a failed copy the
    // destination already carries them.
    destination->SetPts(m_pts);
    destination->SetDuration(m_duration);
    NEBRefPtr<NEBPictureBuffer> picture(destination);
    NEB_CHECK_CONDITION(picture, NEB_NO_INTERFACE, kScope, L"Copy() - No Interface");
    picture->SetFrameType(m_frameType);

    // All plane copies share one shape: source handle, target handle and plane index. What the
    // handles are depends on the memory type: a host pointer, an image, a Direct3D object, or the
    // one OpenCL buffer that holds all planes.
    typedef NEB_ERROR (NEBPictureBufferImpl::*PlaneCopy)(void*, void*, int32_t);
    const NEB_MEMORY_TYPE target_type = destination->GetMemoryType();
    PlaneCopy copy = nullptr;
    if (target_type == NEBMT_IMAGEOPENCL) {
        switch (m_memType) {
            case NEBMT_HOST: copy = &NEBPictureBufferImpl::FromSystemToImageOpenCLPlanes; break;
            case NEBMT_OPENCL: copy = &NEBPictureBufferImpl::FromOpenCLToImageOpenCL; break;
#ifndef NEB_BUILD_STORE
            case NEBMT_SURFACEDX9: copy = &NEBPictureBufferImpl::FromDX9ToImageOpenCL; break;
#endif
            case NEBMT_SURFACEDX11:
                // With two or more planes the Direct3D 11 copy takes the whole picture in one call
                // and returns from here, so it runs without the peer and the deferred waits set up
                // further down.
                if (GetPlaneCount() >= 2) {
                    NEB_CHECK_RESULT(FromDX11ToImageOpenCLPlane(picture), kScope,
                                     L"Copy() - FromDX11ToImageOpenCLPlane() failed");
                    return NEB_OK;
                }
                copy = &NEBPictureBufferImpl::FromDX11ToImageOpenCL;
                break;
            case NEBMT_IMAGEOPENCL: copy = &NEBPictureBufferImpl::FromImageOpenCLToImageOpenCL; break;
            default: break;
        }
    } else if (m_memType == NEBMT_IMAGEOPENCL) {
        switch (target_type) {
            case NEBMT_HOST: copy = &NEBPictureBufferImpl::FromImageOpenCLToSystemPlanes; break;
            case NEBMT_OPENCL: copy = &NEBPictureBufferImpl::FromImageOpenCLToOpenCL; break;
#ifndef NEB_BUILD_STORE
            case NEBMT_SURFACEDX9: copy = &NEBPictureBufferImpl::FromImageOpenCLToDX9; break;
#endif
            case NEBMT_SURFACEDX11:
                if (GetPlaneCount() >= 2) {
                    NEB_CHECK_RESULT(FromImageOpenCLToDX11Plane(picture), kScope,
                                     L"Copy() - FromImageOpenCLToDX11Plane() failed");
                    return NEB_OK;
                }
                copy = &NEBPictureBufferImpl::FromImageOpenCLToDX11;
                break;
            default: break;
        }
    }
    const bool host_and_buffer = (m_memType == NEBMT_HOST && target_type == NEBMT_OPENCL) ||
                                 (m_memType == NEBMT_OPENCL && target_type == NEBMT_HOST);
    if (!copy && host_and_buffer) return CopyPlanesWithBuffer(picture, destination);
    // Pairs with no plane copy of their own, such as host to host, are left to the base class.
    if (!copy) return NEBBufferImpl::Copy(destination);

    // One index walks the planes of both pictures below, so their counts have to agree.
    NEB_CHECK_CONDITION(picture->GetPlaneCount() == GetPlaneCount(), NEB_INVALID_PARAM, kScope,
                        L"Copy() - Invalid Param");
    // Host planes stay where they are until Copy returns, so their transfers are waited for
    // once, after the last plane (and on every way out).
    struct PeerScope {
        NEBPictureBufferImpl* self;
        // On the normal way out FinishDeferred has already run and cleared the flag, so only the
        // peer is reset here. On an early return this waits for the transfers already queued; its
        // result is dropped, as the earlier error is the one being returned.
        ~PeerScope() {
            self->m_copyPeer = nullptr;
            if (self->m_deferWaits) self->FinishDeferred();
        }
    } peer_scope{this};
    // CopyExtent reads the peer to limit each plane to what both pictures hold. It has to be set
    // before the loop and must not outlast the copy, because a later use would then be cut down to
    // an unrelated picture.
    m_copyPeer = picture;
    // Only the three copies that look at m_deferWaits are listed. The copies through
    // BufferImageCopy wait for their own work, so deferring would gain them nothing.
    m_deferWaits = copy == &NEBPictureBufferImpl::FromSystemToImageOpenCLPlanes ||
                   copy == &NEBPictureBufferImpl::FromImageOpenCLToSystemPlanes ||
                   copy == &NEBPictureBufferImpl::FromImageOpenCLToImageOpenCL;
    for (int32_t i = 0; i < GetPlaneCount(); ++i) {
        void* source = nullptr;
        void* target = nullptr;
        // An OpenCL buffer holds all planes in one object, so every pass gets the same handle and
        // BufferImageCopy adds the plane's offset. Other memory types give a handle or pointer per
        // plane.
        if (m_memType == NEBMT_OPENCL) {
            NEB_CHECK_RESULT(GetMemory(NEBMT_OPENCL, &source), kScope, L"Copy() - this->GetMemory failed");
        } else {
            NEB_CHECK_RESULT(GetPlaneMemory(i, &source), kScope, L"Copy() - GetPlaneMemory failed");
        }
        if (target_type == NEBMT_OPENCL) {
            NEB_CHECK_RESULT(destination->GetMemory(target_type, &target), kScope,
                             L"Copy() - pDestBuffer->GetMemory failed");
        } else {
            const NEB_ERROR got = picture->GetPlaneMemory(i, &target);
            // NEB_REPEAT counts as success here. On a real failure the source reference taken just
            // above has to be given back first, because the check after it returns.
            if (got != NEB_OK && got != NEB_REPEAT) {
#ifndef NEB_BUILD_STORE
                if (m_memType == NEBMT_SURFACEDX9) ReleaseDX9Surface(static_cast<IDirect3DSurface9*>(source));
#endif
                if (m_memType == NEBMT_SURFACEDX11) ReleaseDX11Texture(static_cast<ID3D11Texture2D*>(source));
                NEB_CHECK_RESULT(got, kScope, L"Copy() - GetPlaneMemory failed");
            }
        }
        // The pictures keep their own references to Direct3D objects; the copy borrows them.
#ifndef NEB_BUILD_STORE
        if (m_memType == NEBMT_SURFACEDX9) ReleaseDX9Surface(static_cast<IDirect3DSurface9*>(source));
        if (target_type == NEBMT_SURFACEDX9) ReleaseDX9Surface(static_cast<IDirect3DSurface9*>(target));
#endif
        if (m_memType == NEBMT_SURFACEDX11) ReleaseDX11Texture(static_cast<ID3D11Texture2D*>(source));
        if (target_type == NEBMT_SURFACEDX11) ReleaseDX11Texture(static_cast<ID3D11Texture2D*>(target));
        // Runs after the Direct3D references were given back: source and target stay valid because
        // the pictures still hold them.
        NEB_CHECK_RESULT((this->*copy)(source, target, i), kScope, L"Copy() - pCopyFunc failed");
    }
    // Called here as well as in the destructor so that a failed wait becomes the result of Copy
    // instead of being lost.
    NEB_CHECK_RESULT(FinishDeferred(), kScope, L"Copy() - waiting for the plane copies failed");
    return NEB_OK;
}

// Moves planes between one host block and one OpenCL buffer, each side with its own offsets and
// pitches. The rectangle copies are all queued without blocking, then waited for together before
// the function returns.
NEB_ERROR NEBPictureBufferImpl::CopyPlanesWithBuffer(NEBPictureBuffer* picture, NEBBuffer* destination) {
    NEB_CHECK_CONDITION(picture->GetPlaneCount() == GetPlaneCount(), NEB_INVALID_PARAM, kScope,
                        L"Copy() - Invalid Param");
    const NEB_MEMORY_TYPE target_type = destination->GetMemoryType();
    void* source = m_memory;
    void* target = nullptr;
    // m_memory is read directly, without GetMemory, so a picture without memory has to be turned
    // away here.
    NEB_CHECK_CONDITION(source != nullptr, NEB_NOT_ALLOCATED, kScope, L"Copy() - Memory not Allocated");
    NEB_CHECK_RESULT(destination->GetMemory(target_type, &target), kScope, L"Copy() - pDestBuffer->GetMemory failed");
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope, L"Copy() - GetOpenCLCommandQueue failed");
    // A plane's extent is bounded by the memory that really lies behind each side.
    const size_t source_bytes = m_memType == NEBMT_OPENCL ? MemSize(static_cast<cl_mem>(source)) : m_size;
    const size_t target_bytes =
        target_type == NEBMT_OPENCL ? MemSize(static_cast<cl_mem>(target)) : destination->GetSize();
    neb_vector<cl_event> events;
    cl_int status = CL_SUCCESS;
    for (int32_t i = 0; i < GetPlaneCount() && status == CL_SUCCESS; ++i) {
        const int32_t from_pitch = GetPlaneHPitch(i), to_pitch = picture->GetPlaneHPitch(i);
        const int32_t from_offset = GetPlaneOffset(i), to_offset = picture->GetPlaneOffset(i);
        const int32_t rows = std::min(GetPlaneVPitch(i), picture->GetPlaneVPitch(i));
        // A row is as long as the shorter pitch: from 64 to 48 bytes, 48 are moved and the
        // source's last 16 are left out.
        const int32_t row_bytes = std::min(from_pitch, to_pitch);
        if (rows <= 0 || row_bytes <= 0) continue;
        // The last row counts only for the bytes moved, not for its full pitch. With offset 0,
        // pitch 64, 4 rows and 48 bytes per row the extent is 64 * 3 + 48 = 240, so a block that
        // ends without final padding still passes.
        const auto extent = [&](int32_t offset, int32_t pitch) {
            return static_cast<size_t>(offset) + static_cast<size_t>(pitch) * static_cast<size_t>(rows - 1) +
                   static_cast<size_t>(row_bytes);
        };
        // Negative offsets are tested first, since the cast to size_t would turn them into huge
        // values.
        if (from_offset < 0 || to_offset < 0 || extent(from_offset, from_pitch) > source_bytes ||
            extent(to_offset, to_pitch) > target_bytes) {
            // Earlier planes may still be in flight and use the host block, so they are finished
            // before the error returns.
            for (cl_event event : events) WaitAndRelease(event);
            NEB_CHECK_CONDITION(false, NEB_INVALID_PARAM, kScope, L"Copy() - plane outside the memory");
        }
        const size_t region[3] = {static_cast<size_t>(row_bytes), static_cast<size_t>(rows), 1};
        // The host side needs no origin because the plane's offset is already added to the host
        // pointer. A cl_mem cannot be advanced that way, so the buffer side carries its offset as
        // the x origin, which is in bytes.
        const size_t host_origin[3] = {0, 0, 0};
        cl_event event = nullptr;
        if (m_memType == NEBMT_HOST) {
            const size_t buffer_origin[3] = {static_cast<size_t>(to_offset), 0, 0};
            status = clEnqueueWriteBufferRect(queue, static_cast<cl_mem>(target), CL_FALSE, buffer_origin, host_origin,
                                              region, to_pitch, 0, from_pitch, 0,
                                              static_cast<const uint8_t*>(source) + from_offset, 0, nullptr, &event);
        } else {
            const size_t buffer_origin[3] = {static_cast<size_t>(from_offset), 0, 0};
            status = clEnqueueReadBufferRect(queue, static_cast<cl_mem>(source), CL_FALSE, buffer_origin, host_origin,
                                             region, from_pitch, 0, to_pitch, 0,
                                             static_cast<uint8_t*>(target) + to_offset, 0, nullptr, &event);
        }
        if (event) events.push_back(event);
    }
    // Host memory must outlive every transfer, so all are waited for, also after a failure.
    cl_int waited = CL_SUCCESS;
    // Every event is waited for and released even after one has failed; the first failure is the
    // one kept.
    for (cl_event event : events) {
        const cl_int one = WaitAndRelease(event);
        if (waited == CL_SUCCESS) waited = one;
    }
    // A failure to queue is reported ahead of a failed wait, being the earlier of the two.
    NEB_CHECK_OPENCL(status, kScope, m_memType == NEBMT_HOST ? L"\tclEnqueueWriteBufferRect() failed"
                                                             : L"\tclEnqueueReadBufferRect() failed");
    NEB_CHECK_OPENCL(waited, kScope, L"\tclWaitForEvents() failed");
    return NEB_OK;
}

// Writes the images into a buffer without planes, using this picture's own offsets and pitches.
// The target must be host memory or an OpenCL buffer large enough for the furthest plane end, and
// this is checked before any plane is copied.
NEB_ERROR NEBPictureBufferImpl::CopyToPlainBuffer(NEBBuffer* destination) {
    const NEB_MEMORY_TYPE target_type = destination->GetMemoryType();
    destination->SetPts(m_pts);
    destination->SetDuration(m_duration);
    // A destination without a memory type receives only the time stamps, and that counts as
    // success.
    if (target_type == NEBMT_UNKNOWN) return NEB_OK;
    // The planes go to the plain buffer in this picture's own layout.
    int64_t end = 0;
    for (int32_t i = 0; i < GetPlaneCount(); ++i) {
        // The furthest end is taken and not the sum, so gaps between planes are counted. A plane
        // at 0 of 4096 bytes and one at 4608 of 2048 need 6656 bytes. The addition is done in 64
        // bits.
        end = std::max<int64_t>(end, int64_t{GetPlaneOffset(i)} + GetPlaneSize(i));
    }
    NEB_CHECK_CONDITION(target_type == NEBMT_HOST || target_type == NEBMT_OPENCL, NEB_NOT_SUPPORTED_ON_PLATFORM,
                        kScope, L"Copy() - OpenCL images into a plain buffer of this memory type");
    NEB_CHECK_CONDITION(destination->GetSize() >= end, NEB_INVALID_PARAM, kScope,
                        L"Copy() - Destination smaller than the source");
    void* target = nullptr;
    NEB_CHECK_RESULT(destination->GetMemory(target_type, &target), kScope, L"Copy() - pDestBuffer->GetMemory failed");
    for (int32_t i = 0; i < GetPlaneCount(); ++i) {
        void* image = nullptr;
        NEB_CHECK_RESULT(GetPlaneMemory(i, &image), kScope, L"Copy() - GetPlaneMemory failed");
        // A host pointer can be moved to the plane's start here. For an OpenCL buffer the handle
        // goes on unchanged and BufferImageCopy applies the offset.
        if (target_type == NEBMT_HOST) {
            NEB_CHECK_RESULT(FromImageOpenCLToSystemPlanes(image, static_cast<uint8_t*>(target) + GetPlaneOffset(i), i),
                             kScope, L"Copy() - pCopyFunc failed");
        } else {
            NEB_CHECK_RESULT(FromImageOpenCLToOpenCL(image, target, i), kScope, L"Copy() - pCopyFunc failed");
        }
    }
    return NEB_OK;
}

// Allocates a picture of the same format, size and pitches in `memType`, then fills it through
// Copy. On success the caller owns one reference; if Copy fails, that reference is dropped and
// `*buffer` is null again.
NEB_ERROR NEBPictureBufferImpl::Duplicate(NEB_MEMORY_TYPE memType, NEBBuffer** buffer) {
    NEB_CHECK_CONDITION(buffer != nullptr, NEB_INVALID_PARAM, kScope, L"Duplicate() - Invalid Param");
    *buffer = nullptr;
    NEBRefPtr<NEBBufferCache> cache;
    if (m_resources) cache = m_resources->GetBufferCache();
    NEB_CHECK_CONDITION(cache, NEB_NOT_INITIALIZED, kScope, L"Duplicate() - No Buffer Cache");
    if (m_memType == NEBMT_SURFACEDX11 && m_frameType == static_cast<NEB_FRAME_TYPE>(0x70000000)) {
        // Both fields of an interlaced frame: a texture array of two.
        NEB_CHECK_RESULT(cache->CreateBuffer(NEBBT_PICTURE, buffer), kScope,
                         L"Duplicate()- CreateBuffer Failed (special case)");
        NEBPictureBufferImpl* copy = dynamic_cast<NEBPictureBufferImpl*>(*buffer);
        NEB_CHECK_CONDITION(copy != nullptr, NEB_NO_INTERFACE, kScope, L"Duplicate()- Alloc Failed");
        NEB_CHECK_RESULT(copy->Alloc(memType, m_format, m_width, m_height, m_hpitch, m_vpitch, 2), kScope,
                         L"Duplicate()- Alloc Failed");
    } else if (m_size == 0) {
        NEB_CHECK_RESULT(cache->CreateBuffer(GetBufferType(), buffer), kScope, L"Duplicate) - CreateBuffer failed");
    } else {
        NEBPictureBuffer* picture = nullptr;
        NEB_CHECK_RESULT(cache->AllocPictureBuffer(memType, m_format, m_width, m_height, m_hpitch, m_vpitch, &picture),
                         kScope, L"Duplicate() - AllocPictureBuffer failed");
        // `face` takes a reference of its own, so the one from the allocation can be released.
        // Detach then passes the remaining reference to the caller without a further count.
        NEBRefPtr<NEBBuffer> face(picture);
        picture->Release();
        *buffer = face.Detach();
    }
    const NEB_ERROR copied = Copy(*buffer);
    if (copied != NEB_OK && copied != NEB_REPEAT) {
        // A picture without the pixels must never pass for a copy.
        (*buffer)->Release();
        *buffer = nullptr;
    }
    NEB_CHECK_RESULT(copied, kScope, L"Duplicate() - Copy() failed");
    return copied;
}

// Takes the plane images out of a picture and lists them in plane order, so that AttachPlanes can
// put them on a picture again. The list is empty, with NEB_OK, when the memory is not OpenCL or
// there are fewer than two planes.
NEB_ERROR NEBPictureBufferImpl::DetachPlanes(NEBPictureBuffer* picture, neb_vector<cl_mem>* planes) {
    planes->clear();
    NEBRefPtr<NEBBuffer> buffer(picture);
    const NEB_MEMORY_TYPE type = buffer ? buffer->GetMemoryType() : NEBMT_UNKNOWN;
    if ((type != NEBMT_OPENCL && type != NEBMT_IMAGEOPENCL) || picture->GetPlaneCount() < 2) return NEB_OK;
    for (int32_t i = 0; i < picture->GetPlaneCount(); ++i) {
        cl_mem image = nullptr;
        const NEB_ERROR detached = picture->DetachPlaneMemory(i, &image);
        if (detached != NEB_OK) {
            // What was taken goes back, so that no image is lost.
            AttachPlanes(picture, *planes);
            planes->clear();
            NEB_CHECK_RESULT(detached, kScope, L"DetachPlanes() - DetachPlaneMemory failed");
        }
        planes->push_back(image);
    }
    return NEB_OK;
}

// Swaps the contents of two buffers without moving pixels. Plane images are taken off both sides
// first, the sizes and the base class's state are swapped next, and the images are attached
// crosswise last.
NEB_ERROR NEBPictureBufferImpl::Exchange(NEBBuffer* other) {
    NEB_CHECK_CONDITION(other != nullptr, NEB_INVALID_PARAM, kScope, L"Exchange() - Invalid Param");
    // For a plain buffer this is null, and the picture-only steps below are skipped.
    NEBPictureBufferImpl* picture = other->GetBufferType() == NEBBT_PICTURE ? dynamic_cast<NEBPictureBufferImpl*>(other)
                                                                            : nullptr;
    // A plain buffer has no planes to take this picture's plane images.
    NEB_CHECK_CONDITION(picture != nullptr || m_planeImages.empty(), NEB_INVALID_PARAM, kScope,
                        L"Exchange() - plane images cannot go to a plain buffer");
    neb_vector<cl_mem> mine, theirs;
    NEB_CHECK_RESULT(DetachPlanes(this, &mine), kScope, L"Exchange() - DetachPlanes failed");
    if (picture) {
        const NEB_ERROR detached = DetachPlanes(picture, &theirs);
        if (detached != NEB_OK) {
            // This picture has already lost its images at this point, so they are put back and it
            // stays usable after the error.
            AttachPlanes(this, mine);
            NEB_CHECK_RESULT(detached, kScope, L"Exchange() - DetachPlanes failed");
        }
        std::swap(m_sharedPlaneImages, picture->m_sharedPlaneImages);
        // These belong to the picture class, so the base class's Exchange cannot swap them. They
        // must change sides before the images are attached, so that each picture already has the
        // size that goes with the images it receives.
        std::swap(m_width, picture->m_width);
        std::swap(m_height, picture->m_height);
        std::swap(m_hpitch, picture->m_hpitch);
        std::swap(m_vpitch, picture->m_vpitch);
    }
    NEB_CHECK_RESULT(NEBBufferImpl::Exchange(other), kScope, L"Exchange() - NEBBufferImpl::Exchange failed");
    if (picture) {
        // Crosswise on purpose: the images detached from this picture now belong with the memory
        // that `other` has just received.
        NEB_CHECK_RESULT(AttachPlanes(picture, mine), kScope, L"Exchange() - AttachPlanes failed");
        NEB_CHECK_RESULT(AttachPlanes(this, theirs), kScope, L"Exchange() - AttachPlanes failed");
    }
    return NEB_OK;
}

// ---- single images -------------------------------------------------------------------------------

NEB_ERROR NEBPictureBufferImpl::FromSystemToImageOpenCL(void* host, cl_mem image, int32_t width, int32_t height,
                                                        int32_t pitch) {
    // A pitch of 0 is allowed and means tightly packed rows; the row length then comes from the
    // region.
    NEB_CHECK_CONDITION(host != nullptr && image != nullptr && width >= 0 && height >= 0 && pitch >= 0,
                        NEB_INVALID_PARAM, kScope, L"FromSystemToImageOpenCL() - Invalid Param");
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"FromSystemToImageOpenCL() - GetOpenCLCommandQueue failed");
    size_t region[3], row_bytes = 0;
    // Width, height and pitch are only upper limits here. PlaneRegion cuts them down to the image,
    // so the host plane may be larger than the image it goes to.
    NEB_CHECK_OPENCL(PlaneRegion(image, width, height, pitch, region, &row_bytes), kScope,
                     L"\tclGetImageInfo() failed");
    // OpenCL rejects a region with a zero side, so an empty plane ends here as a success.
    if (region[0] == 0 || region[1] == 0) return NEB_OK;
    const size_t origin[3] = {0, 0, 0};
    // When waits are deferred the call returns before the host memory is read, so `host` has to
    // stay unchanged until FinishDeferred. Outside such a copy it blocks.
    NEB_CHECK_OPENCL(clEnqueueWriteImage(queue, image, m_deferWaits ? CL_FALSE : CL_TRUE, origin, region,
                                         pitch != 0 ? pitch : row_bytes, 0, host, 0, nullptr, nullptr),
                     kScope, L"\tclEnqueueWriteImage() failed");
    return NEB_OK;
}

NEB_ERROR NEBPictureBufferImpl::FromImageOpenCLToSystem(cl_mem image, void* host, int32_t width, int32_t height,
                                                        int32_t pitch) {
    NEB_CHECK_CONDITION(host != nullptr && image != nullptr && width >= 0 && height >= 0 && pitch >= 0,
                        NEB_INVALID_PARAM, kScope, L"FromImageOpenCLToSystem() - Invalid Param");
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"FromImageOpenCLToSystem() - GetOpenCLCommandQueue failed");
    size_t region[3], row_bytes = 0;
    NEB_CHECK_OPENCL(PlaneRegion(image, width, height, pitch, region, &row_bytes), kScope,
                     L"\tclGetImageInfo() failed");
    if (region[0] == 0 || region[1] == 0) return NEB_OK;
    // Rows land `pitch` apart, each only as long as the region: nothing past the image's rows
    // is read and nothing between the host rows is written.
    const size_t host_pitch = pitch != 0 ? pitch : row_bytes;
    const size_t origin[3] = {0, 0, 0};
    // With deferred waits the host rows are not filled when this returns; they can be read only
    // after FinishDeferred has succeeded.
    NEB_CHECK_OPENCL(clEnqueueReadImage(queue, image, m_deferWaits ? CL_FALSE : CL_TRUE, origin, region, host_pitch, 0,
                                        host, 0, nullptr, nullptr),
                     kScope, L"\tclEnqueueReadImage() failed");
    return NEB_OK;
}

// Ends a group of deferred plane copies. It waits for the whole queue, since those copies were
// queued without events, and then releases the views they used. Calling it again does nothing.
NEB_ERROR NEBPictureBufferImpl::FinishDeferred() {
    if (!m_deferWaits) return NEB_OK;
    // Cleared first, so the scope's destructor in Copy finds nothing left to do, whether or not
    // the wait succeeds.
    m_deferWaits = false;
    cl_command_queue queue = nullptr;
    const NEB_ERROR got = m_resources->GetOpenCLCommandQueue(&queue);
    const cl_int finished = got == NEB_OK ? clFinish(queue) : CL_SUCCESS;
    // The views go only after the copies that wrote through them (or when no wait is possible).
    for (cl_mem view : m_deferredViews) clReleaseMemObject(view);
    m_deferredViews.clear();
    // Errors are checked only after the views are released and the list is emptied, so a failure
    // leaves none behind for the next copy.
    NEB_CHECK_RESULT(got, kScope, L"FinishDeferred() - GetOpenCLCommandQueue failed");
    NEB_CHECK_OPENCL(finished, kScope, L"\tclFinish() failed");
    return NEB_OK;
}

// ---- planes ---------------------------------------------------------------------------------------

void NEBPictureBufferImpl::CopyExtent(int32_t plane, size_t* texels, size_t* rows) {
    *texels = static_cast<size_t>(std::max(0, NEBPictureImageWidth(m_format, plane, m_width)));
    *rows = static_cast<size_t>(std::max(0, GetPlaneHeight(plane)));
    // Each side may be the smaller one. With 1920 texels here and 1280 in the peer the copy is
    // 1280 wide; rows are limited in the same way.
    if (m_copyPeer && m_copyPeer != this) {
        *texels = std::min<size_t>(
            *texels, std::max(0, NEBPictureImageWidth(m_copyPeer->GetFormat(), plane, m_copyPeer->GetWidth())));
        *rows = std::min<size_t>(*rows, std::max(0, m_copyPeer->GetPlaneHeight(plane)));
    }
}

// This picture owns the host memory, so the row pitch is its own; the extent is already limited to
// what the destination holds.
NEB_ERROR NEBPictureBufferImpl::FromSystemToImageOpenCLPlanes(void* source, void* destination, int32_t plane) {
    size_t texels = 0, rows = 0;
    CopyExtent(plane, &texels, &rows);
    return FromSystemToImageOpenCL(source, static_cast<cl_mem>(destination), static_cast<int32_t>(texels),
                                   static_cast<int32_t>(rows), GetPlaneHPitch(plane));
}

NEB_ERROR NEBPictureBufferImpl::FromImageOpenCLToSystemPlanes(void* source, void* destination, int32_t plane) {
    size_t texels = 0, rows = 0;
    CopyExtent(plane, &texels, &rows);
    // The host rows are those of the picture that owns the host memory.
    return FromImageOpenCLToSystem(static_cast<cl_mem>(source), destination, static_cast<int32_t>(texels),
                                   static_cast<int32_t>(rows), DestinationLayout()->GetPlaneHPitch(plane));
}

// Copies one plane between two images, through a view of the destination when the formats differ.
// It finishes its own work when called alone; within Copy it leaves the waiting, and the release
// of the view, to FinishDeferred.
NEB_ERROR NEBPictureBufferImpl::FromImageOpenCLToImageOpenCL(void* source, void* destination, int32_t plane) {
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"FromImageOpenCLToImageOpenCL() - GetOpenCLCommandQueue failed");
    cl_mem from = static_cast<cl_mem>(source);
    cl_mem to = static_cast<cl_mem>(destination);
    NEB_CHECK_CONDITION(from != nullptr && to != nullptr, NEB_INVALID_PARAM, kScope,
                        L"FromImageOpenCLToImageOpenCL() - Invalid Param");
    const cl_image_format from_layout = LayoutOf(from);
    const cl_image_format to_layout = LayoutOf(to);
    cl_mem view = nullptr;
    const NEBOpenCLImageFunctions* functions = m_resources->GetImageFunctions();
    // clEnqueueCopyImage needs both images to have the same format. The destination is therefore
    // viewed in the source's format, which moves the bits unchanged, if the runtime offers that
    // function.
    if ((from_layout.image_channel_order != to_layout.image_channel_order ||
         from_layout.image_channel_data_type != to_layout.image_channel_data_type) &&
        functions && functions->clConvertImageZRV) {
        cl_context context = nullptr;
        if (m_resources->GetOpenCL(&context) == NEB_OK) {
            cl_int status = CL_SUCCESS;
            view = functions->clConvertImageZRV(context, to, &from_layout, &status);
            // Without a usable view `to` stays the original image, and clEnqueueCopyImage itself
            // decides whether the pair is accepted.
            if (status != CL_SUCCESS) view = nullptr;
        }
        if (view) to = view;
    }
    size_t texels = 0, rows = 0;
    CopyExtent(plane, &texels, &rows);
    size_t region[3], row_bytes = 0, other[3];
    cl_int status = PlaneRegion(from, texels, rows, 0, region, &row_bytes);
    // The second call starts from the region of the first, so `other` fits both images. From 1920
    // x 1080 into 1280 x 720 the first gives 1920 x 1080 and the second 1280 x 720. A pitch of 0
    // means that no pitch limits the row.
    if (status == CL_SUCCESS) status = PlaneRegion(to, region[0], region[1], 0, other, &row_bytes);
    cl_event event = nullptr;
    const size_t origin[3] = {0, 0, 0};
    // Within a copy of several planes the copies are queued back to back and waited for once,
    // at the end of the copy; a view then lives until that wait.
    const bool deferred = m_deferWaits;
    if (status == CL_SUCCESS && other[0] != 0 && other[1] != 0) {
        status = clEnqueueCopyImage(queue, from, to, origin, origin, other, 0, nullptr, deferred ? nullptr : &event);
    }
    const cl_int waited = status == CL_SUCCESS ? WaitAndRelease(event) : CL_SUCCESS;
    // Only a view whose copy was queued has to outlive this call. After a failure nothing will use
    // it, so it is released at once, as it is after a finished wait.
    if (view && deferred && status == CL_SUCCESS) {
        m_deferredViews.push_back(view);
    } else if (view) {
        clReleaseMemObject(view);
    }
    NEB_CHECK_OPENCL(status, kScope, L"\tEnqueueCopyImage() failed");
    NEB_CHECK_OPENCL(waited, kScope, L"\tclWaitForEvents() failed");
    return NEB_OK;
}

// Copies one plane between an OpenCL buffer laid out as `layout` says and an image. When the
// plane's rows are exactly as long as the image's the runtime copies directly; otherwise the
// buffer is mapped and the image read or written with the plane's pitch.
NEB_ERROR NEBPictureBufferImpl::BufferImageCopy(cl_mem buffer, cl_mem image, NEBPictureBuffer* layout, int32_t plane,
                                                bool toImage) {
    // `layout` must be the picture that the buffer belongs to, as its offset and pitch place the
    // plane in the buffer; the image's picture may have other pitches.
    NEB_CHECK_CONDITION(buffer != nullptr && image != nullptr && layout != nullptr, NEB_INVALID_PARAM, kScope,
                        L"BufferImageCopy() - Invalid Param");
    cl_command_queue queue = nullptr;
    NEB_CHECK_RESULT(m_resources->GetOpenCLCommandQueue(&queue), kScope,
                     L"BufferImageCopy() - GetOpenCLCommandQueue failed");
    size_t texels = 0, rows = 0;
    CopyExtent(plane, &texels, &rows);
    // A plane without samples (the chroma of a 4:2:0 picture one pixel wide or high) has nothing
    // to move, and no pitch either.
    if (texels == 0 || rows == 0) return NEB_OK;
    const int32_t offset = layout->GetPlaneOffset(plane);
    const int32_t pitch = layout->GetPlaneHPitch(plane);
    NEB_CHECK_CONDITION(offset >= 0 && pitch > 0, NEB_INVALID_PARAM, kScope, L"BufferImageCopy() - Invalid Param");
    size_t region[3], row_bytes = 0;
    NEB_CHECK_OPENCL(PlaneRegion(image, texels, rows, pitch, region, &row_bytes), kScope,
                     L"\tclGetImageInfo() failed");
    if (region[0] == 0 || region[1] == 0) return NEB_OK;
    // Counts full pitches up to the last row and then only that row's bytes: pitch 256, 4 rows of
    // 200 bytes gives 256 * 3 + 200 = 968. The same span serves the bounds check and the mapping.
    const size_t span = static_cast<size_t>(pitch) * (region[1] - 1) + row_bytes;
    NEB_CHECK_CONDITION(static_cast<size_t>(offset) + span <= MemSize(buffer), NEB_INVALID_PARAM, kScope,
                        L"BufferImageCopy() - plane outside the buffer");
    const size_t origin[3] = {0, 0, 0};
    cl_event event = nullptr;
    // The direct copies between buffer and image take no row pitch and treat the buffer's rows as
    // packed. With any padding each row after the first would be read or written at the wrong
    // place.
    if (static_cast<size_t>(pitch) == row_bytes) {
        if (toImage) {
            NEB_CHECK_OPENCL(clEnqueueCopyBufferToImage(queue, buffer, image, offset, origin, region, 0, nullptr, &event),
                             kScope, L"\tclEnqueueCopyBufferToImage() failed");
        } else {
            NEB_CHECK_OPENCL(clEnqueueCopyImageToBuffer(queue, image, buffer, origin, region, offset, 0, nullptr, &event),
                             kScope, L"\tclEnqueueCopyImageToBuffer() failed");
        }
        // Waited for here even within Copy, as this path does not use the deferred waits.
        NEB_CHECK_OPENCL(WaitAndRelease(event), kScope, L"\tclWaitForEvents() failed");
        return NEB_OK;
    }
    cl_int status = CL_SUCCESS;
    // The mapping begins at the plane's offset, so `mapped` already points to its first row and no
    // offset is added later. Plain CL_MAP_WRITE, unlike an invalidating map, keeps the padding
    // bytes between the rows, which the image read does not fill.
    void* mapped = clEnqueueMapBuffer(queue, buffer, CL_TRUE, toImage ? CL_MAP_READ : CL_MAP_WRITE, offset, span, 0,
                                      nullptr, nullptr, &status);
    NEB_CHECK_OPENCL(status, kScope, L"\tclEnqueueMapBuffer() failed");
    if (toImage) {
        // Both transfers block, because the mapped pointer is no longer valid once the unmap below
        // takes effect.
        status = clEnqueueWriteImage(queue, image, CL_TRUE, origin, region, pitch, 0, mapped, 0, nullptr, nullptr);
    } else {
        status = clEnqueueReadImage(queue, image, CL_TRUE, origin, region, pitch, 0, mapped, 0, nullptr, nullptr);
    }
    // Done whether or not the transfer succeeded, so the buffer is not left mapped; the transfer's
    // status is checked only afterwards.
    const cl_int unmapped = clEnqueueUnmapMemObject(queue, buffer, mapped, 0, nullptr, &event);
    const cl_int waited = unmapped == CL_SUCCESS ? WaitAndRelease(event) : CL_SUCCESS;
    NEB_CHECK_OPENCL(status, kScope, toImage ? L"\tclEnqueueWriteImage() failed" : L"\tclEnqueueReadImage() failed");
    NEB_CHECK_OPENCL(unmapped, kScope, L"\tclEnqueueUnmapMemObject() failed");
    NEB_CHECK_OPENCL(waited, kScope, L"\tclWaitForEvents() failed");
    return NEB_OK;
}

// The buffer is the destination here, so the plane is placed by the destination's layout and not
// by this picture's.
NEB_ERROR NEBPictureBufferImpl::FromImageOpenCLToOpenCL(void* source, void* destination, int32_t plane) {
    return BufferImageCopy(static_cast<cl_mem>(destination), static_cast<cl_mem>(source), DestinationLayout(), plane,
                           false);
}

// The buffer is this picture's own memory, so its own offsets and pitches apply.
NEB_ERROR NEBPictureBufferImpl::FromOpenCLToImageOpenCL(void* source, void* destination, int32_t plane) {
    return BufferImageCopy(static_cast<cl_mem>(source), static_cast<cl_mem>(destination), this, plane, true);
}

}  // namespace neb
