/*
 * Turns one field of an interlaced NV12 surface into a new progressive surface by running the BOB
 * OpenCL kernel on the luma plane and then on the chroma plane. The surface-level Execute picks
 * the field from the frame type and the second-field flag, BobField creates the output and its
 * linear buffers, and the plane-level Execute passes each plane to the holder of the current
 * kernel type, which sets the arguments and launches. An interleaved frame takes two calls with
 * the same input, linked by that flag; Reset clears it.
 */
#include "Deinterlacer/deinterlacebob.h"

#include "framework/pictureformat.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {
namespace compute {

namespace {
const wchar_t kScope[] = L"DeinterlaceBob";
const wchar_t kGPUScope[] = L"DeinterlaceBobGPU";
const wchar_t kBobMetric[] = L"Bob";
}  // namespace

// ---- the OpenCL holder -------------------------------------------------------------------------

DeinterlaceBobGPU::DeinterlaceBobGPU(NEBCDevice* device, NEBPerformanceCounter* counter)
    : DeinterlaceBobKernels(device, counter) {
    // Without a device the kernel stays unset, and ExecuteBob then answers NEB_NOT_INITIALIZED.
    if (!device) return;
    device->GetKernelFactory()->GetKernel("BOB", ProgramIdDeinterlaceBob, &m_pBOBKernel);
    if (m_pBOBKernel) m_pBOBKernel->SetPerformanceCounter(counter);
}

void DeinterlaceBobGPU::GetWorkSize(int32_t rowBytes, int32_t height, size_t local[3], size_t global[3]) {
    // Whole words, so that a row whose length is no multiple of four is written to its end:
    // rows of 8-bit and 16-bit images span whole words, and the last word lies inside the row.
    // Row pairs likewise: an odd height's last row (an odd chroma height) has a pair of its own.
    const uint32_t counts[2] = {static_cast<uint32_t>(rowBytes > 0 ? (rowBytes + 3) / 4 : 0),
                                static_cast<uint32_t>(height > 0 ? (height + 1) / 2 : 0)};
    // A work item stands for four bytes of a row pair: 1918 bytes give 1921 / 4 = 480 words,
    // reaching byte 1920, and 135 rows give 136 / 2 = 68 pairs.
    NEBCLaunchSize(2, counts, local, global);
}

NEB_ERROR DeinterlaceBobGPU::ExecuteBob(NEBCPlane* plane, int32_t width, int32_t height, int32_t isOdd,
                                        NEBCBuffer* pOutDst, int32_t pitch) {
    NEB_CHECK_CONDITION(plane && pOutDst, NEB_INVALID_PARAM, kGPUScope, L"ExecuteBob invalid param");
    NEB_CHECK_CONDITION(m_pBOBKernel, NEB_NOT_INITIALIZED, kGPUScope, L"ExecuteBob no BOB kernel");
    // Chroma texels are two bytes: the width becomes the row length in bytes.
    if (plane->GetType() == NEBC_PLANE_UV) width *= 2;
    // The size 16 x 16 x 1 stands if the query writes nothing. The query comes before GetWorkSize
    // because the global size is worked out from the local one.
    size_t local[3] = {16, 16, 1}, global[3];
    m_pBOBKernel->GetCompileWorkgroupSize(local);
    GetWorkSize(width, height, local, global);

    // Presents the plane as unsigned 32-bit texels, so one kernel serves luma and chroma alike,
    // four bytes at a time. The view is a local of the whole method, so it outlasts the Execute
    // call below.
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> view(plane);
    NEBCPlane* pInPlane = view.Get();
    RETURN_IF_FAILED(view.GetResult());
    RETURN_IF_FAILED(m_pBOBKernel->SetArgPlane (0, pInPlane));
    RETURN_IF_FAILED(m_pBOBKernel->SetArgInt32 (1, width));
    RETURN_IF_FAILED(m_pBOBKernel->SetArgInt32 (2, height));
    RETURN_IF_FAILED(m_pBOBKernel->SetArgInt32 (3, isOdd));
    RETURN_IF_FAILED(m_pBOBKernel->SetArgBuffer(4, pOutDst));
    RETURN_IF_FAILED(m_pBOBKernel->SetArgInt32 (5, 0));
    RETURN_IF_FAILED(m_pBOBKernel->SetArgInt32 (6, pitch));
    if (m_pBOBKernel->SetExecutionSettings(3, nullptr, global, local) != NEB_OK) {
        nebTrace(0, kGPUScope, L"BOB SetExecutionSettings failed");
        nebGatedAssert("exp_res", __FILE__, __LINE__);
    }
    const NEB_ERROR err = m_pBOBKernel->Execute();
    if (err != NEB_OK) {
        nebTrace(0, kGPUScope, L"BOB Execute failed");
        nebGatedAssert("exp_res", __FILE__, __LINE__);
    }
    return err;
}

// ---- the algorithm -----------------------------------------------------------------------------

DeinterlaceBob::DeinterlaceBob(const NEBRefPtr<NEBCDevice>& device, const NEBRefPtr<NEBPerformanceCounter>& counter)
    : DeinterlaceBase(device, counter) {
    if (counter) counter->AddMetric(kBobMetric);
    m_pKernels[0] = new DeinterlaceBobGPU(device, counter);
    // The holder is reference counted: this reference is the one the destructor gives back with
    // Release.
    m_pKernels[0]->Acquire();
}

DeinterlaceBob::~DeinterlaceBob() {
    for (DeinterlaceBobKernels*& holder : m_pKernels) {
        if (holder) holder->Release();
        holder = nullptr;
    }
}

// The next interleaved surface then starts with its first field. Without this, a stream broken off
// between two fields would begin the next frame with its second field.
NEB_ERROR DeinterlaceBob::Reset() {
    m_secondField = false;
    return NEB_OK;
}

NEB_ERROR DeinterlaceBob::Execute(NEBCPlane* inY, NEBCPlane* inUV, bool isOdd, NEBCBuffer* outY, NEBCBuffer* outUV,
                                  int32_t pitch) {
    NEBPerformanceScope scope(GetPerformanceCounter(), kBobMetric);
    DeinterlaceBobKernels* holder = m_kernelType >= 0 && m_kernelType < kKernelTypes ? m_pKernels[m_kernelType]
                                                                                      : nullptr;
    // Kernel type 1 is accepted but has no holder.
    NEB_CHECK_CONDITION(holder, NEB_NOT_IMPLEMENTED, kScope, L"Execute no kernels for kernel type %d",
                        static_cast<int>(m_kernelType));
    NEB_ERROR result = NEB_OK;
    NEBCPlane* planes[2] = {inY, inUV};
    NEBCBuffer* buffers[2] = {outY, outUV};
    for (int i = 0; i < 2; ++i) {
        // Each plane brings its own width and height, so chroma runs at its smaller size. A
        // failure on luma returns before chroma is launched.
        result = holder->ExecuteBob(planes[i], planes[i]->GetWidth(), planes[i]->GetHeight(), isOdd, buffers[i],
                                    pitch);
        if (result != NEB_OK && result != NEB_REPEAT) {
            nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__, __LINE__);
            return result;
        }
    }
    return result;
}

