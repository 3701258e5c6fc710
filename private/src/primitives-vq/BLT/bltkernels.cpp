// The blit's request checks and dispatch.
#include "BLT/bltkernels.h"

#include <cmath>

#include "BLT/hqscalingprocessor.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {

namespace {

using compute::NEBC_SURFACE_BGRA;
using compute::NEBC_SURFACE_NV12;

const wchar_t kScope[] = L"BltKernels";

// Traces at level 0 and raises the gated debug assertion.
void Fail(const wchar_t* text) {
    nebTrace(0, kScope, text);
    nebGatedAssert("exp_res", __FILE__, __LINE__);
}

// Whether the truncated value is odd. Not through an integer: NaN or a value past the integer's
// range has no integer to convert to (the rectangle checks refuse those afterwards).
bool IsOdd(float value) { return std::isfinite(value) && std::fmod(std::trunc(value), 2.0f) != 0.0f; }

// Rounds each coordinate down to an even value when any of them, truncated, is odd.
void MakeEven(NEBFloatRect* rect, const wchar_t* text) {
    // The test looks at truncated values, so 10.5 counts as even and a rectangle with no odd value
    // keeps its fractions. Once one value is odd all four are floored: 3 to 103 becomes 2 to 102
    // and keeps its width, while 2 to 103 becomes 2 to 102 and loses a column.
    if (!IsOdd(rect->GetLeft()) && !IsOdd(rect->GetTop()) && !IsOdd(rect->GetRight()) && !IsOdd(rect->GetBottom()))
        return;
    auto even = [](float value) { return std::floor(value / 2.0f) * 2.0f; };
    rect->SetLeft(even(rect->GetLeft())).SetTop(even(rect->GetTop()));
    rect->SetRight(even(rect->GetRight())).SetBottom(even(rect->GetBottom()));
    // Reports the change without refusing the request: Blt goes on with the rounded rectangle.
    Fail(text);
}

// A width or height that is not above 0 (NaN included) would become a huge unsigned work size.
bool HasArea(const NEBFloatRect& rect) { return rect.GetWidth() > 0.0f && rect.GetHeight() > 0.0f; }

// The right and bottom edges are exclusive, so a right edge of 1920 fits a plane 1920 wide. A NaN
// fails its comparison and counts as outside.
bool InsidePlane(const NEBFloatRect& rect, int32_t width, int32_t height) {
    return rect.GetLeft() >= 0.0f && rect.GetTop() >= 0.0f && rect.GetRight() <= static_cast<float>(width) &&
           rect.GetBottom() <= static_cast<float>(height);
}

// The whole picture of plane 0, without the row padding where its last four-byte texel reaches
// past the picture.
NEBFloatRect WholePlane(compute::NEBCSurface* surface) {
    // The short Blt overloads come here before the full Blt has tested its pointers, so a null
    // surface has to pass through without being read; the full Blt then refuses it.
    NEBRefPtr<compute::NEBCPlane> plane = surface ? surface->GetPlane(0) : NEBRefPtr<compute::NEBCPlane>();
    if (!plane) return NEBFloatRect();
    return NEBFloatRect(static_cast<float>(vq::PictureWidth(surface, plane)), static_cast<float>(plane->GetHeight()));
}

NEBFloatRect WholePlane(BltOutputSurface* surface) {
    return surface ? WholePlane(static_cast<compute::NEBCSurface*>(surface->m_pSurface)) : NEBFloatRect();
}

}  // namespace

BltKernels::BltKernels(compute::NEBCDevice* device, const NEBRefPtr<NEBPerformanceCounter>& counter)
    : m_pDevice(device), m_pPerformanceCounter(counter) {}

BltKernels::~BltKernels() {}

// The rectangles matter only from NV12 to BGRA, where equal sizes take bilinear and 1280 x 720 to
// 1920 x 1080 takes bicubic.
int32_t BltKernels::DeduceScalingType(int32_t srcFormat, int32_t dstFormat, const NEBFloatRect* srcRect,
                                      const NEBFloatRect* dstRect) {
    if (srcFormat == NEBC_SURFACE_BGRA && dstFormat == NEBC_SURFACE_BGRA) return BLT_SCALING_BICUBIC;
    if (srcFormat == NEBC_SURFACE_NV12 && dstFormat == NEBC_SURFACE_BGRA)
        return srcRect->HasSameSize(dstRect) ? BLT_SCALING_BILINEAR : BLT_SCALING_BICUBIC;
    if (srcFormat == NEBC_SURFACE_NV12 && dstFormat == NEBC_SURFACE_NV12) return BLT_SCALING_BICUBIC;
    return BLT_SCALING_BILINEAR;
}

// Goes by the pixel count and not by either side: 1280 x 720 is 921600 and gives 2, 720 x 576 is
// 414720 and gives 0, and exactly 442368 still gives 0.
BltDynamicRange BltKernels::DeduceDynamicRange(uint32_t width, uint32_t height) {
    return BltDynamicRange(width * height > 442368u ? 2 : 0);
}

