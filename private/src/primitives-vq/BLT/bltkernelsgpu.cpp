// The OpenCL blit kernel holder.
#include "BLT/bltkernelsgpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BLT/bltcolormatrices.h"
#include "compute/computeplane.h"
#include "framework/resources.h"
#include "platform/trace.h"
#include "toolkit/computehostbuffer.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {

using compute::NEBCBuffer;
using compute::NEBCKernel;
using compute::NEBCPlane;
using compute::NEBCSurface;

namespace {

const wchar_t kScope[] = L"BltKernelsGPU";

// b must not be 0. CeilDiv(1924, 32) is 1955 / 32, which is 61.
size_t CeilDiv(size_t a, size_t b) { return (a + b - 1) / b; }

// The integer part of a coordinate, as the kernels receive rectangles.
int32_t Trunc(float value) { return static_cast<int32_t>(value); }

NEBFloatRect Shifted(const NEBFloatRect& rect, float by) {
    return NEBFloatRect(rect.GetLeft() + by, rect.GetTop() + by, rect.GetRight() + by, rect.GetBottom() + by);
}

// Takes six consecutive argument numbers, the origin and then the matrix row by row. With first =
// 5 it fills 5 to 10, so the caller goes on at 11.
void SetTransformArgs(NEBCKernel* kernel, uint32_t first, const float origin[2], const float m[2][2]) {
    kernel->SetArgFloat(first, origin[0]);
    kernel->SetArgFloat(first + 1, origin[1]);
    kernel->SetArgFloat(first + 2, m[0][0]);
    kernel->SetArgFloat(first + 3, m[0][1]);
    kernel->SetArgFloat(first + 4, m[1][0]);
    kernel->SetArgFloat(first + 5, m[1][1]);
}

// Takes four consecutive argument numbers and passes edges, not a width and height: with first =
// 11 it fills 11 to 14.
void SetRectArgs(NEBCKernel* kernel, uint32_t first, const NEBFloatRect& rect) {
    kernel->SetArgFloat(first, rect.GetLeft());
    kernel->SetArgFloat(first + 1, rect.GetTop());
    kernel->SetArgFloat(first + 2, rect.GetRight());
    kernel->SetArgFloat(first + 3, rect.GetBottom());
}

// A source plane, the buffer view of its rows (the plane's own memory where the runtime can
// alias it) and the texels of a row that hold the picture, or empty pointers. A plane is whole
// four-byte texels wide (the luma plane of a 1366-pixel picture is 1368 samples, its chroma plane
// 684 pairs), and the bytes of its last texel right of the picture are row padding that nothing
// writes: the kernels clamp their reads to the picture's texels, so that a position right of the
// picture takes its last pixel or pair, while their texture transforms still span the planes.
struct SourceRows {
    NEBRefPtr<NEBCPlane> plane;
    NEBRefPtr<NEBCBuffer> rows;
    int32_t inPicture = 0;
};

// Rows are set only from an existing plane, and a failed view leaves them null. Callers therefore
// test rows alone and may then use plane as well.
SourceRows RowsOf(NEBCSurface* surface, compute::NEBC_PLANE_TYPE type) {
    SourceRows source;
    source.plane = surface ? surface->GetPlane(type) : NEBRefPtr<NEBCPlane>();
    if (source.plane && source.plane->ToBuffer(&source.rows) != NEB_OK) source.rows = nullptr;
    if (source.plane) source.inPicture = vq::PictureTexels(surface, source.plane);
    return source;
}

// The width of a plane's image in texels (its row may hold more texels than the plane uses).
int32_t ImageWidth(NEBCPlane* plane) {
    // The query wants a size_t, the type OpenCL returns for CL_IMAGE_WIDTH. If it fails, the
    // plane's own width stands in.
    size_t width = 0;
    if (clGetImageInfo(static_cast<cl_mem>(plane->GetNative()), CL_IMAGE_WIDTH, sizeof(width), &width, nullptr) !=
        CL_SUCCESS)
        return plane->GetWidth();
    return static_cast<int32_t>(width);
}

// Whether a kernel that stores unconditionally (clamping its pixels into the part of its launch it
// writes) has any pixel to write along one axis: pixel centres i + 0.5 in [from, to), 0 <= i <
// size, and start <= i < start + reach (start: the integer part of `from` rounded down to a
// multiple of `align`, where the launch begins), in the float arithmetic of the kernels'
// neb_blt_first_inside and neb_blt_last_inside (coordinates held to +-2^30 first). Such a kernel
// is not launched otherwise, as it would store outside the rectangle; a coordinate that is not a
// number has no pixel inside.
bool WritesAlong(float from, float to, int32_t size, int32_t align, int64_t reach) {
    // With from 10, to 20, size 1920, align 4 and reach 32 the pixels 10 to 19 qualify and the
    // launch covers 8 to 39, so the answer is true. From 10.6 to 11.4 holds no pixel centre: first
    // becomes 11 and last 10, and the answer is false.
    if (std::isnan(from) || std::isnan(to) || size <= 0 || reach <= 0) return false;
    const float kFar = 1073741824.0f;
    // Keeps the later conversions to integers in range, infinities included; NaN was turned away
    // above because clamping would not remove it.
    from = std::clamp(from, -kFar, kFar);
    to = std::clamp(to, -kFar, kFar);
    int64_t first = static_cast<int64_t>(std::ceil(from - 0.5f));
    // The subtraction of 0.5 can round for large values, so the neighbours are tested by their own
    // centres. At from = 8388609 the subtraction gives 8388608 in float, ceil leaves that, and the
    // second test moves first on to 8388609.
    if (static_cast<float>(first - 1) + 0.5f >= from) --first;
    if (static_cast<float>(first) + 0.5f < from) ++first;
    int64_t last = static_cast<int64_t>(std::ceil(to - 0.5f)) - 1;
    if (static_cast<float>(last + 1) + 0.5f < to) ++last;
    if (static_cast<float>(last) + 0.5f >= to) --last;
    // The mask needs align to be a power of two: 10 with align 4 gives 8, and align 1 leaves the
    // value as it is.
    const int64_t start = static_cast<int64_t>(Trunc(from)) & ~static_cast<int64_t>(align - 1);
    first = std::max<int64_t>({first, 0, start});
    last = std::min<int64_t>({last, size - 1, start + reach - 1});
    return first <= last;
}

// Whether a linear pass (`pixels` destination pixels a work item across, one row each) has any
// pixel of `bounds` to write in a plane of width x height: the kernel clamps its pixels into
// those and stores unconditionally, so it is not launched without one.
bool LinearWrites(const NEBFloatRect& bounds, uint32_t width, uint32_t height, int32_t pixels, const size_t global[3]) {
    // Across, a work item covers several columns, so 488 items of four reach 1952 columns from the
    // aligned start; down, each item covers one row and no alignment applies.
    return WritesAlong(bounds.GetLeft(), bounds.GetRight(), static_cast<int32_t>(width), pixels,
                       static_cast<int64_t>(pixels) * static_cast<int64_t>(global[0])) &&
           WritesAlong(bounds.GetTop(), bounds.GetBottom(), static_cast<int32_t>(height), 1,
                       static_cast<int64_t>(global[1]));
}

// The samples of a luma plane's image row rounded up to whole four-sample texels (a partial last
// texel included), as when the plane was read as 32-bit texels: the width the NV12-to-BGRA table
// pass's texture transform spans.
int32_t FourSampleRow(NEBCPlane* plane) { return (ImageWidth(plane) + 3) / 4 * 4; }

// The two linear passes share one argument list: the source plane's rows, the output plane's
// buffer with its size and pitch, the texture transform, the rectangle that bounds the writes,
// the source plane's size and pitch, and the texels of its rows that hold the picture.
void SetLinearArgs(NEBCKernel* kernel, const SourceRows& source, NEBCBuffer* output, uint32_t width, uint32_t height,
                   int32_t pitch, const float origin[2], const float m[2][2], const NEBFloatRect& bounds) {
    // The numbers follow the kernels' parameter order, and the luma and the chroma pass both use
    // this list, so a change here touches the two alike. The source must have rows, which the
    // callers test first.
    kernel->SetArgBuffer(0, source.rows);
    kernel->SetArgBuffer(1, output);
    kernel->SetArgInt32(2, width);
    kernel->SetArgInt32(3, height);
    kernel->SetArgInt32(4, pitch);
    SetTransformArgs(kernel, 5, origin, m);
    SetRectArgs(kernel, 11, bounds);
    kernel->SetArgInt32(15, source.plane->GetWidth());
    kernel->SetArgInt32(16, source.plane->GetHeight());
    kernel->SetArgInt32(17, source.plane->GetHPitch());
    kernel->SetArgInt32(18, source.inPicture);
}

}  // namespace

