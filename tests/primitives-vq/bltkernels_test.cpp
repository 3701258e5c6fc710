// The blit's request checks and dispatch, with a spy holder that records every operation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BLT/bltkernels.h"
#include "compute_fixture.h"
#include "framework_test_objects.h"

namespace {

using neb::BltColorAdjustment;
using neb::BltOutputSurface;
using neb::NEBFloatRect;
using neb::compute::NEBCSurface;
using neb::compute::NEBC_SURFACE_BGRA;
using neb::compute::NEBC_SURFACE_NV12;
using neb::compute::NEBC_SURFACE_YUY2;

// Checks which blit operation a request reaches, and with what arguments, without running a
// kernel. The tests call the real Blt on a holder whose single operations are overridden to log a
// Call and return a preset code, so the request checks, rounding, type choice and colour handling
// under test are the base class's own. The fixture makes the surfaces and holds the trace capture,
// which lives for a whole test; table-driven tests that look at traces clear it for each row,
// while the spy and destination are built anew per row. Calls appear in dispatch order, so a
// two-pass blit can be followed from one entry to the next.
struct Call {
    std::string op;
    // Untyped because the scaling operations read from an NEBCSurface while the colour pass reads
    // from a BltOutputSurface. Tests compare the address and do not dereference it.
    void* src;
    BltOutputSurface* dst;
    // Copies, so an entry does not depend on the rectangles Blt passed, which may be its own
    // rounded locals.
    NEBFloatRect srcRect, dstRect;
    int32_t rotation;
    BltColorAdjustment record;
};

// Replaces the operations but leaves Blt alone. An operation added to the dispatch needs an
// override here, or its calls will not show up in the log.
class SpyKernels : public neb::BltKernels {
public:
    explicit SpyKernels(neb::compute::NEBCDevice* device) : BltKernels(device, nullptr) {}

