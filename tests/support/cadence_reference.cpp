/*
 * Measures how far two same-parity fields differ and how often the opposite-parity field between
 * them combs against the later one, and weaves two planes into one by alternating rows. Fields are
 * views into whole frames, so each field row is mapped to its frame row before samples are read.
 */
#include "cadence_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace cadenceref {

namespace {

// Row r of a field: the frame row it occupies.
const uint8_t* FieldRow(const Field& field, int r) {
    const int y = 2 * r + (field.isOdd ? 1 : 0);
    return &field.frame->data[static_cast<size_t>(y) * field.frame->width];
}

int Sum3(const uint8_t* row, int x) { return row[x - 1] + row[x] + row[x + 1]; }
int Weighted3(const uint8_t* row, int x) { return row[x - 1] + 2 * row[x] + row[x + 1]; }

}  // namespace

Measurement CalcDiffAndWave(const Field& prev, const Field& curr, const Field& next) {
    Measurement m;
    const int width = curr.frame->width;
    const int rows = curr.frame->height >> 1;
    // Four samples to a work item; the items on the field's border measure nothing.
    const int firstX = 4, endX = 4 * (width / 4 - 1);
    // The first and last field rows are skipped because the comb test reads rows r - 1 and r + 1.
    for (int r = 1; r < rows - 1; ++r) {
        const uint8_t* nTop = FieldRow(next, r - 1);
        const uint8_t* nMid = FieldRow(next, r);
        const uint8_t* nBot = FieldRow(next, r + 1);
        const uint8_t* pMid = FieldRow(prev, r);
        // The rows of curr just above and just below next's middle row.
        const uint8_t* above = next.isOdd ? FieldRow(curr, r) : FieldRow(curr, r - 1);
        // An odd next has row r at frame row 2r + 1, between curr's rows r and r + 1; an even one
        // lies between r - 1 and r.
        const uint8_t* below = next.isOdd ? FieldRow(curr, r + 1) : FieldRow(curr, r);
        for (int x = firstX; x < endX; ++x) {
            // The weights 1, 2, 1 sum to 4, so the division returns to the sample scale.
            const float diff = std::fabs(static_cast<float>(Weighted3(pMid, x) - Weighted3(nMid, x))) / 4.0f;
            if (diff >= 20.0f) ++m.words[1];
            m.words[0] = std::max(m.words[0], static_cast<uint32_t>(diff));
            const int ra = Sum3(nTop, x) + Sum3(nMid, x) - 2 * Sum3(above, x);
            const int rb = Sum3(above, x) + Sum3(below, x) - 2 * Sum3(nMid, x);
            const int rc = Sum3(nMid, x) + Sum3(nBot, x) - 2 * Sum3(below, x);
            // Combing needs strong bends of alternating sign. With next at 100 and curr at 50, ra
            // = 300, rb = -300 and rc = 300, which passes.
            const bool comb = std::abs(ra) >= 60 && std::abs(rb) >= 60 && std::abs(rc) >= 60 &&
                              static_cast<long long>(ra) * rc > 0 && static_cast<long long>(ra) * rb < 0;
            // Strict here: a difference of exactly 20 counts in words[1] but never as a wave.
            if (comb && diff > 20.0f) ++m.words[2];
        }
    }
    return m;
}

cliptest::Plane Reconstruct(const cliptest::Plane& top, const cliptest::Plane& bottom) {
    cliptest::Plane out(top.width, top.height);
    for (int y = 0; y < out.height; ++y) {
        const cliptest::Plane& from = y % 2 ? bottom : top;
        std::copy_n(&from.data[static_cast<size_t>(y) * from.width], out.width, &out.data[static_cast<size_t>(y) * out.width]);
    }
    return out;
}

}  // namespace cadenceref