// The default record stands in m_lastColorAdjustment only until Init overwrites it. The HQ
// processor is made here with the same device and counter, and is set up in Init.
BltKernelsGPU::BltKernelsGPU(compute::NEBCDevice* device, const NEBRefPtr<NEBPerformanceCounter>& counter)
    : BltKernels(device, counter),
      m_lastColorAdjustment(kDefaultBltColorAdjustment),
      m_pHQScaling(new HQScalingProcessor(device, counter)) {}

// The processor goes first, before the buffers and kernels.
BltKernelsGPU::~BltKernelsGPU() { m_pHQScaling.reset(); }

// Must succeed before requests are made: it fetches the kernels that the passes use. The tables
// and matrices are not built here but by the first operation that needs them.
NEB_ERROR BltKernelsGPU::Init() {
    if (!m_pDevice) return NEB_DECODE_FAILED;
    NEBRefPtr<compute::NEBCKernelFactory> factory = m_pDevice->GetKernelFactory();
    if (!factory) return NEB_DECODE_FAILED;
    // Each entry refers to the member itself, so GetKernel fills the holder directly. Two kernel
    // names occur twice with different programs: nv12Bicubic for the normal and the upscaling luma
    // pass, CopyBlt for luma and chroma. The two colour kernels come from one program.
    const struct {
        NEBRefPtr<NEBCKernel>& kernel;
        const char* name;
        int64_t program;
    } kernels[] = {
        {m_pKernelBlitNV12toNV12BicubicY, "nv12Bicubic", ProgramIdNV12Bicubic1},
        {m_pKernelBlitNV12toNV12BicubicYUpscale, "nv12Bicubic", ProgramIdNV12Bicubic2},
        {m_pKernelBlitNV12toRGBBicubic, "NV12CSCBicubic", ProgramIdNV12CSCBicubic},
        {m_pKernelBlitRGBtoRGBBicubic, "RGB32BicubicScaling", ProgramIdRGB32BicubicScaling},
        {m_pKernelBlitNV12toNV12LinearY, "CopyBlt", ProgramIdCopyBltFmt8},
        {m_pKernelBlitNV12toNV12LinearUV, "CopyBlt", ProgramIdCopyBltFmt8_8},
        {m_pKernelBlitNV12toRGBLinear, "NV12CSC", ProgramIdNV12CSC},
        {m_pKernelBlitNV12AdjustColorsFast, "NV12AdjustColorsFast", ProgramIdNV12AdjustColors},
        {m_pKernelBlitNV12AdjustColors, "NV12AdjustColors", ProgramIdNV12AdjustColors},
    };
    // Stops at the first kernel that cannot be had; a pass whose kernel is missing later returns
    // NEB_NOT_INITIALIZED.
    for (const auto& entry : kernels) {
        if (factory->GetKernel(entry.name, entry.program, &entry.kernel) != NEB_OK) {
            nebGatedAssert("exp_res", __FILE__, __LINE__);
            return NEB_DECODE_FAILED;
        }
    }
    for (const auto& entry : kernels) entry.kernel->SetPerformanceCounter(m_pPerformanceCounter);
    m_pHQScaling->Init();  // a refused kernel shows when the operation runs
    // Five NaNs: no record equals it, so the first request builds matrix A.
    std::memset(static_cast<void*>(&m_lastColorAdjustment), 0xFF, sizeof(m_lastColorAdjustment));
    return NEB_OK;
}

NEB_ERROR BltKernelsGPU::Terminate() { return NEB_OK; }

// ---- launch geometry ---------------------------------------------------------------------------

void BltKernelsGPU::LinearGlobalSize(float width, float height, const size_t local[3], size_t global[3]) {
    // The four extra columns make up for a launch that starts at a multiple of four: a rectangle
    // from 2 to 34 starts at 0 and needs 34 columns, where 32 would miss two. Width 1920 with
    // groups of 8 gives 1924 / 32 rounded up, 61 groups or 488 items of four pixels.
    global[0] = CeilDiv(static_cast<uint32_t>(Trunc(width + 4.0f)), 4 * local[0]) * local[0];
    // Rows need no such margin, as one item covers one row: 1080 in groups of 8 is 135 groups.
    global[1] = CeilDiv(static_cast<uint32_t>(Trunc(height)), local[1]) * local[1];
    global[2] = 1;
}

// Written for groups of 16 x 16 with four pixels an item across, so it must agree with the local
// size in ExecuteNV12toNV12BicubicY. Width 1920 gives 1924 / 64 rounded up, 31 groups or 496
// items; height 1080 gives 68 groups or 1088 items.
void BltKernelsGPU::BicubicGlobalSize(float width, float height, size_t global[3]) {
    global[0] = CeilDiv(static_cast<uint32_t>(Trunc(width) + 4), 64) * 16;
    global[1] = CeilDiv(static_cast<uint32_t>(Trunc(height)), 16) * 16;
    global[2] = 1;
}

// An item covers eight columns and two rows, so the margins are seven and one, the most that
// rounding the start down can lose. With groups of 16, width 1920 gives 1927 / 128 rounded up, 16
// groups or 256 items, and height 1080 gives 1081 / 32 rounded up, 34 groups or 544 items.
void BltKernelsGPU::AdjustGlobalSize(float width, float height, const size_t local[3], size_t global[3]) {
    global[0] = CeilDiv(static_cast<uint32_t>(Trunc(width + 7.0f)), 8 * local[0]) * local[0];
    global[1] = CeilDiv(static_cast<uint32_t>(Trunc(height + 1.0f)), 2 * local[1]) * local[1];
    global[2] = 1;
}

