// The picture format rules: plane geometry by format, pitches, pixel sizes, OpenCL layouts and
// the component description table.
#include <gtest/gtest.h>

#include "framework/pictureformat.h"
#include "core_test_objects.h"

using namespace neb;

namespace {

// Pins the picture format functions to tables of literal results, so a changed rounding rule,
// error code or component order shows up as a mismatch in a named row. Most tests declare a local
// Row type, list one row per case and loop over the rows, with SCOPED_TRACE adding the format to a
// failure message. The geometry tests pass plain integers and allocate no picture. The last two
// tests read the shared description table through a const reference, so the tests need no
// particular order. This array feeds the plane count test; its last entry, 99, stands for a value
// outside the named formats.
const NEB_PICTURE_FORMAT kAllFormats[] = {
    NEBPF_UNKNOWN, NEBPF_BGRA, NEBPF_RGB,  NEBPF_NV12,       NEBPF_S8,      NEBPF_S16,     NEBPF_YUV420P,
    NEBPF_YUV444P, NEBPF_YUV444P16LE,      NEBPF_VPK,        NEBPF_PARSEDDATA, NEBPF_YV12, NEBPF_YUYV422,
    NEBPF_UYVY422, NEBPF_ENCODED,          static_cast<NEB_PICTURE_FORMAT>(99)};

}  // namespace

TEST(PictureFormat, PlaneCounts) {
    // Paired with kAllFormats by index: entry 3 is NEBPF_NV12 with 2 planes, entry 11 is
    // NEBPF_YV12 with 3. The loop is bounded by kAllFormats alone, so a format added there needs
    // its count at the same position here. Formats without a plane layout answer -1, not 0, and so
    // does the out-of-range 99.
    const int32_t expected[] = {-1, 1, 1, 2, 1, 1, 3, 3, 3, -1, -1, 3, 1, 1, -1, -1};
    for (size_t i = 0; i < std::size(kAllFormats); ++i) {
        SCOPED_TRACE(kAllFormats[i]);
        EXPECT_EQ(NEBPictureFormatPlaneCount(kAllFormats[i]), expected[i]);
    }
}