// The other overloads end here. The request is completed in copies, since the caller's rectangles
// and record are const, then checked and passed to Dispatch. Only the destination rectangle is
// held against its plane; the source rectangle needs just an area, so an operation has to cope
// with one that reaches past the source.
NEB_ERROR BltKernels::Blt(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                          const NEBFloatRect* dstRect, int32_t scalingType, int32_t rotation,
                          const BltColorAdjustment* adjustment) {
    if (!src || !dst || !dst->m_pSurface || !srcRect || !dstRect) {
        Fail(L"Blt() - Invalid parameter");
        return NEB_INVALID_PARAM;
    }
    const int32_t dstFormat = dst->GetFormat();
    const int32_t srcFormat = src->GetFormat();
    // Deduced from the caller's rectangles, before the even rounding below. For NV12 to BGRA with
    // both rectangles 101 wide and equally high, bilinear is chosen and the source is cut to 100
    // afterwards.
    if (scalingType == BLT_SCALING_AUTO) scalingType = DeduceScalingType(srcFormat, dstFormat, srcRect, dstRect);

    BltColorAdjustment record = adjustment ? *adjustment : kDefaultBltColorAdjustment;
    const int32_t dstWidth = dst->GetWidth(), dstHeight = dst->GetHeight();
    if (record.dynamicRange.IsAuto())
        record.dynamicRange = DeduceDynamicRange(static_cast<uint32_t>(dstWidth), static_cast<uint32_t>(dstHeight));

    NEBFloatRect srcCopy = *srcRect, dstCopy = *dstRect;
    // NV12 holds one chroma pair for each 2 x 2 luma pixels, so an odd luma edge such as 3 would
    // fall at 1.5 in the chroma plane. A BGRA side keeps odd coordinates.
    if (dstFormat == NEBC_SURFACE_NV12)
        MakeEven(&dstCopy, L"Blt() - Destination rectangle size and coordinates must be even for NV12 format frames.");
    if (srcFormat == NEBC_SURFACE_NV12)
        MakeEven(&srcCopy, L"Blt() - Source rectangle size and coordinates must be even for NV12 format frames.");
    // Checked after the rounding because rounding can empty a rectangle: 0 to 1 becomes 0 to 0.
    if (!HasArea(srcCopy) || !HasArea(dstCopy) || !InsidePlane(dstCopy, dstWidth, dstHeight)) {
        Fail(L"Blt() - Invalid rectangle");
        return NEB_INVALID_PARAM;
    }
    return Dispatch(srcFormat, dstFormat, src, dst, &srcCopy, &dstCopy, scalingType, rotation, &record);
}

// Chooses by format pair first and scaling type second. Rotation reaches only the operations that
// take it: those from NV12 to BGRA, and bilinear and HQ from NV12 to NV12. The other scaling
// operations run unrotated.
NEB_ERROR BltKernels::Dispatch(int32_t srcFormat, int32_t dstFormat, compute::NEBCSurface* src, BltOutputSurface* dst,
                               const NEBFloatRect* srcRect, const NEBFloatRect* dstRect, int32_t scalingType,
                               BltRotationAngle rotation, const BltColorAdjustment* adjustment) {
    if (srcFormat == NEBC_SURFACE_NV12 && dstFormat == NEBC_SURFACE_NV12) {
        // Has to come before ScaleNV12, whose default case is HQ: a type of 7 would otherwise run
        // as HQ.
        if (scalingType < BLT_SCALING_BILINEAR || scalingType > BLT_SCALING_HQ) {
            Fail(L"Blt() - Invalid scaling type");
            return NEB_INVALID_PARAM;
        }
        // At 90 and 270 degrees the destination's width lies along the source's height.
        const NEBFloatRect oriented = HQOrientedRect(*dstRect, rotation);
        // Both sides must shrink, so an equal width or height is refused. With 1920 x 1080 turned
        // by 90 degrees into 720 x 1280, the oriented size is 1280 x 720 and passes; compared
        // unturned, 1280 against 1080 would fail.
        if (scalingType == BLT_SCALING_HQ &&
            !(oriented.GetWidth() < srcRect->GetWidth() && oriented.GetHeight() < srcRect->GetHeight())) {
            Fail(L"Blt() - HQ scaling operation supports downscaling only.");
            return NEB_INVALID_RESOLUTION;
        }
        if (*adjustment == kDefaultBltColorAdjustment)
            return ScaleNV12(src, dst, srcRect, dstRect, scalingType, rotation, adjustment);
        // The intermediate has the full size of the destination, so dstRect names the same pixels
        // in both passes and the second pass neither moves nor turns anything.
        BltOutputSurface intermediate;
        NEB_ERROR err = intermediate.Create(dst->GetWidth(), dst->GetHeight(), NEBC_SURFACE_NV12,
                                            compute::NEBC_UNSIGNED_INT8, m_pDevice, 0, nullptr);
        if (err != NEB_OK) return err;
        // The GPU holder's bilinear, bicubic, Lanczos and adaptive operations leave this record
        // unused, so for them the colours change once, in the second pass.
        err = ScaleNV12(src, &intermediate, srcRect, dstRect, scalingType, rotation, adjustment);
        if (err != NEB_OK) return err;
        return BlitNV12AdjustColors(&intermediate, dst, dstRect, adjustment);
    }
    if (srcFormat == NEBC_SURFACE_BGRA && dstFormat == NEBC_SURFACE_BGRA) {
        switch (scalingType) {
        case BLT_SCALING_BICUBIC: return BlitRGBtoRGBBicubic(src, dst, srcRect, dstRect);
        case BLT_SCALING_LANCZOS: return BlitRGBtoRGBLanczos(src, dst, srcRect, dstRect);
        case BLT_SCALING_ADAPTIVE: return BlitRGBtoRGBAdaptive(src, dst, srcRect, dstRect);
        default: break;
        }
        Fail(L"Blt() - Invalid scaling type");
        return NEB_INVALID_PARAM;
    }
    if (srcFormat == NEBC_SURFACE_NV12 && dstFormat == NEBC_SURFACE_BGRA) {
        switch (scalingType) {
        case BLT_SCALING_BILINEAR: return BlitNV12toRGBLinear(src, dst, srcRect, dstRect, rotation, adjustment);
        case BLT_SCALING_BICUBIC: return BlitNV12toRGBBicubic(src, dst, srcRect, dstRect, rotation, adjustment);
        case BLT_SCALING_LANCZOS: return BlitNV12toRGBLanczos(src, dst, srcRect, dstRect, rotation, adjustment);
        case BLT_SCALING_ADAPTIVE: return BlitNV12toRGBAdaptive(src, dst, srcRect, dstRect, rotation, adjustment);
        default: break;
        }
        Fail(L"Blt() - Invalid scaling type");
        return NEB_INVALID_PARAM;
    }
    Fail(L"Blt() - Invalid output picture format");
    return NEB_FORMAT_NOT_SUPPORTED;
}