// The result returned is that of Execute alone. The two texts tell in the trace which of the two
// steps was refused.
NEB_ERROR BltKernelsGPU::Launch(NEBCKernel* kernel, const size_t global[3], const size_t local[3],
                                const wchar_t* settingsFailure, const wchar_t* executeFailure) {
    if (kernel->SetExecutionSettings(3, nullptr, global, local) != NEB_OK) {
        nebTrace(0, kScope, settingsFailure);
        nebGatedAssert("exp_res", __FILE__, __LINE__);
    }
    const NEB_ERROR err = kernel->Execute();
    if (err != NEB_OK) {
        nebTrace(0, kScope, executeFailure);
        nebGatedAssert("exp_res", __FILE__, __LINE__);
    }
    return err;
}

// ---- passes ------------------------------------------------------------------------------------

NEB_ERROR BltKernelsGPU::ExecuteNV12toNV12LinearY(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                                  const NEBFloatRect* dstRect, BltRotationAngle rotation) {
    NEBCKernel* kernel = m_pKernelBlitNV12toNV12LinearY;
    const SourceRows source = RowsOf(src, compute::NEBC_PLANE_Y);
    if (!kernel || !source.rows) return NEB_NOT_INITIALIZED;
    size_t local[3] = {8, 8, 1}, global[3];
    // The local size has to be known before the global one, which is rounded up to whole groups of
    // it.
    kernel->GetCompileWorkgroupSize(local);
    LinearGlobalSize(dstRect->GetWidth(), dstRect->GetHeight(), local, global);

    const uint32_t dstWidth = dst->GetWidth(), dstHeight = dst->GetHeight();
    // SetupTextureTransform works on copies, and the caller's dstRect bounds the writes below.
    // Only the source is moved by half a texel.
    NEBFloatRect srcCopy = Shifted(*srcRect, 0.5f), dstCopy = *dstRect;
    float origin[2], m[2][2];
    SetupTextureTransform(source.plane->GetWidth(), source.plane->GetHeight(), dstWidth, dstHeight, &srcCopy,
                          &dstCopy, rotation, origin, m);
    SetLinearArgs(kernel, source, dst->m_pOutputBuffer, dstWidth, dstHeight, dst->GetPlanePitch(0), origin, m,
                  *dstRect);
    // A rectangle without a pixel centre inside is no error: nothing is launched and the pass
    // succeeds.
    if (!LinearWrites(*dstRect, dstWidth, dstHeight, 4, global)) return NEB_OK;
    return Launch(kernel, global, local, L"m_pKernelBlitNV12toNV12LinearY SetExecutionSettings failed",
                  L"m_pKernelBlitNV12toNV12LinearY Execute failed");
}

NEB_ERROR BltKernelsGPU::ExecuteNV12toNV12LinearUV(NEBCSurface* src, BltOutputSurface* dst,
                                                   const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                                   BltRotationAngle rotation) {
    NEBCKernel* kernel = m_pKernelBlitNV12toNV12LinearUV;
    const SourceRows source = RowsOf(src, compute::NEBC_PLANE_UV);
    if (!kernel || !source.rows) return NEB_NOT_INITIALIZED;
    // The chroma plane counts in pairs: a 1920 x 1080 destination has 960 x 540 of them.
    const uint32_t dstWidth = dst->GetWidth() / 2, dstHeight = dst->GetHeight() / 2;
    NEBFloatRect srcCopy = *srcRect, dstCopy = *dstRect;
    // Halved before the shift, so that the half texel is one of the chroma plane: 100 becomes 50
    // and then 50.5. Shifting first would give 50.25.
    srcCopy.Scale(0.5f, 0.5f);
    dstCopy.Scale(0.5f, 0.5f);
    srcCopy = Shifted(srcCopy, 0.5f);
    const NEBFloatRect chromaRect = dstCopy;
    // Two chroma pairs a work item across (as many items as four luma pixels), one chroma row
    // each: launched over the chroma rows, as items below them would only write the last again.
    size_t local[3] = {8, 8, 1}, global[3];
    kernel->GetCompileWorkgroupSize(local);
    // For 1920 x 1080 at the origin and groups of 8 this gives 488 items across, enough for 976
    // pairs where 960 are needed, and 540 rows rounded up to 544.
    LinearGlobalSize(dstRect->GetWidth(), std::ceil(chromaRect.GetBottom()) - std::floor(chromaRect.GetTop()), local,
                     global);
    float origin[2], m[2][2];
    SetupTextureTransform(source.plane->GetWidth(), source.plane->GetHeight(), dstWidth, dstHeight, &srcCopy,
                          &dstCopy, rotation, origin, m);
    SetLinearArgs(kernel, source, dst->m_pOutputBufferUV, dstWidth, dstHeight, dst->GetPlanePitch(1), origin, m,
                  chromaRect);
    if (!LinearWrites(chromaRect, dstWidth, dstHeight, 2, global)) return NEB_OK;
    return Launch(kernel, global, local, L"m_pKernelBlitNV12toNV12LinearUV SetExecutionSettings failed",
                  L"m_pKernelBlitNV12toNV12LinearUV Execute failed");
}

// Goes by the width alone. 1600 to 1920 is 1.2, which is not above the limit and keeps the normal
// kernel; 1280 to 1920 is 1.5 and takes the upscaling one. The source width is above 0, as Blt has
// checked.
NEBCKernel* BltKernelsGPU::BicubicKernel(const NEBFloatRect* srcRect, const NEBFloatRect* dstRect) {
    return dstRect->GetWidth() / srcRect->GetWidth() > 1.2f ? m_pKernelBlitNV12toNV12BicubicYUpscale
                                                            : m_pKernelBlitNV12toNV12BicubicY;
}