TEST(PictureFormat, PlaneWidthsAndHeights) {
    struct Row {
        NEB_PICTURE_FORMAT format;
        int32_t size;             // width and height given
        int32_t widths[4];        // planes 0 to 3
        int32_t heights[4];
    };
    // NV12 rounds its width up to a multiple of 4 before halving: 10 gives 12 for luma and 6 for
    // chroma. Its height is not padded, but the chroma half rounds up, so 7 rows give 4. YUV420P
    // truncates instead: 7 gives 3 both ways. A plane the format lacks has width and height 0.
    const Row rows[] = {
        {NEBPF_NV12, 7, {8, 4, 0, 0}, {7, 4, 0, 0}},
        {NEBPF_NV12, 8, {8, 4, 0, 0}, {8, 4, 0, 0}},
        {NEBPF_NV12, 10, {12, 6, 0, 0}, {10, 5, 0, 0}},
        {NEBPF_NV12, 1918, {1920, 960, 0, 0}, {1918, 959, 0, 0}},
        {NEBPF_YUV420P, 7, {7, 3, 3, 0}, {7, 3, 3, 0}},
        {NEBPF_YV12, 8, {8, 4, 4, 0}, {8, 4, 4, 0}},
        {NEBPF_YUV444P, 7, {7, 7, 7, 0}, {7, 7, 7, 0}},
        {NEBPF_YUV444P16LE, 5, {5, 5, 5, 0}, {5, 5, 5, 0}},
        {NEBPF_BGRA, 7, {7, 0, 0, 0}, {7, 0, 0, 0}},
        {NEBPF_UYVY422, 7, {7, 0, 0, 0}, {7, 0, 0, 0}},
        {NEBPF_VPK, 7, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {NEBPF_UNKNOWN, 7, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {NEBPF_ENCODED, 7, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "format " << row.format << " size " << row.size);
        for (int32_t plane = 0; plane < 4; ++plane) {
            SCOPED_TRACE(plane);
            EXPECT_EQ(NEBPictureFormatPlaneWidth(row.format, plane, row.size), row.widths[plane]);
            EXPECT_EQ(NEBPictureFormatPlaneHeight(row.format, plane, row.size), row.heights[plane]);
        }
        // A negative plane index is answered with 0, the same as an index past the last plane.
        EXPECT_EQ(NEBPictureFormatPlaneWidth(row.format, -1, row.size), 0);
    }
}

TEST(PictureFormat, PlaneSizesOffsetsAndPitchesFromThePitches) {
    // hp = 30, vp = 11.
    struct Row {
        NEB_PICTURE_FORMAT format;
        int32_t sizes[4];
        int32_t offsets[4];
        int32_t pitches[4];
    };
    // Sizes are plane pitch times plane rows. For NV12 the chroma plane keeps the full pitch and
    // takes 11 / 2 = 5 rows, so 30 * 5 = 150; YUV420P halves both, 15 * 5 = 75. Each offset is the
    // sum of the planes before it: 330, then 330 + 75 = 405. A missing plane has size and pitch 0
    // but offset -1, because 0 is the valid offset of plane 0.
    const Row rows[] = {
        {NEBPF_NV12, {330, 150, 0, 0}, {0, 330, -1, -1}, {30, 30, 0, 0}},
        {NEBPF_YUV420P, {330, 75, 75, 0}, {0, 330, 405, -1}, {30, 15, 15, 0}},
        {NEBPF_YV12, {330, 75, 75, 0}, {0, 330, 405, -1}, {30, 15, 15, 0}},
        {NEBPF_YUV444P, {330, 330, 330, 0}, {0, 330, 660, -1}, {30, 30, 30, 0}},
        {NEBPF_YUV444P16LE, {330, 330, 330, 0}, {0, 330, 660, -1}, {30, 30, 30, 0}},
        {NEBPF_BGRA, {330, 0, 0, 0}, {0, -1, -1, -1}, {30, 0, 0, 0}},
        {NEBPF_YUYV422, {330, 0, 0, 0}, {0, -1, -1, -1}, {30, 0, 0, 0}},
        {NEBPF_PARSEDDATA, {0, 0, 0, 0}, {-1, -1, -1, -1}, {0, 0, 0, 0}},
        {NEBPF_UNKNOWN, {0, 0, 0, 0}, {-1, -1, -1, -1}, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        for (int32_t plane = 0; plane < 4; ++plane) {
            SCOPED_TRACE(plane);
            // The width does not enter the size.
            EXPECT_EQ(NEBPictureFormatPlaneSize(row.format, 1, 11, 30, plane), row.sizes[plane]);
            // A width of 1000 is far beyond the pitch of 30 and still gives the same size.
            EXPECT_EQ(NEBPictureFormatPlaneSize(row.format, 1000, 11, 30, plane), row.sizes[plane]);
            // The offset call takes the horizontal pitch before the vertical one, while the size
            // call above takes 11 before 30. All are plain integers, so the compiler would not
            // catch a swap.
            EXPECT_EQ(NEBPictureFormatPlaneOffset(row.format, plane, 30, 11), row.offsets[plane]);
            EXPECT_EQ(NEBPictureFormatPlaneHPitch(row.format, plane, 30), row.pitches[plane]);
        }
    }
}

TEST(PictureFormat, PixelSizesMinimumPitchesAndHeightAlignment) {
    struct Row {
        NEB_PICTURE_FORMAT format;
        // Index 5 lies past the planes of every format. Packed formats answer their pixel size for
        // it all the same, while planar ones answer 0.
        int32_t pixel_sizes[4];   // planes 0, 1, 2, 5
        int32_t min_pitch_100;
        int32_t min_pitch_1919;
        int32_t aligned_1081;
    };
    // The minimum pitch is the width times the pixel size of plane 0: 1919 * 4 = 7676 for BGRA.
    // NV12 also rounds up, from 1919 to 1920, and is the one format here whose height is aligned,
    // from 1081 to 1082. Formats with no pixel size get pitch 0 but keep their height.
    const Row rows[] = {
        {NEBPF_BGRA, {4, 4, 4, 4}, 400, 7676, 1081},
        {NEBPF_RGB, {3, 3, 3, 3}, 300, 5757, 1081},
        {NEBPF_NV12, {1, 2, 0, 0}, 100, 1920, 1082},
        {NEBPF_S8, {1, 1, 1, 1}, 100, 1919, 1081},
        {NEBPF_S16, {2, 2, 2, 2}, 200, 3838, 1081},
        {NEBPF_YUV420P, {1, 1, 1, 0}, 100, 1919, 1081},
        {NEBPF_YUV444P, {1, 1, 1, 0}, 100, 1919, 1081},
        {NEBPF_YUV444P16LE, {2, 2, 2, 0}, 200, 3838, 1081},
        {NEBPF_YV12, {1, 1, 1, 0}, 100, 1919, 1081},
        {NEBPF_YUYV422, {2, 2, 2, 2}, 200, 3838, 1081},
        {NEBPF_UYVY422, {2, 2, 2, 2}, 200, 3838, 1081},
        {NEBPF_VPK, {0, 0, 0, 0}, 0, 0, 1081},
        {NEBPF_UNKNOWN, {0, 0, 0, 0}, 0, 0, 1081},
        {NEBPF_ENCODED, {0, 0, 0, 0}, 0, 0, 1081},
    };
    const int32_t planes[] = {0, 1, 2, 5};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(NEBPictureFormatPlanePixelSize(row.format, planes[i]), row.pixel_sizes[i]);
        EXPECT_EQ(NEBPictureFormatMinPitch(100, row.format), row.min_pitch_100);
        EXPECT_EQ(NEBPictureFormatMinPitch(1919, row.format), row.min_pitch_1919);
        EXPECT_EQ(NEBPictureFormatAlignHeight(1081, row.format), row.aligned_1081);
    }
    // An odd negative value moves toward zero; even values and the largest value stay.
    EXPECT_EQ(NEBPictureFormatAlignHeight(-3, NEBPF_NV12), -2);
    EXPECT_EQ(NEBPictureFormatAlignHeight(1082, NEBPF_NV12), 1082);
    // INT32_MAX is odd, but the next even number does not fit in an int32_t, so it has to come
    // back unchanged.
    EXPECT_EQ(NEBPictureFormatAlignHeight(INT32_MAX, NEBPF_NV12), INT32_MAX);
}

TEST(PictureFormat, OpenCLImageLayouts) {
    struct Row {
        NEB_PICTURE_FORMAT format;
        int32_t plane;
        cl_channel_order order;
        cl_channel_type type;
    };
    // The plane selects the layout only for NV12, where plane 0 is one channel and planes 1 and 2
    // both give the two-channel CL_RG. BGRA accepts plane 3 although it has a single plane. A
    // YUYV422 texel is CL_RGBA, four bytes that hold two neighbouring pixels.
    const Row rows[] = {
        {NEBPF_BGRA, 3, CL_BGRA, CL_UNSIGNED_INT8},     {NEBPF_RGB, 0, CL_RGB, CL_UNSIGNED_INT8},
        {NEBPF_NV12, 0, CL_R, CL_UNSIGNED_INT8},        {NEBPF_NV12, 1, CL_RG, CL_UNSIGNED_INT8},
        {NEBPF_NV12, 2, CL_RG, CL_UNSIGNED_INT8},       {NEBPF_S8, 0, CL_R, CL_UNSIGNED_INT8},
        {NEBPF_YUV420P, 2, CL_R, CL_UNSIGNED_INT8},     {NEBPF_YUV444P, 1, CL_R, CL_UNSIGNED_INT8},
        {NEBPF_YV12, 1, CL_R, CL_UNSIGNED_INT8},        {NEBPF_S16, 0, CL_R, CL_UNSIGNED_INT16},
        {NEBPF_YUV444P16LE, 2, CL_R, CL_UNSIGNED_INT16}, {NEBPF_YUYV422, 0, CL_RGBA, CL_UNSIGNED_INT8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.format << " plane " << row.plane);
        cl_image_format layout{};
        // Asserted rather than expected, since the layout is worth comparing only after a
        // successful call.
        ASSERT_EQ(NEBPictureFormatToCLImageFormat(row.format, row.plane, &layout), NEB_OK);
        EXPECT_EQ(layout.image_channel_order, row.order);
        EXPECT_EQ(layout.image_channel_data_type, row.type);
    }
}

TEST(PictureFormat, FormatsWithoutAnImageLayoutWriteNothing) {
    struct Row {
        NEB_PICTURE_FORMAT format;
        NEB_ERROR result;
    };
    // The unknown format has an error code of its own; the others, including the bare value 14,
    // share the unsupported one.
    const Row rows[] = {
        {NEBPF_UNKNOWN, NEB_NOT_INITIALIZED},
        {NEBPF_VPK, NEB_NOT_SUPPORTED_ON_PLATFORM},
        {NEBPF_PARSEDDATA, NEB_NOT_SUPPORTED_ON_PLATFORM},
        {NEBPF_UYVY422, NEB_NOT_SUPPORTED_ON_PLATFORM},
        {NEBPF_ENCODED, NEB_NOT_SUPPORTED_ON_PLATFORM},
        {static_cast<NEB_PICTURE_FORMAT>(14), NEB_NOT_SUPPORTED_ON_PLATFORM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        // Non-zero markers, so that even a call that merely cleared the struct before failing
        // would be noticed.
        cl_image_format layout{0x1234, 0x5678};
        EXPECT_EQ(NEBPictureFormatToCLImageFormat(row.format, 0, &layout), row.result);
        EXPECT_EQ(layout.image_channel_order, 0x1234u);
        EXPECT_EQ(layout.image_channel_data_type, 0x5678u);
    }
}

TEST(PictureFormat, ALayoutWithoutAnOutPointerIsRefused) {
    // Has to exist before the call below for the trace line to be captured.
    coretest::TraceCapture trace;
    EXPECT_EQ(NEBPictureFormatToCLImageFormat(NEBPF_BGRA, 0, nullptr), NEB_INVALID_PARAM);
    // Stops the test here if the count is wrong, so that traces[0] is not read from an empty list.
    ASSERT_EQ(trace.traces.size(), 1u);
    EXPECT_EQ(trace.traces[0].scope, L"NEBPictureBufferImpl");
    EXPECT_EQ(trace.traces[0].message, L"NEBPictureFormatToCLImageFormat() - Invalid Param");
}

TEST(PictureFormatsDescription, ComponentCountsAndLists) {
    const auto& table = NEBPictureFormatsDescription::Instance();
    // Nine is the number of rows below with a non-empty list. A format added to the table changes
    // this count and needs a row.
    EXPECT_EQ(table.m_Description.size(), 9u);
    struct Row {
        NEB_PICTURE_FORMAT format;
        std::vector<NEB_COMPONENT> components;
    };
    // The order of the components matters, not just the set: YV12 lists V before U, where the
    // other YUV formats list U first. Formats without an entry give count 0 and an empty list.
    const Row rows[] = {
        {NEBPF_BGRA, {NEBCOMP_B, NEBCOMP_G, NEBCOMP_R, NEBCOMP_A}},
        {NEBPF_RGB, {NEBCOMP_R, NEBCOMP_G, NEBCOMP_B}},
        {NEBPF_NV12, {NEBCOMP_Y, NEBCOMP_U, NEBCOMP_V}},
        {NEBPF_S8, {NEBCOMP_S}},
        {NEBPF_S16, {NEBCOMP_S}},
        {NEBPF_YUV420P, {NEBCOMP_Y, NEBCOMP_U, NEBCOMP_V}},
        {NEBPF_YUV444P, {NEBCOMP_Y, NEBCOMP_U, NEBCOMP_V}},
        {NEBPF_YUV444P16LE, {NEBCOMP_Y, NEBCOMP_U, NEBCOMP_V}},
        {NEBPF_YV12, {NEBCOMP_Y, NEBCOMP_V, NEBCOMP_U}},
        {NEBPF_UYVY422, {}},
        {NEBPF_YUYV422, {}},
        {NEBPF_VPK, {}},
        {NEBPF_UNKNOWN, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(table.GetComponentCount(row.format), static_cast<int32_t>(row.components.size()));
        const neb_vector<NEB_COMPONENT> list = table.GetComponentList(row.format);
        // Copied into a std::vector so that both sides have the same type for the comparison.
        EXPECT_EQ(std::vector<NEB_COMPONENT>(list.begin(), list.end()), row.components);
    }
}

TEST(PictureFormatsDescription, FindComponent) {
    const auto& table = NEBPictureFormatsDescription::Instance();
    struct Row {
        NEB_PICTURE_FORMAT format;
        NEB_COMPONENT component;
        int32_t plane, position, size;
    };
    // Position counts within the plane, and size is in bytes. V of NV12 shares plane 1 with U and
    // comes second, so it is plane 1, position 1. U of YV12 has plane 2 to itself, because V takes
    // plane 1. The 16-bit formats report size 2.
    const Row rows[] = {
        {NEBPF_BGRA, NEBCOMP_A, 0, 3, 1},       {NEBPF_NV12, NEBCOMP_V, 1, 1, 1}, {NEBPF_YV12, NEBCOMP_U, 2, 0, 1},
        {NEBPF_S16, NEBCOMP_S, 0, 0, 2},        {NEBPF_YUV444P16LE, NEBCOMP_V, 2, 0, 2},
        {NEBPF_RGB, NEBCOMP_B, 0, 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.format << " component " << row.component);
        // No row expects -7, so an output left unwritten fails the comparisons below.
        int32_t plane = -7, position = -7, size = -7;
        ASSERT_TRUE(table.FindComponent(row.format, row.component, &plane, &position, &size));
        EXPECT_EQ(plane, row.plane);
        EXPECT_EQ(position, row.position);
        EXPECT_EQ(size, row.size);
        // Every output is optional.
        EXPECT_TRUE(table.FindComponent(row.format, row.component, nullptr, nullptr, nullptr));
    }
    // No such component, or no entry for the format: false and nothing written.
    int32_t plane = -7, position = -7, size = -7;
    EXPECT_FALSE(table.FindComponent(NEBPF_BGRA, NEBCOMP_Y, &plane, &position, &size));
    // BGRA above has an entry but no Y component; UYVY422 has no entry at all. Both calls share
    // the same three variables, so the checks below cover both.
    EXPECT_FALSE(table.FindComponent(NEBPF_UYVY422, NEBCOMP_Y, &plane, &position, &size));
    EXPECT_EQ(plane, -7);
    EXPECT_EQ(position, -7);
    EXPECT_EQ(size, -7);
}