NEB_ERROR DeinterlaceBob::Execute(NEBCSurface* pSurfaceIn, NEBCSurface** out) {
    NEB_CHECK_CONDITION(pSurfaceIn && out, NEB_INVALID_PARAM, kScope, L"Execute invalid param");
    const int32_t type = pSurfaceIn->GetFrameType();
    // Stays a failure unless one of the branches below knows the frame type, so a progressive
    // surface is refused with NEB_FAIL.
    NEB_ERROR result = NEB_FAIL;
    bool isOdd = false;
    bool interleaved = false;
    if (type == NEBFT_FIELD_SINGLE_EVEN || type == NEBFT_FIELD_SINGLE_ODD) {
        isOdd = type == NEBFT_FIELD_SINGLE_ODD;
        result = NEB_OK;
    } else if (type == NEBFT_FIELD_INTERLEAVED_EVEN_FIRST || type == NEBFT_FIELD_INTERLEAVED_ODD_FIRST) {
        // For ODD_FIRST the first call takes the odd field; on the second the flag is set and the
        // comparison with EVEN_FIRST is false, so the even field follows. EVEN_FIRST runs the
        // other way round, even then odd.
        isOdd = m_secondField ? type == NEBFT_FIELD_INTERLEAVED_EVEN_FIRST : type == NEBFT_FIELD_INTERLEAVED_ODD_FIRST;
        interleaved = true;
        result = NEB_OK;
    }
    if (result != NEB_OK) {
        nebGatedAssert("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", __FILE__, __LINE__);
        return result;
    }
    // BobField traced its failure; the field is taken again on the next call.
    const NEB_ERROR made = BobField(pSurfaceIn, isOdd, out);
    if (made != NEB_OK) return made;
    // Flipped after a success alone, so a failed field is not skipped. The first field sets the
    // flag and the call answers NEB_REPEAT; the second clears it and the call answers NEB_OK.
    if (interleaved) m_secondField = !m_secondField;
    return m_secondField ? NEB_REPEAT : NEB_OK;
}