NEB_ERROR BltKernelsGPU::ExecuteNV12toNV12BicubicY(NEBCSurface* src, BltOutputSurface* dst,
                                                   const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                                   NEBCBuffer* coefficients, int32_t phases) {
    // Shared by the bicubic, Lanczos and adaptive operations, which differ here in the table and
    // its phase count; the two must belong together, as the kernel gets both.
    NEBCKernel* kernel = BicubicKernel(srcRect, dstRect);
    const SourceRows source = RowsOf(src, compute::NEBC_PLANE_Y);
    if (!kernel || !source.rows) return NEB_NOT_INITIALIZED;
    const size_t local[3] = {16, 16, 1};
    size_t global[3];
    BicubicGlobalSize(dstRect->GetWidth(), dstRect->GetHeight(), global);
    // These go as left, top, width and height in whole numbers, not as edges, and fractions are
    // dropped: 10.7 becomes 10.
    const int32_t rectSrc[4] = {Trunc(srcRect->GetLeft()), Trunc(srcRect->GetTop()), Trunc(srcRect->GetWidth()),
                                Trunc(srcRect->GetHeight())};
    const int32_t rectDst[4] = {Trunc(dstRect->GetLeft()), Trunc(dstRect->GetTop()), Trunc(dstRect->GetWidth()),
                                Trunc(dstRect->GetHeight())};
    kernel->SetArgBuffer(0, source.rows);
    kernel->SetArgInt32(1, source.inPicture);
    kernel->SetArgBlob(2, sizeof(rectSrc), rectSrc);
    kernel->SetArgBlob(3, sizeof(rectDst), rectDst);
    kernel->SetArgBuffer(4, dst->m_pOutputBuffer);
    kernel->SetArgInt32(5, dst->GetPlanePitch(0));
    kernel->SetArgBuffer(6, coefficients);
    kernel->SetArgInt32(7, phases);
    kernel->SetArgInt32(8, source.plane->GetHeight());
    kernel->SetArgInt32(9, source.plane->GetHPitch());
    // The kernel clamps its pixels into the columns and rows it writes and stores them
    // unconditionally: with none to write it would store outside the rectangle.
    const int64_t firstColumn = std::max(rectDst[0], 0);
    // Counted in 64 bits so that the sum cannot overflow. The limit on the right is the row pitch:
    // left 0, width 1920 and pitch 2048 give the columns 0 to 1919.
    const int64_t lastColumn = std::min<int64_t>(static_cast<int64_t>(rectDst[0]) + rectDst[2], dst->GetPlanePitch(0)) - 1;
    if (firstColumn > lastColumn || rectDst[3] <= 0) return NEB_OK;
    return Launch(kernel, global, local, L"m_pKernelBlitNV12toNV12BicubicY SetExecutionSettings failed",
                  L"m_pKernelBlitNV12toNV12BicubicY Execute failed");
}

NEB_ERROR BltKernelsGPU::ExecuteNV12AdjustColors(BltOutputSurface* src, BltOutputSurface* dst,
                                                 const NEBFloatRect* dstRect, float gamma) {
    // With a gamma of exactly 1 PrepareColorMatrix has joined the two matrices into one, and the
    // fast kernel applies just that. The test must stay the same as the one there, or a kernel
    // would get the wrong matrix.
    const bool fast = gamma == 1.0f;
    NEBCKernel* kernel = fast ? m_pKernelBlitNV12AdjustColorsFast : m_pKernelBlitNV12AdjustColors;
    if (!kernel || !m_pKernelBlitNV12AdjustColors) return NEB_NOT_INITIALIZED;
    size_t local[3] = {16, 16, 1}, global[3];
    // The size is read from the general kernel for both, which is why that kernel must exist on
    // the fast path too.
    m_pKernelBlitNV12AdjustColors->GetCompileWorkgroupSize(local);
    AdjustGlobalSize(dstRect->GetWidth(), dstRect->GetHeight(), local, global);

    kernel->SetArgBuffer(0, dst->m_pOutputBuffer);
    kernel->SetArgInt32(1, dst->GetPlanePitch(0));
    kernel->SetArgBuffer(2, dst->m_pOutputBufferUV);
    kernel->SetArgInt32(3, dst->GetPlanePitch(1));
    kernel->SetArgBuffer(4, src->m_pOutputBuffer);
    kernel->SetArgInt32(5, src->GetPlanePitch(0));
    kernel->SetArgBuffer(6, src->m_pOutputBufferUV);
    kernel->SetArgInt32(7, src->GetPlanePitch(1));
    kernel->SetArgInt32(8, dst->GetWidth());
    kernel->SetArgInt32(9, dst->GetHeight());
    // The list splits here. The fast kernel takes one matrix as argument 10 and the rectangle from
    // 11; the other takes two matrices and the gamma as 10 to 12 and the rectangle from 13.
    uint32_t next = 10;
    if (fast) {
        kernel->SetArgBuffer(next++, m_pColorMatrix);
    } else {
        kernel->SetArgBuffer(next++, m_pYuvToRgbMatrix);
        kernel->SetArgBuffer(next++, m_pColorMatrix);
        kernel->SetArgFloat(next++, gamma);
    }
    kernel->SetArgFloat(next++, dstRect->GetLeft());
    kernel->SetArgFloat(next++, dstRect->GetTop());
    kernel->SetArgFloat(next++, dstRect->GetRight());
    kernel->SetArgFloat(next, dstRect->GetBottom());
    // The kernels clamp luma pixels and chroma pairs into those their launch writes of each plane
    // (eight pixels and four pairs a work item across, two rows and one a work item down) and
    // store unconditionally: launched only when both planes have some to write.
    const int32_t width = static_cast<int32_t>(dst->GetWidth()), height = static_cast<int32_t>(dst->GetHeight());
    // For 256 x 544 items the launch reaches 2048 columns and 1088 rows of luma, and 1024 pairs by
    // 544 rows of chroma.
    const int64_t items = static_cast<int64_t>(global[0]), rows = static_cast<int64_t>(global[1]);
    const bool writes =
        WritesAlong(dstRect->GetLeft(), dstRect->GetRight(), width, 8, 8 * items) &&
        WritesAlong(dstRect->GetTop(), dstRect->GetBottom(), height, 2, 2 * rows) &&
        WritesAlong(dstRect->GetLeft() * 0.5f, dstRect->GetRight() * 0.5f, width / 2, 4, 4 * items) &&
        WritesAlong(dstRect->GetTop() * 0.5f, dstRect->GetBottom() * 0.5f, height / 2, 1, rows);
    if (!writes) return NEB_OK;
    return Launch(kernel, global, local, L"m_pKernelBlitNV12AdjustColors SetExecutionSettings failed",
                  L"m_pKernelBlitNV12AdjustColors Execute failed");
}

NEB_ERROR BltKernelsGPU::ExecuteRGBtoRGBBicubic(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                                const NEBFloatRect* dstRect, NEBCBuffer* coefficients, int32_t phases) {
    using namespace compute;
    // Shared by the three BGRA to BGRA operations. The transform is built for rotation 0 and
    // without the half-texel shift of the linear passes.
    NEBCKernel* kernel = m_pKernelBlitRGBtoRGBBicubic;
    const SourceRows rows = RowsOf(src, NEBC_PLANE_BGRA);
    const NEBRefPtr<NEBCPlane>& source = rows.plane;
    NEBRefPtr<NEBCPlane> target = dst->m_pSurface->GetPlane(NEBC_PLANE_BGRA);
    if (!kernel || !rows.rows || !target) return NEB_NOT_INITIALIZED;
    // One item makes one pixel, so no margin is added for the start: 1920 x 1080 becomes 1920 x
    // 1088 items in groups of 16.
    const size_t local[3] = {16, 16, 1};
    const size_t global[3] = {CeilDiv(static_cast<uint32_t>(Trunc(dstRect->GetWidth())), 16) * 16,
                              CeilDiv(static_cast<uint32_t>(Trunc(dstRect->GetHeight())), 16) * 16, 1};
    const uint32_t dstWidth = dst->GetWidth(), dstHeight = dst->GetHeight();
    NEBFloatRect srcCopy = *srcRect, dstCopy = *dstRect;
    float origin[2], m[2][2];
    SetupTextureTransform(source->GetWidth(), source->GetHeight(), dstWidth, dstHeight, &srcCopy, &dstCopy, 0, origin,
                          m);
    kernel->SetArgBuffer(0, rows.rows);
    kernel->SetArgInt32(1, ImageWidth(source));
    kernel->SetArgInt32(2, source->GetHeight());
    // Argument 3, the target rows, is missing from this list because LaunchOnRows binds it.
    kernel->SetArgInt32(4, dstWidth);
    kernel->SetArgInt32(5, dstHeight);
    // The kernel gets this pitch in four-byte pixels: 7680 bytes are 1920. The NV12 to BGRA passes
    // hand over bytes.
    kernel->SetArgInt32(6, target->GetHPitch() / 4);
    SetTransformArgs(kernel, 7, origin, m);
    SetRectArgs(kernel, 13, *dstRect);
    kernel->SetArgBuffer(17, coefficients);
    kernel->SetArgInt32(18, phases);
    kernel->SetArgInt32(19, source->GetHPitch());
    return LaunchOnRows(kernel, dst, target, 3, dstRect, 1, global, local,
                        L"m_pKernelBlitRGBtoRGBBicubic SetExecutionSettings failed",
                        L"m_pKernelBlitRGBtoRGBBicubic Execute failed");
}