    std::vector<Call> calls;
    // Returned by every overridden operation. Set it before calling Blt to make the passes fail.
    neb::NEB_ERROR result = neb::NEB_OK;

// The name is stringified into Call::op, so the strings in the tests must match the method names
// exactly. The override keyword turns a signature that drifts from the base class into a compile
// error.
#define SPY_NV12(name)                                                                                            \
    neb::NEB_ERROR name(NEBCSurface* s, BltOutputSurface* d, const NEBFloatRect* a, const NEBFloatRect* b,          \
                        neb::BltRotationAngle r, const BltColorAdjustment* c) override {                          \
        return Record(#name, s, d, a, b, r.Get(), c);                                                             \
    }
// These operations take no angle, so the logged 0 says nothing about the rotation the caller asked
// for.
#define SPY_NV12_NOROT(name)                                                                                      \
    neb::NEB_ERROR name(NEBCSurface* s, BltOutputSurface* d, const NEBFloatRect* a, const NEBFloatRect* b,          \
                        const BltColorAdjustment* c) override {                                                   \
        return Record(#name, s, d, a, b, 0, c);                                                                   \
    }
// Neither an angle nor a colour record reaches these operations; the log holds rotation 0 and a
// value-initialised record, which is not evidence of what was requested.
#define SPY_RGB(name)                                                                                             \
    neb::NEB_ERROR name(NEBCSurface* s, BltOutputSurface* d, const NEBFloatRect* a, const NEBFloatRect* b) override { \
        return Record(#name, s, d, a, b, 0, nullptr);                                                             \
    }
    SPY_NV12(BlitNV12toNV12Linear)
    SPY_NV12_NOROT(BlitNV12toNV12Adaptive)
    SPY_NV12_NOROT(BlitNV12toNV12Bicubic)
    SPY_NV12_NOROT(BlitNV12toNV12Lanczos)
    SPY_NV12(BlitNV12toNV12HQ)
    SPY_RGB(BlitRGBtoRGBAdaptive)
    SPY_RGB(BlitRGBtoRGBBicubic)
    SPY_RGB(BlitRGBtoRGBLanczos)
    SPY_NV12(BlitNV12toRGBLinear)
    SPY_NV12(BlitNV12toRGBAdaptive)
    SPY_NV12(BlitNV12toRGBBicubic)
    SPY_NV12(BlitNV12toRGBLanczos)
#undef SPY_NV12
#undef SPY_NV12_NOROT
#undef SPY_RGB
    neb::NEB_ERROR BlitNV12AdjustColors(BltOutputSurface* s, BltOutputSurface* d, const NEBFloatRect* b,
                                        const BltColorAdjustment* c) override {
        // The pass takes a single rectangle for both surfaces, so it is logged as source and
        // destination alike.
        return Record("BlitNV12AdjustColors", s, d, b, b, 0, c);
    }

private:
    // Both rectangles are dereferenced unconditionally, so Blt must hand each operation real ones;
    // just the colour record may be null.
    neb::NEB_ERROR Record(const char* op, void* s, BltOutputSurface* d, const NEBFloatRect* a, const NEBFloatRect* b,
                          int32_t r, const BltColorAdjustment* c) {
        calls.push_back({op, s, d, *a, *b, r, c ? *c : BltColorAdjustment{}});
        return result;
    }
};

class BltDispatchTest : public neb_test::ComputeTest {
protected:
    // Uses EXPECT because a gtest ASSERT cannot return from a function that yields a value. After
    // a failed creation the test goes on with whatever the pointer holds.
    neb::NEBRefPtr<NEBCSurface> Source(int32_t format, int32_t width = 200, int32_t height = 100) {
        neb::NEBRefPtr<NEBCSurface> surface;
        EXPECT_EQ(factory_->CreateSurface(static_cast<neb::compute::NEBC_SURFACE_FORMAT>(format),
                                          neb::compute::NEBC_UNSIGNED_INT8, width, height, 0, 0, nullptr, &surface),
                  neb::NEB_OK);
        return surface;
    }
    // An ASSERT here leaves this helper, not the calling test, which still continues with the
    // surface after a failure.
    void Dest(BltOutputSurface* out, int32_t format, int32_t width = 200, int32_t height = 100) {
        ASSERT_EQ(out->Create(width, height, format, neb::compute::NEBC_UNSIGNED_INT8, device_, 0, nullptr),
                  neb::NEB_OK);
    }
    // Exact float comparison is fine here because the expected coordinates are small whole
    // numbers, which a float holds without error.
    static bool SameRect(const NEBFloatRect& a, const NEBFloatRect& b) {
        return a.GetLeft() == b.GetLeft() && a.GetTop() == b.GetTop() && a.GetRight() == b.GetRight() &&
               a.GetBottom() == b.GetBottom();
    }
    neb_test::TraceCapture trace_;
};

TEST_F(BltDispatchTest, AutoScalingTypePerFormatPairAndSize) {
    // For NV12 to BGRA, Auto compares sizes and not positions: 100x50 moved to (10, 10) is still
    // linear, while one more column (101) or one more row (51) makes it bicubic. The pairs that
    // keep their format get bicubic even at equal size.
    const struct {
        int32_t src, dst;
        NEBFloatRect srcRect, dstRect;
        const char* op;
    } rows[] = {
        {NEBC_SURFACE_NV12, NEBC_SURFACE_NV12, {0, 0, 100, 50}, {0, 0, 100, 50}, "BlitNV12toNV12Bicubic"},
        {NEBC_SURFACE_NV12, NEBC_SURFACE_BGRA, {0, 0, 100, 50}, {10, 10, 110, 60}, "BlitNV12toRGBLinear"},
        {NEBC_SURFACE_NV12, NEBC_SURFACE_BGRA, {0, 0, 100, 50}, {0, 0, 101, 50}, "BlitNV12toRGBBicubic"},
        {NEBC_SURFACE_NV12, NEBC_SURFACE_BGRA, {0, 0, 100, 50}, {0, 0, 100, 51}, "BlitNV12toRGBBicubic"},
        {NEBC_SURFACE_BGRA, NEBC_SURFACE_BGRA, {0, 0, 100, 50}, {0, 0, 100, 50}, "BlitRGBtoRGBBicubic"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.op);
        SpyKernels spy(device_);
        BltOutputSurface dst;
        Dest(&dst, row.dst);
        // Type -1 asks for Auto. The temporary source lives until the end of this statement, so it
        // outlasts the call, but the logged src pointer must not be followed afterwards.
        EXPECT_EQ(spy.Blt(Source(row.src), &dst, &row.srcRect, &row.dstRect, -1, 0, nullptr), neb::NEB_OK);
        ASSERT_EQ(spy.calls.size(), 1u);
        EXPECT_EQ(spy.calls[0].op, row.op);
    }
}

TEST_F(BltDispatchTest, AutoRangeFollowsTheDestinationSizeAndANullRecordIsTheDefault) {
    // The limit is inclusive: 768x576 still gives range 0, and one more column gives 2.
    const struct {
        int32_t width, height, range;
    } rows[] = {{768, 576, 0}, {769, 576, 2}, {1920, 1080, 2}, {200, 100, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        SpyKernels spy(device_);
        BltOutputSurface dst;
        Dest(&dst, NEBC_SURFACE_BGRA, row.width, row.height);
        // The same rectangle serves every row, so a change of range can come just from the size of
        // the destination surface.
        const NEBFloatRect rect(100, 100);
        EXPECT_EQ(spy.Blt(Source(NEBC_SURFACE_NV12), &dst, &rect, &rect, 0, 90, nullptr), neb::NEB_OK);
        ASSERT_EQ(spy.calls.size(), 1u);
        const BltColorAdjustment& record = spy.calls[0].record;
        EXPECT_EQ(record.dynamicRange.Get(), row.range);
        EXPECT_EQ(spy.calls[0].rotation, 90);
        // A null record must arrive as the neutral one: offsets 0 and factors 1, with the range
        // already filled in.
        EXPECT_TRUE(record.brightness == 0 && record.contrast == 1 && record.hue == 0 && record.saturation == 1 &&
                    record.gamma == 1);
    }
}

TEST_F(BltDispatchTest, OddNV12RectanglesAreRoundedDownWithOneTrace) {
    const wchar_t* destinationText =
        L"Blt() - Destination rectangle size and coordinates must be even for NV12 format frames.";
    const wchar_t* sourceText = L"Blt() - Source rectangle size and coordinates must be even for NV12 format frames.";
    // NV12 shares one U,V pair among 2x2 luma pixels, hence even coordinates. Each edge is rounded
    // down by itself: {1, 1, 101, 51} becomes {0, 0, 100, 50}. A BGRA destination keeps its odd
    // edges while its NV12 source is still rounded.
    const struct {
        const char* name;
        int32_t dstFormat;
        NEBFloatRect srcRect, dstRect, expectedSrc, expectedDst;
        const wchar_t* text;  // the one trace, or null
    } rows[] = {
        {"odd destination", NEBC_SURFACE_NV12, {0, 0, 100, 50}, {1, 1, 101, 51}, {0, 0, 100, 50}, {0, 0, 100, 50},
         destinationText},
        {"even destination", NEBC_SURFACE_NV12, {0, 0, 100, 50}, {2, 2, 100, 50}, {0, 0, 100, 50}, {2, 2, 100, 50},
         nullptr},
        {"odd source to BGRA", NEBC_SURFACE_BGRA, {1, 1, 101, 51}, {1, 1, 101, 51}, {0, 0, 100, 50},
         {1, 1, 101, 51}, sourceText},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The capture is shared by all rows; without this the count below would include the traces
        // of earlier rows.
        trace_.traces.clear();
        SpyKernels spy(device_);
        BltOutputSurface dst;
        Dest(&dst, row.dstFormat);
        EXPECT_EQ(spy.Blt(Source(NEBC_SURFACE_NV12), &dst, &row.srcRect, &row.dstRect, 0, 0, nullptr), neb::NEB_OK);
        ASSERT_EQ(spy.calls.size(), 1u);
        EXPECT_TRUE(SameRect(spy.calls[0].srcRect, row.expectedSrc));
        EXPECT_TRUE(SameRect(spy.calls[0].dstRect, row.expectedDst));
        // The exact count also shows that four odd edges give one trace, not one each, and that an
        // even request gives none.
        EXPECT_EQ(trace_.traces.size(), row.text ? 1u : 0u);
        if (row.text) {
            EXPECT_TRUE(neb_test::Traced(trace_, L"BltKernels", row.text));
        }
    }
}

TEST_F(BltDispatchTest, RefusedRequests) {
    // Types are 0 bilinear, 1 bicubic, 2 Lanczos, 3 adaptive, 4 HQ and -1 Auto. HQ needs a smaller
    // width too: 100x100 to 100x50 shrinks the height alone and is refused. For BGRA, HQ is
    // refused as a type even when 100x50 shrinks to 50x20. An unsupported format pair gives the
    // format error under Auto as well.
    const struct {
        const char* name;
        int32_t src, dst, type;
        NEBFloatRect srcRect, dstRect;
        neb::NEB_ERROR result;
        const wchar_t* text;
    } rows[] = {
        {"HQ at equal width", NEBC_SURFACE_NV12, NEBC_SURFACE_NV12, 4, {0, 0, 100, 100}, {0, 0, 100, 50},
         neb::NEB_INVALID_RESOLUTION, L"Blt() - HQ scaling operation supports downscaling only."},
        {"BGRA bilinear", NEBC_SURFACE_BGRA, NEBC_SURFACE_BGRA, 0, {0, 0, 100, 50}, {0, 0, 100, 50},
         neb::NEB_INVALID_PARAM, L"Blt() - Invalid scaling type"},
        {"BGRA HQ", NEBC_SURFACE_BGRA, NEBC_SURFACE_BGRA, 4, {0, 0, 100, 50}, {0, 0, 50, 20}, neb::NEB_INVALID_PARAM,
         L"Blt() - Invalid scaling type"},
        {"NV12 type 5", NEBC_SURFACE_NV12, NEBC_SURFACE_NV12, 5, {0, 0, 100, 50}, {0, 0, 100, 50},
         neb::NEB_INVALID_PARAM, L"Blt() - Invalid scaling type"},
        {"BGRA to NV12", NEBC_SURFACE_BGRA, NEBC_SURFACE_NV12, 1, {0, 0, 100, 50}, {0, 0, 100, 50},
         neb::NEB_FORMAT_NOT_SUPPORTED, L"Blt() - Invalid output picture format"},
        {"BGRA to NV12 auto", NEBC_SURFACE_BGRA, NEBC_SURFACE_NV12, -1, {0, 0, 100, 50}, {0, 0, 100, 50},
         neb::NEB_FORMAT_NOT_SUPPORTED, L"Blt() - Invalid output picture format"},
        {"YUY2 source", NEBC_SURFACE_YUY2, NEBC_SURFACE_NV12, 0, {0, 0, 100, 50}, {0, 0, 100, 50},
         neb::NEB_FORMAT_NOT_SUPPORTED, L"Blt() - Invalid output picture format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        trace_.traces.clear();
        SpyKernels spy(device_);
        BltOutputSurface dst;
        Dest(&dst, row.dst);
        EXPECT_EQ(spy.Blt(Source(row.src), &dst, &row.srcRect, &row.dstRect, row.type, 0, nullptr), row.result);
        EXPECT_TRUE(spy.calls.empty());
        EXPECT_TRUE(neb_test::Traced(trace_, L"BltKernels", row.text));
    }
}

TEST_F(BltDispatchTest, BadRectanglesLaunchNothing) {
    // Ordered comparisons with NaN are false, so a check that merely looks for right <= left would
    // let this edge through.
    const float nan = std::nanf("");
    // Emptiness is judged after rounding: a destination from row 10 to 11 becomes 10 to 10, height
    // 0. The edges outside the 200x100 plane, 202 and -2, are even, so rounding cannot bring them
    // back inside.
    const struct {
        const char* name;
        NEBFloatRect srcRect, dstRect;
    } rows[] = {
        {"zero source width", {10, 10, 10, 50}, {0, 0, 100, 50}},
        {"zero height after rounding", {0, 0, 100, 50}, {0, 10, 100, 11}},
        {"inverted crop", {100, 0, 0, 50}, {0, 0, 100, 50}},
        {"negative destination height", {0, 0, 100, 50}, {0, 50, 100, 0}},
        {"not a number", {0, 0, nan, 50}, {0, 0, 100, 50}},
        {"destination outside the plane", {0, 0, 100, 50}, {0, 0, 202, 50}},
        {"destination left of the plane", {0, 0, 100, 50}, {-2, 0, 100, 50}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        trace_.traces.clear();
        SpyKernels spy(device_);
        BltOutputSurface dst;
        Dest(&dst, NEBC_SURFACE_NV12);
        // Bicubic is valid for this pair, which leaves the rectangle as the sole reason for
        // refusal.
        EXPECT_EQ(spy.Blt(Source(NEBC_SURFACE_NV12), &dst, &row.srcRect, &row.dstRect, 1, 0, nullptr),
                  neb::NEB_INVALID_PARAM);
        EXPECT_TRUE(spy.calls.empty());
        EXPECT_TRUE(neb_test::Traced(trace_, L"BltKernels", L"Blt() - Invalid rectangle"));
    }
    // One spy serves all the null and uncreated arguments, so the final empty check covers every
    // call.
    SpyKernels spy(device_);
    // The second surface never goes through Create: a non-null destination with nothing allocated
    // must be refused as well.
    BltOutputSurface dst, empty;
    Dest(&dst, NEBC_SURFACE_NV12);
    const NEBFloatRect rect(100, 50);
    EXPECT_EQ(spy.Blt(nullptr, &dst, &rect, &rect, 1, 0, nullptr), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(spy.Blt(Source(NEBC_SURFACE_NV12), nullptr, &rect, &rect, 1, 0, nullptr), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(spy.Blt(Source(NEBC_SURFACE_NV12), &empty, &rect, &rect, 1, 0, nullptr), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(spy.Blt(Source(NEBC_SURFACE_NV12), &dst, nullptr, &rect, 1, 0, nullptr), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(spy.calls.empty());
}

TEST_F(BltDispatchTest, ColourAdjustmentRunsThroughAnIntermediateOnlyWhenAFloatDiffers) {
    // Record order is brightness, contrast, hue, saturation, gamma, range. A range of 3 with
    // neutral floats stays a single pass, since scaling takes the range itself.
    const struct {
        const char* name;
        BltColorAdjustment record;
        bool adjusted;
    } rows[] = {
        {"range only", {0, 1, 0, 1, 1, neb::BltDynamicRange(3)}, false},
        {"brightness 10", {10, 1, 0, 1, 1, neb::BltDynamicRange(-1)}, true},
        {"gamma", {0, 1, 0, 1, 1.5f, neb::BltDynamicRange(0)}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SpyKernels spy(device_);
        BltOutputSurface dst;
        Dest(&dst, NEBC_SURFACE_NV12);
        const NEBFloatRect rect(100, 50);
        EXPECT_EQ(spy.Blt(Source(NEBC_SURFACE_NV12), &dst, &rect, &rect, 2, 0, &row.record), neb::NEB_OK);
        // Asserted, not expected, because the checks below index the second entry.
        ASSERT_EQ(spy.calls.size(), row.adjusted ? 2u : 1u);
        EXPECT_EQ(spy.calls[0].op, "BlitNV12toNV12Lanczos");
        if (!row.adjusted) {
            EXPECT_EQ(spy.calls[0].dst, &dst);
            EXPECT_EQ(spy.calls[0].record.dynamicRange.Get(), 3);
            continue;
        }
        // Scaling must write to an intermediate here, and the colour pass then reads that same
        // surface and writes the caller's.
        EXPECT_NE(spy.calls[0].dst, &dst);
        EXPECT_EQ(spy.calls[1].op, "BlitNV12AdjustColors");
        EXPECT_EQ(spy.calls[1].src, spy.calls[0].dst);
        EXPECT_EQ(spy.calls[1].dst, &dst);
        // The request's -1 must be resolved to a concrete range before the colour pass receives
        // the record.
        EXPECT_NE(spy.calls[1].record.dynamicRange.Get(), -1);
    }
    // A failed scaling pass skips the adjustment and gives its code.
    SpyKernels spy(device_);
    // The logged scaling pass now reports failure, so a second entry would mean its code was
    // ignored.
    spy.result = neb::NEB_OPENCL_FAILED;
    BltOutputSurface dst;
    Dest(&dst, NEBC_SURFACE_NV12);
    const BltColorAdjustment brighter = {10, 1, 0, 1, 1, neb::BltDynamicRange(-1)};
    EXPECT_EQ(spy.Blt(Source(NEBC_SURFACE_NV12), &dst, &brighter), neb::NEB_OPENCL_FAILED);
    EXPECT_EQ(spy.calls.size(), 1u);
}

TEST_F(BltDispatchTest, ConvenienceFormsUseWholePlanes) {
    SpyKernels spy(device_);
    BltOutputSurface dst;
    // Source and destination differ in both dimensions, so taking one surface's size for the
    // other's would show in the rectangles.
    Dest(&dst, NEBC_SURFACE_NV12, 64, 32);
    neb::NEBRefPtr<NEBCSurface> src = Source(NEBC_SURFACE_NV12, 128, 96);
    EXPECT_EQ(spy.Blt(src, &dst), neb::NEB_OK);
    // The angle is wrapped explicitly because a bare integer selects the scaling-type form, as the
    // 3 in the next call does.
    EXPECT_EQ(spy.Blt(src, &dst, neb::BltRotationAngle(180)), neb::NEB_OK);
    EXPECT_EQ(spy.Blt(src, &dst, 3), neb::NEB_OK);
    ASSERT_EQ(spy.calls.size(), 3u);
    // The short form defaults to bilinear, not Auto, which would have picked bicubic for this
    // pair.
    EXPECT_EQ(spy.calls[0].op, "BlitNV12toNV12Linear");
    EXPECT_TRUE(SameRect(spy.calls[0].srcRect, NEBFloatRect(128, 96)));
    EXPECT_TRUE(SameRect(spy.calls[0].dstRect, NEBFloatRect(64, 32)));
    EXPECT_EQ(spy.calls[1].rotation, 180);
    EXPECT_EQ(spy.calls[2].op, "BlitNV12toNV12Adaptive");
}

}  // namespace
