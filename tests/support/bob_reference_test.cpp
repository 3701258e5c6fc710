// The CPU reference of bob: field rows kept, missing rows averaged and truncated, the outer
// missing rows repeating their neighbour, at even and odd heights.
#include "bob_reference.h"

#include <gtest/gtest.h>

namespace {

using cliptest::Plane;

// One column of `rows` values, `width` bytes wide.
Plane Column(const std::vector<int>& rows, int width = 3) {
    Plane p(width, static_cast<int>(rows.size()));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < width; ++x) p.at(x, y) = static_cast<uint8_t>(rows[static_cast<size_t>(y)]);
    return p;
}

TEST(BobReferenceTest, RowsOfEachField) {
    struct Case {
        const char* name;
        std::vector<int> in;
        bool isOdd;
        std::vector<int> out;
    };
    const Case cases[] = {
        {"even field, truncating average", {10, 99, 13, 99}, false, {10, 11, 13, 13}},
        {"even field, exact average", {10, 0, 14, 0}, false, {10, 12, 14, 14}},
        {"odd field, first row repeats", {0, 10, 0, 14}, true, {10, 10, 12, 14}},
        {"six rows even", {0, 1, 2, 3, 4, 5}, false, {0, 1, 2, 3, 4, 4}},
        {"six rows odd", {0, 1, 2, 3, 4, 5}, true, {1, 1, 2, 3, 4, 5}},
        {"two rows", {200, 7}, false, {200, 200}},
        // An odd height: the odd field's missing last row repeats its last row.
        {"five rows odd", {0, 1, 2, 3, 4}, true, {1, 1, 2, 3, 3}},
        // ... and the even field's last missing row lies between two of its rows.
        {"five rows even", {10, 99, 13, 99, 20}, false, {10, 11, 13, 16, 20}},
        {"one row odd", {7}, true, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cliptest::BobReference(Column(c.in), c.isOdd), Column(c.out));
    }
}

}  // namespace