// Last step of the passes that write BGRA: binds the target rows, launches if there is something
// to write and puts the rows back. align is also the number of pixels an item covers across, 1 for
// BGRA sources and 4 for NV12 sources.
NEB_ERROR BltKernelsGPU::LaunchOnRows(NEBCKernel* kernel, BltOutputSurface* dst, NEBCPlane* target, uint32_t rowsArgument,
                                      const NEBFloatRect* dstRect, int32_t align, const size_t global[3],
                                      const size_t local[3], const wchar_t* settingsFailure,
                                      const wchar_t* executeFailure) {
    // The picture's rows: its own memory where the runtime can alias it, otherwise a copy of it
    // made now (so that the pixels outside the rectangle stay) and put back after the kernel.
    NEBRefPtr<NEBCBuffer> targetRows;
    if (target->ToBuffer(&targetRows) != NEB_OK || !targetRows) return NEB_NOT_INITIALIZED;
    kernel->SetArgBuffer(rowsArgument, targetRows);
    // The kernel clamps the pixels it computes into those it writes.
    const bool writes = WritesAlong(dstRect->GetLeft(), dstRect->GetRight(), static_cast<int32_t>(dst->GetWidth()), align,
                                    static_cast<int64_t>(align) * static_cast<int64_t>(global[0])) &&
                        WritesAlong(dstRect->GetTop(), dstRect->GetBottom(), static_cast<int32_t>(dst->GetHeight()), 1,
                                    static_cast<int64_t>(global[1]));
    // A failed launch returns here, before the copy back. With nothing to write the launch is
    // skipped, but FromBuffer still follows.
    if (writes) RETURN_IF_FAILED(Launch(kernel, global, local, settingsFailure, executeFailure));
    const NEB_ERROR copied = target->FromBuffer(targetRows, target->GetHPitch());
    if (copied != NEB_OK) {
        nebTrace(0, kScope, L"Copying the destination view back failed with err=%d", static_cast<int>(copied));
        nebGatedAssert("exp_res", __FILE__, __LINE__);
    }
    return copied;
}

// Common first half of both NV12 to BGRA passes: views of the planes, matrix, work size and
// transform are made ready here. The caller adds its own arguments and then calls LaunchOnRows.
NEB_ERROR BltKernelsGPU::PrepareNV12toRGB(NEBCKernel* kernel, NEBCSurface* src, BltOutputSurface* dst,
                                          const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                          BltRotationAngle rotation, const BltColorAdjustment* adjustment,
                                          float srcShift, NV12toRGBSetup* setup) {
    using namespace compute;
    const SourceRows luma = RowsOf(src, NEBC_PLANE_Y), chroma = RowsOf(src, NEBC_PLANE_UV);
    setup->luma = luma.plane;
    setup->lumaRows = luma.rows;
    setup->chroma = chroma.plane;
    setup->chromaRows = chroma.rows;
    setup->lumaInPicture = luma.inPicture;
    setup->pairsInPicture = chroma.inPicture;
    setup->target = dst->m_pSurface->GetPlane(NEBC_PLANE_BGRA);
    if (!kernel || !setup->lumaRows || !setup->chromaRows || !setup->target) return NEB_NOT_INITIALIZED;
    RETURN_IF_FAILED(PrepareYuvToRgbMatrix(adjustment));
    kernel->GetCompileWorkgroupSize(setup->local);
    LinearGlobalSize(dstRect->GetWidth(), dstRect->GetHeight(), setup->local, setup->global);

    setup->dstWidth = dst->GetWidth();
    setup->dstHeight = dst->GetHeight();
    // The linear pass asks for a shift of 0.5, the table pass for 0.
    NEBFloatRect srcCopy = srcShift != 0.0f ? Shifted(*srcRect, srcShift) : *srcRect, dstCopy = *dstRect;
    // Built from the luma plane alone; no second transform is made for chroma.
    SetupTextureTransform(setup->luma->GetWidth(), setup->luma->GetHeight(), setup->dstWidth, setup->dstHeight,
                          &srcCopy, &dstCopy, rotation, setup->origin, setup->m);
    return NEB_OK;
}

NEB_ERROR BltKernelsGPU::ExecuteNV12toRGBLinear(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                                const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                                const BltColorAdjustment* adjustment) {
    NEBCKernel* kernel = m_pKernelBlitNV12toRGBLinear;
    NV12toRGBSetup setup;
    // A missing kernel or view returns without a trace; the matrix traces its own failure.
    const NEB_ERROR err = PrepareNV12toRGB(kernel, src, dst, srcRect, dstRect, rotation, adjustment, 0.5f, &setup);
    if (err != NEB_OK) return err;
    const NEBRefPtr<NEBCPlane>& luma = setup.luma;
    const NEBRefPtr<NEBCPlane>& chroma = setup.chroma;
    const uint32_t dstWidth = setup.dstWidth, dstHeight = setup.dstHeight;
    float delta[2];
    // Two extra values that only the linear kernel takes; they depend on both rectangles and the
    // rotation, so they are worked out for each request.
    AdjustDeltaUVValues(srcRect, dstRect, rotation, delta);
    kernel->SetArgBuffer(0, setup.lumaRows);
    kernel->SetArgBuffer(1, setup.chromaRows);
    // Argument 2 is left out for LaunchOnRows, which binds the target rows there.
    kernel->SetArgInt32(3, dstWidth);
    kernel->SetArgInt32(4, dstHeight);
    kernel->SetArgInt32(5, luma->GetHeight());
    kernel->SetArgInt32(6, luma->GetVPitch());
    kernel->SetArgInt32(7, chroma->GetHeight());
    kernel->SetArgInt32(8, chroma->GetVPitch());
    kernel->SetArgInt32(9, setup.target->GetHPitch());
    SetTransformArgs(kernel, 10, setup.origin, setup.m);
    kernel->SetArgFloat(16, delta[0]);
    kernel->SetArgFloat(17, delta[1]);
    SetRectArgs(kernel, 18, *dstRect);
    kernel->SetArgBuffer(22, m_pYuvToRgbMatrix);
    // The gamma goes to the kernel apart from the matrix, so a gamma other than 1 needs no other
    // kernel here.
    kernel->SetArgFloat(23, adjustment->gamma);
    kernel->SetArgInt32(24, luma->GetWidth());
    kernel->SetArgInt32(25, luma->GetHPitch());
    kernel->SetArgInt32(26, chroma->GetWidth());
    kernel->SetArgInt32(27, chroma->GetHPitch());
    kernel->SetArgInt32(28, setup.lumaInPicture);
    kernel->SetArgInt32(29, setup.pairsInPicture);
    // Four pixels a work item across.
    return LaunchOnRows(kernel, dst, setup.target, 2, dstRect, 4, setup.global, setup.local,
                        L"m_pKernelBlitNV12toRGBLinear SetExecutionSettings failed",
                        L"m_pKernelBlitNV12toRGBLinear Execute failed");
}