NEB_ERROR DeinterlaceBob::ExecuteFieldAlone(NEBCSurface* in, NEBCSurface** out) {
    NEB_CHECK_CONDITION(in && out, NEB_INVALID_PARAM, kScope, L"Execute invalid param");
    const int32_t type = in->GetFrameType();
    // Single-field types are refused, since they have no second field. The field taken below is
    // the one Execute would pick with the flag set: odd for EVEN_FIRST, even for ODD_FIRST.
    NEB_CHECK_CONDITION(type == NEBFT_FIELD_INTERLEAVED_EVEN_FIRST || type == NEBFT_FIELD_INTERLEAVED_ODD_FIRST,
                        NEB_FAIL, kScope, L"ExecuteFieldAlone frame type 0x%X is not interleaved",
                        static_cast<uint32_t>(type));
    // Bob makes every frame from its field alone: this is its second call for the frame.
    return BobField(in, type == NEBFT_FIELD_INTERLEAVED_EVEN_FIRST, out);
}

// Writes to a new surface and leaves the input as it is, because the second call for an
// interleaved frame reads it again. On an early return *out is untouched and the smart pointers
// release what was made.
NEB_ERROR DeinterlaceBob::BobField(NEBCSurface* pSurfaceIn, bool isOdd, NEBCSurface** out) {
    // Only NV12 has the two planes the kernel works on (a BGRA surface has no luma plane).
    NEB_CHECK_CONDITION(pSurfaceIn->GetFormat() == NEBC_SURFACE_NV12 && pSurfaceIn->GetPlane(NEBC_PLANE_Y) &&
                            pSurfaceIn->GetPlane(NEBC_PLANE_UV),
                        NEB_FORMAT_NOT_SUPPORTED, kScope, L"Execute input is not NV12 (format %d)",
                        static_cast<int>(pSurfaceIn->GetFormat()));

    // The new surface is handed out only once both planes are written.
    NEBRefPtr<NEBCSurface> made;
    NEBCSurface** pSurfaceOut = &made;
    NEBRefPtr<NEBCBuffer> pOutY, pOutUV;
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8, vq::PictureWidth(pSurfaceIn, pSurfaceIn->GetPlane(0)), pSurfaceIn->GetPlane(0)->GetHeight(), 0, 0, 0, pSurfaceOut));
    // The kernel writes to linear buffers, not to the planes, so each output plane is turned into
    // a buffer here and filled from it with FromBuffer after the run.
    RETURN_IF_FAILED((*pSurfaceOut)->GetPlane(NEBC_PLANE_Y)->ToBuffer(&pOutY));
    RETURN_IF_FAILED((*pSurfaceOut)->GetPlane(NEBC_PLANE_UV)->ToBuffer(&pOutUV));
    RETURN_IF_FAILED(Execute(pSurfaceIn->GetPlane(NEBC_PLANE_Y), pSurfaceIn->GetPlane(NEBC_PLANE_UV), isOdd, pOutY, pOutUV,(*pSurfaceOut)->GetPlane(NEBC_PLANE_Y)->GetHPitch() ));
    RETURN_IF_FAILED_EX((*pSurfaceOut)->GetPlane(NEBC_PLANE_Y)->FromBuffer(pOutY, (*pSurfaceOut)->GetPlane(NEBC_PLANE_Y)->GetHPitch()), kScope, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed");
    RETURN_IF_FAILED_EX((*pSurfaceOut)->GetPlane(NEBC_PLANE_UV)->FromBuffer(pOutUV, (*pSurfaceOut)->GetPlane(NEBC_PLANE_UV)->GetHPitch()), kScope, L"GetPlane(m_pOutputBufferUV) FromBuffer failed");
    *out = made.Detach();
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
