// The typed two-dimensional view: strides, the clamping address policy and its reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core_test_objects.h"
#include "toolkit/matrix2daccessor.h"

using namespace neb;

namespace {

// Reports compares whole strings, so this text must match the asserted expression character for
// character; rewording the check in the clamping policy makes the counts drop to zero.
const char kOutside[] = "i >= iMin && i <= iMax";

int Reports(const coretest::AssertCapture& asserts, const std::string& expression) {
    int count = 0;
    for (const auto& raised : asserts.raised) count += raised.expression == expression;
    return count;
}

}  // namespace

TEST(AddressClampTest, InsideIsKeptOutsideIsClampedAndReported) {
    const struct {
        int32_t i, iMin, iMax, result;
        int reports;
    } rows[] = {
        {4, 0, 4, 4, 0}, {0, 0, 4, 0, 0}, {2, 0, 4, 2, 0}, {5, 0, 4, 4, 1}, {-1, 0, 4, 0, 1}, {-7, 2, 3, 2, 1},
    };
    // Both bounds are inclusive: 4 in 0..4 passes without a report, 5 becomes 4 with one, and -7
    // in 2..3 becomes 2. The capture is made anew for each row, so its list holds that row's
    // reports alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "(" << row.i << ", " << row.iMin << ", " << row.iMax << ")");
        coretest::AssertCapture asserts;
        EXPECT_EQ(AddressClamp::Address(row.i, row.iMin, row.iMax), row.result);
        EXPECT_EQ(Reports(asserts, kOutside), row.reports);
        EXPECT_EQ(static_cast<int>(asserts.raised.size()), row.reports);
    }
}

TEST(Matrix2DAccessorTest, ReadsAndWritesThroughBothStrides) {
    // Three columns of 3-byte pixels, rows 10 bytes apart: the view sees byte 1 of each pixel.
    std::vector<uint8_t> bytes(2 * 10, 0);
    // The arguments are width, height, row stride, pixel stride and first element. Element (1, 2)
    // lies 1 * 10 + 2 * 3 = 16 bytes past the start, which is byte 17 of the vector.
    NEBMatrix2DAccessor<uint8_t, AddressClamp> view(3, 2, 10, 3, bytes.data() + 1);
    view(1, 2) = 7;
    view(0, 0) = 9;
    EXPECT_EQ(bytes[1 * 10 + 2 * 3 + 1], 7);
    EXPECT_EQ(bytes[1], 9);
    EXPECT_EQ(static_cast<uint8_t>(view(1, 2)), 7);
    // Assigning one element to another copies the value, here into byte 4.
    view(0, 1) = view(1, 2);
    EXPECT_EQ(bytes[3 + 1], 7);

    // 16-bit elements at an odd address, columns one element apart.
    std::vector<uint8_t> wide(1 + 2 * 6, 0);
    NEBMatrix2DAccessor<uint16_t, AddressClamp> samples(2, 2, 6, wide.data() + 1);
    samples(1, 1) = 0x1234;
    EXPECT_EQ(wide[1 + 6 + 2], 0x34);
    EXPECT_EQ(wide[1 + 6 + 3], 0x12);
    EXPECT_EQ(static_cast<uint16_t>(samples(1, 1)), 0x1234);
}

TEST(Matrix2DAccessorTest, AnIndexOutsideIsClampedAndReportedOnce) {
    // A 2 x 2 view in the middle of guard bytes, which must never change.
    std::vector<uint8_t> bytes(16, 0xEE);
    NEBMatrix2DAccessor<uint8_t, AddressClamp> view(2, 2, 4, bytes.data() + 5);
    view(0, 0) = 1;
    view(0, 1) = 2;
    view(1, 0) = 3;
    view(1, 1) = 4;
    const struct {
        int32_t row, col;
        uint8_t value;
    } rows[] = {{0, 5, 2}, {-1, 0, 1}, {9, -3, 3}, {2, 1, 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "(" << row.row << ", " << row.col << ")");
        coretest::AssertCapture asserts;
        EXPECT_EQ(static_cast<uint8_t>(view(row.row, row.col)), row.value);
        // Row and column are clamped separately, so one access can report twice: (9, -3) reads (1,
        // 0), which holds 3, and counts 2.
        const int outside = (row.row < 0 || row.row > 1) + (row.col < 0 || row.col > 1);
        EXPECT_EQ(Reports(asserts, kOutside), outside);
    }
    coretest::AssertCapture asserts;
    view(5, 5) = 9;
    view(-5, -5) = 8;
    EXPECT_EQ(Reports(asserts, kOutside), 4);
    EXPECT_EQ(bytes[5 + 4 + 1], 9);
    EXPECT_EQ(bytes[5], 8);
    // The view covers bytes 5, 6, 9 and 10; the listed ones are the gap between its rows and the
    // bytes around it.
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 11u, 12u, 13u, 14u, 15u}) EXPECT_EQ(bytes[i], 0xEE) << "byte " << i;
}

TEST(Matrix2DAccessorTest, AViewWithoutElementsNeverTouchesMemory) {
    uint8_t byte = 0xEE;
    NEBMatrix2DAccessor<uint8_t, AddressClamp> empty(0, 0, 0, &byte);
    coretest::AssertCapture asserts;
    // With no elements there is no index to clamp to, so a read yields 0 and a write is dropped;
    // either access would show through the byte behind the pointer.
    EXPECT_EQ(static_cast<uint8_t>(empty(0, 0)), 0);
    empty(0, 0) = 1;
    EXPECT_EQ(byte, 0xEE);
    EXPECT_FALSE(asserts.raised.empty());
}

TEST(Matrix2DAccessorTest, StridesSmallerThanAnElementAreReported) {
    uint16_t samples[4] = {};
    coretest::AssertCapture asserts;
    NEBMatrix2DAccessor<uint16_t, AddressClamp> rows(4, 1, 6, samples);
    NEBMatrix2DAccessor<uint16_t, AddressClamp> pixels(2, 1, 8, 1, samples);
    // Four 2-byte elements need 8 bytes but the first row stride is 6. In the second view the row
    // fits (8 >= 4) and only the pixel stride of 1 is below 2. The fatal check guards the two
    // indexings below.
    ASSERT_EQ(asserts.raised.size(), 2u);
    EXPECT_EQ(asserts.raised[0].expression, "static_cast<neb_uint32>(m_iRowStride) >= m_iWidth * sizeof(T)");
    EXPECT_EQ(asserts.raised[1].expression, "static_cast<neb_uint32>(m_iPixelStride) >= sizeof(T)");
}