NEB_ERROR BltKernelsGPU::ExecuteNV12toRGBBicubic(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                                 const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                                 const BltColorAdjustment* adjustment, NEBCBuffer* coefficients,
                                                 int32_t phases) {
    // Serves bicubic, Lanczos and adaptive alike; the table and its phase count come from the
    // caller as a pair.
    NEBCKernel* kernel = m_pKernelBlitNV12toRGBBicubic;
    NV12toRGBSetup setup;
    // A missing kernel or view returns without a trace; the matrix traces its own failure.
    const NEB_ERROR err = PrepareNV12toRGB(kernel, src, dst, srcRect, dstRect, rotation, adjustment, 0.0f, &setup);
    if (err != NEB_OK) return err;
    const NEBRefPtr<NEBCPlane>& luma = setup.luma;
    const NEBRefPtr<NEBCPlane>& chroma = setup.chroma;
    const uint32_t dstWidth = setup.dstWidth, dstHeight = setup.dstHeight;
    kernel->SetArgBuffer(0, setup.lumaRows);
    kernel->SetArgBuffer(1, setup.chromaRows);
    // Unlike the linear pass, this kernel gets the row rounded up to whole four-sample texels: an
    // image width of 1366 is passed as 1368.
    kernel->SetArgInt32(2, FourSampleRow(luma));
    kernel->SetArgInt32(3, luma->GetHeight());
    kernel->SetArgInt32(5, dstWidth);
    kernel->SetArgInt32(6, dstHeight);
    kernel->SetArgInt32(7, luma->GetHeight());
    kernel->SetArgInt32(8, luma->GetVPitch());
    kernel->SetArgInt32(9, chroma->GetHeight());
    kernel->SetArgInt32(10, chroma->GetVPitch());
    kernel->SetArgInt32(11, setup.target->GetHPitch());
    SetTransformArgs(kernel, 12, setup.origin, setup.m);
    SetRectArgs(kernel, 18, *dstRect);
    kernel->SetArgBuffer(22, m_pYuvToRgbMatrix);
    kernel->SetArgBuffer(23, coefficients);
    kernel->SetArgFloat(24, adjustment->gamma);
    kernel->SetArgInt32(25, phases);
    kernel->SetArgInt32(26, ImageWidth(chroma));
    kernel->SetArgInt32(27, luma->GetHPitch());
    kernel->SetArgInt32(28, chroma->GetHPitch());
    kernel->SetArgInt32(29, setup.lumaInPicture);
    kernel->SetArgInt32(30, setup.pairsInPicture);
    // Four pixels a work item across.
    return LaunchOnRows(kernel, dst, setup.target, 4, dstRect, 4, setup.global, setup.local,
                        L"m_pKernelBlitNV12toRGBBicubic SetExecutionSettings failed",
                        L"m_pKernelBlitNV12toRGBBicubic Execute failed");
}

// ---- tables and matrices -------------------------------------------------------------------------

template <class Fill>
NEB_ERROR BltKernelsGPU::BuildTable(NEBRefPtr<NEBCBuffer>& buffer, uint32_t floats, Fill fill) {
    // The buffer is made on first use and kept; later calls only fill it again.
    if (!buffer) {
        NEBRefPtr<compute::NEBCMemoryFactory> factory = m_pDevice->GetMemoryFactory();
        if (!factory) return NEB_NOT_INITIALIZED;
        const NEB_ERROR err = factory->CreateBuffer(floats * sizeof(float), nullptr, &buffer);
        if (err != NEB_OK && err != NEB_REPEAT) return err;
    }
    compute::NEBCHostBuffer<float> host(buffer);
    if (!host.GetData()) return NEB_NO_MEMORY;
    fill(host.GetData());
    return NEB_OK;
}

NEB_ERROR BltKernelsGPU::PrepareCoefficientsAdaptive(const NEBFloatRect* srcRect, const NEBFloatRect* dstRect) {
    // The key is the two sizes; positions do not count, so a 640 x 360 destination that moves
    // keeps its table. One buffer serves the three adaptive operations.
    if (m_pCoefficientsAdaptive && srcRect->HasSameSize(&m_adaptiveSrcRect) && dstRect->HasSameSize(&m_adaptiveDstRect))
        return NEB_OK;
    // Above 1 means enlarging: 1280 to 1920 gives 1.5. The divisors are above 0, as Blt has
    // checked.
    const float ratioH = dstRect->GetWidth() / srcRect->GetWidth();
    const float ratioV = dstRect->GetHeight() / srcRect->GetHeight();
    RETURN_IF_FAILED(BuildTable(m_pCoefficientsAdaptive, GetAdaptiveTablesSize(),
                                [&](float* table) { GenerateAdaptiveTables(table, ratioH, ratioV); }));
    // Noted only after the table is built, so that after a failure these sizes do not pass for
    // ready.
    m_adaptiveSrcRect = *srcRect;
    m_adaptiveDstRect = *dstRect;
    return NEB_OK;
}

NEB_ERROR BltKernelsGPU::PrepareCoefficientsBicubic() {
    // The table depends on neither rectangle nor ratio, so it has no key and fits whatever the
    // sizes are.
    if (m_pCoefficientsBicubic) return NEB_OK;
    return BuildTable(m_pCoefficientsBicubic, GetBicubicTablesSize(), [](float* table) { GenerateBicubicTables(table); });
}

NEB_ERROR BltKernelsGPU::PrepareCoefficientsLanczos(const NEBFloatRect* srcRect, const NEBFloatRect* dstRect) {
    // Lanczos and adaptive keep separate buffers and keys, so a switch between the two types at
    // unchanged sizes rebuilds neither table.
    if (m_pCoefficientsLanczos && srcRect->HasSameSize(&m_lanczosSrcRect) && dstRect->HasSameSize(&m_lanczosDstRect))
        return NEB_OK;
    RETURN_IF_FAILED(BuildTable(m_pCoefficientsLanczos, GetLanczosTablesSize(),
                                [&](float* table) { GenerateLanczosTables(srcRect, dstRect, table); }));
    m_lanczosSrcRect = *srcRect;
    m_lanczosDstRect = *dstRect;
    return NEB_OK;
}