NEB_ERROR BltKernels::ScaleNV12(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                const NEBFloatRect* dstRect, int32_t scalingType, BltRotationAngle rotation,
                                const BltColorAdjustment* adjustment) {
    switch (scalingType) {
    case BLT_SCALING_BILINEAR: return BlitNV12toNV12Linear(src, dst, srcRect, dstRect, rotation, adjustment);
    case BLT_SCALING_BICUBIC: return BlitNV12toNV12Bicubic(src, dst, srcRect, dstRect, adjustment);
    case BLT_SCALING_LANCZOS: return BlitNV12toNV12Lanczos(src, dst, srcRect, dstRect, adjustment);
    case BLT_SCALING_ADAPTIVE: return BlitNV12toNV12Adaptive(src, dst, srcRect, dstRect, adjustment);
    default: return BlitNV12toNV12HQ(src, dst, srcRect, dstRect, rotation, adjustment);
    }
}

NEB_ERROR BltKernels::Blt(compute::NEBCSurface* src, BltOutputSurface* dst) {
    const NEBFloatRect srcRect = WholePlane(src), dstRect = WholePlane(dst);
    return Blt(src, dst, &srcRect, &dstRect, BLT_SCALING_BILINEAR, 0, nullptr);
}

NEB_ERROR BltKernels::Blt(compute::NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                          const NEBFloatRect* dstRect) {
    return Blt(src, dst, srcRect, dstRect, BLT_SCALING_BILINEAR, 0, nullptr);
}

NEB_ERROR BltKernels::Blt(compute::NEBCSurface* src, BltOutputSurface* dst, const BltColorAdjustment* adjustment) {
    const NEBFloatRect srcRect = WholePlane(src), dstRect = WholePlane(dst);
    return Blt(src, dst, &srcRect, &dstRect, BLT_SCALING_BILINEAR, 0, adjustment);
}

NEB_ERROR BltKernels::Blt(compute::NEBCSurface* src, BltOutputSurface* dst, BltRotationAngle rotation) {
    const NEBFloatRect srcRect = WholePlane(src), dstRect = WholePlane(dst);
    return Blt(src, dst, &srcRect, &dstRect, BLT_SCALING_BILINEAR, rotation.Get(), nullptr);
}

// A plain integer as third argument selects this overload, since it fits without conversion: 90
// would be taken as a scaling type. An angle has to be passed as a BltRotationAngle.
NEB_ERROR BltKernels::Blt(compute::NEBCSurface* src, BltOutputSurface* dst, int32_t scalingType) {
    const NEBFloatRect srcRect = WholePlane(src), dstRect = WholePlane(dst);
    return Blt(src, dst, &srcRect, &dstRect, scalingType, 0, nullptr);
}

}  // namespace neb