NEB_ERROR BltKernelsGPU::PrepareYuvToRgbMatrix(const BltColorAdjustment* adjustment) {
    if (!m_pYuvToRgbMatrix) {
        NEBRefPtr<compute::NEBCMemoryFactory> factory = m_pDevice->GetMemoryFactory();
        if (!factory) return NEB_NOT_INITIALIZED;
        const NEB_ERROR err = factory->CreateBuffer(sizeof(m_yuvToRgb), nullptr, &m_pYuvToRgbMatrix);
        if (err != NEB_OK) return err;
    }
    // An unchanged record skips the build and the upload, so a stream with steady settings pays
    // for them once.
    if (*adjustment == m_lastColorAdjustment) return NEB_OK;
    BltYuvToRgbTriples triples;
    const NEB_ERROR err = BuildYuvToRgbMatrix(*adjustment, &triples);
    if (err != NEB_OK) return err;
    ToMatrix3x4(triples, m_yuvToRgb);
    // Waited for: the holder, and the member with it, may go before the device would get to a
    // queued copy.
    RETURN_IF_FAILED(m_pYuvToRgbMatrix->CopyFromSystemMemory(sizeof(m_yuvToRgb), m_yuvToRgb, true));
    // Set last, so a failed build or copy leaves the old record and the same request is tried
    // again next time.
    m_lastColorAdjustment = *adjustment;
    return NEB_OK;
}

// Has to follow PrepareYuvToRgbMatrix, whose buffer it reads. Unlike that one it keeps no record
// and builds its matrix for every request.
NEB_ERROR BltKernelsGPU::PrepareColorMatrix(const BltColorAdjustment* adjustment) {
    if (!m_pColorMatrix) {
        NEBRefPtr<compute::NEBCMemoryFactory> factory = m_pDevice->GetMemoryFactory();
        if (!factory) return NEB_NOT_INITIALIZED;
        const NEB_ERROR err = factory->CreateBuffer(sizeof(m_yuvToRgb), nullptr, &m_pColorMatrix);
        if (err != NEB_OK) return err;
    }
    float d[12];
    NEB_ERROR err = BuildRgbToYuvMatrix(*adjustment, d);
    if (err != NEB_OK) return err;
    // A gamma curve is not linear and cannot go into a matrix, so for another gamma the buffer
    // holds the RGB to YUV half alone and the kernel gets both halves.
    if (adjustment->gamma != 1.0f) return m_pColorMatrix->CopyFromSystemMemory(sizeof(d), d, true);
    float a[12], c[12];
    RETURN_IF_FAILED(m_pYuvToRgbMatrix->CopyToSystemMemory(sizeof(a), 0, a, true));
    ComposeColorMatrix(d, a, c);
    // The wait matters here and above: c and d live on the stack and end with this call.
    return m_pColorMatrix->CopyFromSystemMemory(sizeof(c), c, true);
}

// ---- plain copies --------------------------------------------------------------------------------

bool BltKernelsGPU::IsPlainCopy(NEBCSurface* src, const NEBFloatRect* srcRect, const NEBFloatRect* dstRect) {
    NEBRefPtr<NEBCPlane> luma = src ? src->GetPlane(compute::NEBC_PLANE_Y) : NEBRefPtr<NEBCPlane>();
    if (!luma || !srcRect->HasSameSize(dstRect)) return false;
    auto whole = [](float value) { return std::floor(value) == value; };
    // Whole numbers are needed on all four edges of both, as 10.5 would fall between two pixels. A
    // NaN is not equal to itself and fails too. The destination needs no check against its plane,
    // which Blt has made.
    for (const NEBFloatRect* rect : {srcRect, dstRect}) {
        if (!whole(rect->GetLeft()) || !whole(rect->GetTop()) || !whole(rect->GetRight()) || !whole(rect->GetBottom()))
            return false;
    }
    // A rectangle reaching into a row's padding is filtered: the kernels read its edge there.
    return srcRect->GetLeft() >= 0.0f && srcRect->GetTop() >= 0.0f &&
           srcRect->GetRight() <= static_cast<float>(vq::PictureWidth(src, luma)) &&
           srcRect->GetBottom() <= static_cast<float>(luma->GetHeight());
}

// The return value tells whether the request was dealt with, not whether it went well. With false
// nothing has been queued, result is untouched and the caller runs the kernels; with true, result
// holds the outcome.
bool BltKernelsGPU::CopyNV12Region(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                   const NEBFloatRect* dstRect, NEB_ERROR* result) {
    cl_command_queue queue = nullptr;
    if (m_pDevice->GetNativeQueue(&queue) != NEB_OK || !queue) return false;
    struct PlaneCopy {
        NEBRefPtr<NEBCBuffer> from;
        NEBCBuffer* to;
        int32_t fromPitch, toPitch;
    } planes[2];
    // Both planes are looked up and tested before either is copied, so falling back to the kernels
    // cannot leave a half-copied picture.
    for (int32_t index = 0; index < 2; ++index) {
        NEBRefPtr<NEBCPlane> plane = src->GetPlane(index);
        PlaneCopy& copy = planes[index];
        copy.to = dst->GetBuffer(index);
        if (!plane || !copy.to || plane->ToBuffer(&copy.from) != NEB_OK || !copy.from) return false;
        // Overlapping regions of one buffer cannot be copied; the kernels handle them as before.
        if (copy.from->GetNative() == copy.to->GetNative()) return false;
        copy.fromPitch = plane->GetHPitch();
        copy.toPitch = dst->GetPlanePitch(index);
    }
    // Both planes are one byte a luma column wide; chroma has half the rows.
    for (int32_t index = 0; index < 2; ++index) {
        // Zero for luma and one for chroma, so a top of 100 and a height of 720 become 50 and 360
        // for chroma, while columns stay in bytes.
        const size_t rowsShift = static_cast<size_t>(index);
        // The left edge has to be even for chroma: byte 3 would start in the middle of a U and V
        // pair. Blt has already rounded odd rectangles to even values.
        const size_t from[3] = {static_cast<size_t>(srcRect->GetLeft()),
                                static_cast<size_t>(srcRect->GetTop()) >> rowsShift, 0};
        const size_t to[3] = {static_cast<size_t>(dstRect->GetLeft()), static_cast<size_t>(dstRect->GetTop()) >> rowsShift,
                              0};
        const size_t region[3] = {static_cast<size_t>(srcRect->GetWidth()),
                                  static_cast<size_t>(srcRect->GetHeight()) >> rowsShift, 1};
        // This queues the copy and does not wait, so NEB_OK below means accepted and not finished.
        // The zero slice pitches let OpenCL work them out from the row pitches.
        const cl_int status = clEnqueueCopyBufferRect(
            queue, static_cast<cl_mem>(planes[index].from->GetNative()), static_cast<cl_mem>(planes[index].to->GetNative()),
            from, to, region, static_cast<size_t>(planes[index].fromPitch), 0, static_cast<size_t>(planes[index].toPitch),
            0, 0, nullptr, nullptr);
        // A refused copy is final: true is returned with the error, so the caller does not try the
        // kernels. When chroma is refused the luma copy is already queued.
        if (status != CL_SUCCESS) {
            nebTrace(0, kScope, L"clEnqueueCopyBufferRect failed with err=%d", static_cast<int>(status));
            nebGatedAssert("exp_res", __FILE__, __LINE__);
            *result = NEB_OPENCL_FAILED;
            return true;
        }
    }
    *result = NEB_OK;
    return true;
}

// ---- operations ----------------------------------------------------------------------------------

NEB_ERROR BltKernelsGPU::BlitNV12toNV12Linear(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                              const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                              const BltColorAdjustment*) {
    NEB_ERROR copied = NEB_OK;
    // Order matters: a rotation must not reach the copy, and CopyNV12Region expects rectangles
    // that IsPlainCopy has accepted, since it converts them to size_t. The value in copied counts
    // only if that call returned true.
    if (rotation.Get() == 0 && IsPlainCopy(src, srcRect, dstRect) && CopyNV12Region(src, dst, srcRect, dstRect, &copied))
        return copied;
    RETURN_IF_FAILED(ExecuteNV12toNV12LinearY(src, dst, srcRect, dstRect, rotation));
    return ExecuteNV12toNV12LinearUV(src, dst, srcRect, dstRect, rotation);
}

NEB_ERROR BltKernelsGPU::BlitNV12toNV12Adaptive(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                                const NEBFloatRect* dstRect, const BltColorAdjustment*) {
    NEB_ERROR copied = NEB_OK;
    if (IsPlainCopy(src, srcRect, dstRect) && CopyNV12Region(src, dst, srcRect, dstRect, &copied)) return copied;
    RETURN_IF_FAILED(PrepareCoefficientsAdaptive(srcRect, dstRect));
    // Only luma goes through the table; chroma is scaled by the linear pass in the adaptive,
    // bicubic and Lanczos operations alike. The adaptive table is passed with 16 phases, the other
    // two with 128.
    RETURN_IF_FAILED(ExecuteNV12toNV12BicubicY(src, dst, srcRect, dstRect, m_pCoefficientsAdaptive, 16));
    return ExecuteNV12toNV12LinearUV(src, dst, srcRect, dstRect, 0);
}

NEB_ERROR BltKernelsGPU::BlitNV12toNV12Bicubic(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                               const NEBFloatRect* dstRect, const BltColorAdjustment*) {
    NEB_ERROR copied = NEB_OK;
    if (IsPlainCopy(src, srcRect, dstRect) && CopyNV12Region(src, dst, srcRect, dstRect, &copied)) return copied;
    // The table comes before the pass because the buffer is handed over as a plain pointer and is
    // null until the first build.
    RETURN_IF_FAILED(PrepareCoefficientsBicubic());
    RETURN_IF_FAILED(ExecuteNV12toNV12BicubicY(src, dst, srcRect, dstRect, m_pCoefficientsBicubic, 128));
    return ExecuteNV12toNV12LinearUV(src, dst, srcRect, dstRect, 0);
}

NEB_ERROR BltKernelsGPU::BlitNV12toNV12Lanczos(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                               const NEBFloatRect* dstRect, const BltColorAdjustment*) {
    NEB_ERROR copied = NEB_OK;
    if (IsPlainCopy(src, srcRect, dstRect) && CopyNV12Region(src, dst, srcRect, dstRect, &copied)) return copied;
    RETURN_IF_FAILED(PrepareCoefficientsLanczos(srcRect, dstRect));
    RETURN_IF_FAILED(ExecuteNV12toNV12BicubicY(src, dst, srcRect, dstRect, m_pCoefficientsLanczos, 128));
    return ExecuteNV12toNV12LinearUV(src, dst, srcRect, dstRect, 0);
}

NEB_ERROR BltKernelsGPU::BlitNV12AdjustColors(BltOutputSurface* src, BltOutputSurface* dst, const NEBFloatRect* dstRect,
                                              const BltColorAdjustment* adjustment) {
    // Order matters twice: PrepareColorMatrix reads the buffer this call fills, and the general
    // kernel binds both buffers.
    RETURN_IF_FAILED(PrepareYuvToRgbMatrix(adjustment));
    RETURN_IF_FAILED(PrepareColorMatrix(adjustment));
    return ExecuteNV12AdjustColors(src, dst, dstRect, adjustment->gamma);
}

NEB_ERROR BltKernelsGPU::BlitNV12toNV12HQ(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                          const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                          const BltColorAdjustment* adjustment) {
    return m_pHQScaling->Process(src, dst, srcRect, dstRect, rotation, adjustment);
}

NEB_ERROR BltKernelsGPU::BlitRGBtoRGBAdaptive(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                              const NEBFloatRect* dstRect) {
    // BGRA sources have no plain-copy path, so equal sizes go through the kernel too.
    RETURN_IF_FAILED(PrepareCoefficientsAdaptive(srcRect, dstRect));
    return ExecuteRGBtoRGBBicubic(src, dst, srcRect, dstRect, m_pCoefficientsAdaptive, 16);
}

NEB_ERROR BltKernelsGPU::BlitRGBtoRGBBicubic(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                             const NEBFloatRect* dstRect) {
    RETURN_IF_FAILED(PrepareCoefficientsBicubic());
    return ExecuteRGBtoRGBBicubic(src, dst, srcRect, dstRect, m_pCoefficientsBicubic, 128);
}

NEB_ERROR BltKernelsGPU::BlitRGBtoRGBLanczos(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                             const NEBFloatRect* dstRect) {
    RETURN_IF_FAILED(PrepareCoefficientsLanczos(srcRect, dstRect));
    return ExecuteRGBtoRGBBicubic(src, dst, srcRect, dstRect, m_pCoefficientsLanczos, 128);
}

NEB_ERROR BltKernelsGPU::BlitNV12toRGBLinear(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                             const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                             const BltColorAdjustment* adjustment) {
    // Needs no table, and the matrix is prepared inside the pass.
    return ExecuteNV12toRGBLinear(src, dst, srcRect, dstRect, rotation, adjustment);
}

NEB_ERROR BltKernelsGPU::BlitNV12toRGBAdaptive(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                               const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                               const BltColorAdjustment* adjustment) {
    // The table is prepared here, the matrix only within the pass, so a failed table leaves the
    // matrix as it was.
    RETURN_IF_FAILED(PrepareCoefficientsAdaptive(srcRect, dstRect));
    return ExecuteNV12toRGBBicubic(src, dst, srcRect, dstRect, rotation, adjustment, m_pCoefficientsAdaptive, 16);
}

NEB_ERROR BltKernelsGPU::BlitNV12toRGBBicubic(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                              const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                              const BltColorAdjustment* adjustment) {
    RETURN_IF_FAILED(PrepareCoefficientsBicubic());
    return ExecuteNV12toRGBBicubic(src, dst, srcRect, dstRect, rotation, adjustment, m_pCoefficientsBicubic, 128);
}

NEB_ERROR BltKernelsGPU::BlitNV12toRGBLanczos(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                              const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                              const BltColorAdjustment* adjustment) {
    // The 128 below must go with the Lanczos table, as it does in the other two Lanczos
    // operations; the kernel is told nothing else about the table it gets.
    RETURN_IF_FAILED(PrepareCoefficientsLanczos(srcRect, dstRect));
    return ExecuteNV12toRGBBicubic(src, dst, srcRect, dstRect, rotation, adjustment, m_pCoefficientsLanczos, 128);
}

}  // namespace neb
