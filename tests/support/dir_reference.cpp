/*
 * Rebuilds full frames from single fields: the field's own lines are copied, and missing ones are
 * interpolated along a detected direction and held close to the neighbouring fields where the
 * picture is still. Push queues fields and, once enough are there, runs pull-down detection, the
 * spatial, the temporal and the chroma step in that order. The spatial step leaves two direction
 * codes per missing pixel for the temporal step, whose motion map then steers the chroma.
 * Difference maps and pull-down sums carry over between calls, so fields must arrive in sequence.
 */
#include "dir_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace neb_test {

namespace {

// For n >= 0 and a positive multiple: 13 to a multiple of 8 gives 16, and 16 stays 16.
int32_t RoundUp(int32_t n, int32_t multiple) { return (n + multiple - 1) / multiple * multiple; }

// A pixel through the border sampler: 0 outside the image.
int Px(const DirImage& image, int32_t row, int32_t x) {
    // The width counts texels of four bytes, while x counts bytes, hence the factor 4.
    if (image.bytes == nullptr || row < 0 || row >= image.height || x < 0 || x >= 4 * image.width) return 0;
    return image.bytes[static_cast<size_t>(row) * static_cast<size_t>(image.pitch) + static_cast<size_t>(x)];
}

// Byte b of texel (j, row) through the edge sampler: coordinates clamped into the image.
int TexelByteClamped(const DirImage& image, int32_t j, int32_t row, int32_t b) {
    // An empty image has no valid clamp range, so it reads as 0.
    if (image.width <= 0 || image.height <= 0) return 0;
    return Px(image, std::clamp(row, 0, image.height - 1), 4 * std::clamp(j, 0, image.width - 1) + b);
}

// Reads outside the buffer give 0 and WriteByte drops writes outside it, so the kernels can run
// over rounded-up sizes without checks of their own.
uint8_t ReadByte(const std::vector<uint8_t>& buffer, int64_t offset) {
    return offset >= 0 && static_cast<size_t>(offset) < buffer.size() ? buffer[static_cast<size_t>(offset)] : 0;
}

void WriteByte(std::vector<uint8_t>* buffer, int64_t offset, int value) {
    if (offset >= 0 && static_cast<size_t>(offset) < buffer->size())
        (*buffer)[static_cast<size_t>(offset)] = static_cast<uint8_t>(value);
}

// Widened before the multiplication so that large frames do not overflow 32 bits.
int64_t Offset(int32_t row, int32_t rowBytes, int32_t column) {
    return static_cast<int64_t>(row) * rowBytes + column;
}

// The field rows around the missing line next to field row i: R0 and U above it, L and R2
// below it.
struct Rows {
    int32_t r0, u, l, r2;
};

Rows MissingLineRows(int32_t t, int32_t i) {
    // For t = 0 the missing line lies below field row i, between rows i and i + 1; for t = 1 it
    // lies above, between i - 1 and i. Rows outside the field are returned as they are.
    const int32_t u = i - t;
    return {u - 1, u, u + 1, u + 2};
}

// The missing frame row next to field row i.
int32_t MissingRow(int32_t t, int32_t i) { return 2 * i + 1 - t; }

int Sign(int v) { return (v > 0) - (v < 0); }

// A code holds a signed six-bit direction above a two-bit kind. 0xFB is -5 as a signed byte, and
// shifting right by two gives -2; its kind is 3.
int CodeDirection(uint8_t code) { return static_cast<int8_t>(code) >> 2; }

// --- Spatial kernel pieces -------------------------------------------------------------------

struct FamilyCosts {
    // Each sum holds four 4-pixel differences: zw leans on the rows from `up` down to `below`, xy
    // on those from `low` up to `above`, and yz on the two middle rows alone.
    uint32_t zw, xy, yz;
};

// The sums of one family for shift k: `up` and `low` the rows around the missing line, `above`
// the row above `up` and `below` the row below `low` (exchanged for the mirrored family).
FamilyCosts Costs(const DirImage& f, int32_t up, int32_t low, int32_t above, int32_t below, int32_t x, int32_t k) {
    auto sad4 = [&](int32_t a, int32_t p, int32_t b, int32_t q) {
        uint32_t s = 0;
        for (int32_t m = 0; m < 4; ++m) s += static_cast<uint32_t>(std::abs(Px(f, a, p + m) - Px(f, b, q + m)));
        return s;
    };
    // Two overlapping windows, x - 2 to x + 1 and x - 1 to x + 2, so the three pixels around x
    // count twice and the outer two once.
    const uint32_t z = sad4(up, x - 1, low, x - 1 - k) + sad4(up, x - 2, low, x - 2 - k);
    const uint32_t zw = z + sad4(low, x - 1, below, x - 1 - k) + sad4(low, x - 2, below, x - 2 - k);
    // The same slant as z, but anchored on `low` and looking up, so the pair straddles x on the
    // other side; for k = 0 both sums are equal.
    const uint32_t y = sad4(low, x - 2, up, x - 2 + k) + sad4(low, x - 1, up, x - 1 + k);
    const uint32_t xy = y + sad4(up, x - 2, above, x - 2 + k) + sad4(up, x - 1, above, x - 1 + k);
    return {zw, xy, y + z};
}

// The least candidate of one family for shift k. `direction` is the direction byte (k or -k),
// `diagonal` the family's diagonal smoothness (ULR for the first family, DLR for the mirrored).
uint32_t FamilyCandidate(DirBuild build, uint32_t direction, int32_t k, uint32_t sL, uint32_t sR, uint32_t diagonal,
                         const FamilyCosts& c) {
    // Each candidate is one word: direction in bits 0 to 7, kind in bits 8 and 9, cost from bit 10
    // up. Taking the minimum therefore compares cost first and lets kind and direction settle
    // ties.
    uint32_t best = 0xFFFFFFFFu;
    if (build == DirBuild::Standard) {
        // Kind 3 samples both ends of the line; 1 and 2 use one end. A long shift across a rough
        // diagonal falls back to one end: k = 11 with smoothness 26 gives 286 and stays two-sided,
        // 27 gives 297 and does not.
        const bool twoSided = diagonal * static_cast<uint32_t>(k) <= 288u;
        best = std::min(best, ((direction + (sL << 16)) | (twoSided ? 768u : 256u)) + (c.zw << 12));
        best = std::min(best, ((direction + (sR << 16)) | (twoSided ? 768u : 512u)) + (c.xy << 12));
    }
    // The two-sided mean and the middle-row sum are scaled so that equal sums weigh half as much
    // as in the one-sided candidates above, which favours using both ends.
    best = std::min(best, ((direction + (diagonal << 15)) | 768u) + ((c.xy + c.zw) << 10));
    best = std::min(best, ((direction + diagonal * 98304u) | 768u) + (c.yz << 11));
    return best;
}

// The rougher of the two sides decides; roughness 10 and 30 give 12.
uint32_t Penalty(float a, float b) { return static_cast<uint32_t>(std::floor(0.4f * std::max(a, b))); }

// One rated displacement of the long-range search.
struct LongCandidate {
    // The start value lies far above any rating that byte samples can produce, so the first rated
    // displacement replaces it.
    float rating = 25500.0f;
    int32_t d = 0;
    float dhmax = 0.0f;
};

// --- Temporal kernel pieces ------------------------------------------------------------------

// The pull-down type of this launch, after the countdown and the two last sums of the parity.
int32_t PullDownType(const int32_t pullDownInfo[8], int32_t t, int32_t type, int32_t blocks, int32_t* counter) {
    // Scaled by the block count, so small sums count as 0 whatever the picture size.
    const int32_t previous = pullDownInfo[4 * t] / (32 * blocks);
    const int32_t current = pullDownInfo[4 * t + 1] / (32 * blocks);
    *counter = pullDownInfo[4 * t + 2];
    if (type == 4) return type;
    // One sum at zero and the other not means that field repetition began or ended: type 3 is
    // returned and the countdown restarts. Later passes then get 2 and 1 before the given type
    // returns, as the caller stores counter - 1.
    if ((previous <= 0) != (current <= 0)) {
        *counter = 3;
        return 3;
    }
    return *counter > 0 ? *counter : type;
}

struct Motion {
    bool future = false;  // static towards the future field
    bool past = false;    // static towards the past field
};

}  // namespace

// --- Fill kernels ----------------------------------------------------------------------------

void RefFillBufferInt8(std::vector<uint8_t>* buffer, int32_t width, int32_t height, int32_t pitch, uint8_t value) {
    for (int32_t gy = 0; gy < height; ++gy)
        for (int32_t gx = 0; gx < width; ++gx) WriteByte(buffer, Offset(gy, pitch, gx), value);
}

void RefFillBufferInt32(std::vector<int32_t>* buffer, int32_t width, int32_t height, int32_t pitch, int32_t value) {
    for (int32_t gy = 0; gy < height; ++gy)
        for (int32_t gx = 0; gx < width; ++gx) {
            // Here the pitch and the offset count 32-bit elements, not bytes.
            const int64_t at = Offset(gy, pitch, gx);
            if (at >= 0 && static_cast<size_t>(at) < buffer->size()) (*buffer)[static_cast<size_t>(at)] = value;
        }
}

// --- Pull-down detector ----------------------------------------------------------------------

void RefPDDetector(int32_t outData[8], const DirImage& currField, const DirImage& nextField2, int32_t fieldTop0Bot1) {
    // Adds to the parity's current sum and does not clear it; RefTemporalDeinterlaceY resets that
    // entry in the pass before.
    const int32_t width = currField.width;
    const int32_t height = currField.height;
    if (width <= 0 || height <= 0) return;
    auto rowSad = [&](int32_t gx, int32_t row) {
        int32_t s = 0;
        for (int32_t b = 0; b < 4; ++b)
            s += std::abs(TexelByteClamped(currField, gx, row, b) - TexelByteClamped(nextField2, gx, row, b));
        return s;
    };
    // One group covers 16 texels by 32 field rows, as each of its 16 lines handles an even and an
    // odd row.
    const int32_t groupsX = RoundUp(width, 16) / 16;
    const int32_t groupsY = (height + 31) / 32;
    for (int32_t by = 0; by < groupsY; ++by)
        for (int32_t bx = 0; bx < groupsX; ++bx) {
            int32_t sum0 = 0;
            int32_t sum1 = 0;
            for (int32_t ly = 0; ly < 16; ++ly)
                for (int32_t lx = 0; lx < 16; ++lx) {
                    const int32_t gx = 16 * bx + lx;
                    const int32_t gy = 16 * by + ly;
                    if (gx >= width || 2 * gy >= height) continue;
                    sum0 += rowSad(gx, 2 * gy);
                    // With an odd height the last row has no partner and is counted in both sums.
                    sum1 += rowSad(gx, std::min(2 * gy + 1, height - 1));
                }
            // Each group is shifted down on its own before adding, so scattered noise vanishes: a
            // sum of 511 counts as 0. Adding first and shifting later would let it build up.
            outData[4 * (fieldTop0Bot1 & 1) + 1] += (sum0 >> 9) + (sum1 >> 9);
        }
}

// --- Spatial kernel --------------------------------------------------------------------------

DirLocalResult RefDirLocalSearch(DirBuild build, const DirImage& f, int32_t t, int32_t i, int32_t x) {
    const Rows r = MissingLineRows(t, i);
    // The wide build searches fewer shifts, and FamilyCandidate leaves out its one-sided
    // candidates.
    const int32_t limit = build == DirBuild::Standard ? 11 : 7;
    auto U = [&](int32_t p) { return Px(f, r.u, p); };
    auto L = [&](int32_t p) { return Px(f, r.l, p); };
    auto square = [](int v) { return static_cast<uint32_t>(v * v); };

    uint32_t sL = 0, sR = 0, sULR = 0, sDLR = 0;
    uint32_t sumUR = 0, sumUL = 0, sumLR = 0, sumLL = 0;
    // Direction 0 and kind 3 with a cost above any real one, so the first shift replaces it.
    uint32_t first = 0x7FFFF300u;
    uint32_t mirrored = 0x7FFFF300u;
    for (int32_t k = 0; k <= limit; ++k) {
        // The smoothness values are those of the shifts before: 0 for k = 0 and 1, then updated
        // after each odd k for the next two shifts.
        first = std::min(first, FamilyCandidate(build, static_cast<uint32_t>(k), k, sL, sR, sULR,
                                                Costs(f, r.u, r.l, r.r0, r.r2, x, k)));
        // The same search with the rows exchanged covers the opposite slant. The direction is
        // stored as a two's complement byte, so k = 2 becomes 0xFE.
        mirrored = std::min(mirrored, FamilyCandidate(build, static_cast<uint32_t>(-k) & 255u, k, sL, sR, sDLR,
                                                      Costs(f, r.l, r.u, r.r2, r.r0, x, k)));
        // After the last shift a new smoothness would go unused, so the update is skipped.
        if (k % 2 == 0 || k + 1 > limit) continue;
        float ur, ul, lr, ll;
        // The first update rates a diagonal step towards the outer row and starts the running
        // sums; the later ones use the root of the squared horizontal steps gathered so far.
        if (k == 1) {
            ur = static_cast<float>(std::abs(U(x + 1) - Px(f, r.r0, x + 3)));
            ul = static_cast<float>(std::abs(U(x - 1) - Px(f, r.r0, x - 3)));
            lr = static_cast<float>(std::abs(L(x + 1) - Px(f, r.r2, x + 3)));
            ll = static_cast<float>(std::abs(L(x - 1) - Px(f, r.r2, x - 3)));
            sumUR = square(U(x + 2) - U(x + 1));
            sumUL = square(U(x - 1) - U(x - 2));
            sumLR = square(L(x + 2) - L(x + 1));
            sumLL = square(L(x - 1) - L(x - 2));
        } else {
            // Extends each run by one pixel: k = 3 gives h = 2 and adds the step from x + 2 to x +
            // 3, next to the one stored at k = 1.
            const int32_t h = (k + 1) / 2;
            sumUR += square(U(x + h + 1) - U(x + h));
            sumUL += square(U(x - h) - U(x - h - 1));
            sumLR += square(L(x + h + 1) - L(x + h));
            sumLL += square(L(x - h) - L(x - h - 1));
            ur = std::sqrt(static_cast<float>(sumUR));
            ul = std::sqrt(static_cast<float>(sumUL));
            lr = std::sqrt(static_cast<float>(sumLR));
            ll = std::sqrt(static_cast<float>(sumLL));
        }
        sR = Penalty(ur, lr);
        sL = Penalty(ul, ll);
        // The first family's line runs from upper right to lower left, so its diagonal smoothness
        // combines those two ends; the mirrored family takes the other two.
        sULR = Penalty(ur, ll);
        sDLR = Penalty(lr, ul);
    }
    // The cheaper family supplies the first choice and the other the second, so the two choices
    // come from opposite slants, apart from direction 0.
    return {std::min(first, mirrored), std::max(first, mirrored)};
}

DirLongResult RefDirLongSearch(DirBuild build, const DirImage& f, int32_t t, int32_t i, int32_t x) {
    const Rows r = MissingLineRows(t, i);
    auto P = [&](int32_t row, int32_t p) { return Px(f, row, p); };
    // Horizontal steps along the way: a line that crosses a strong vertical edge is a poor
    // candidate.
    auto gradient = [&](int32_t row, int32_t p) { return std::abs(P(row, p + 1) - P(row, p)); };
    auto upperEnd = [&](int32_t p) { return std::max({gradient(r.r0, p), gradient(r.u, p), gradient(r.l, p)}); };
    auto lowerEnd = [&](int32_t p) { return std::max({gradient(r.u, p), gradient(r.l, p), gradient(r.r2, p)}); };

    // Small displacements, up to 2, compete apart from larger ones, because the far winner is
    // reported even when the near one is better.
    LongCandidate nearSet, farSet;
    auto rate = [&](int32_t d, int tdhmax, int bdhmax) {
        // Follows the slanted line through all four rows; it moves 2 * d pixels per field row,
        // which is why the direction returned below is doubled.
        const int diff = std::abs(P(r.r0, x + d) - P(r.u, x - d)) + std::abs(P(r.u, x + d) - P(r.l, x - d)) +
                         std::abs(P(r.l, x + d) - P(r.r2, x - d));
        const int tdiff = std::abs(P(r.u, x + d) - P(r.u, x)) + std::abs(P(r.l, x + d) - P(r.l, x));
        const int bdiff = std::abs(P(r.u, x - d) - P(r.u, x)) + std::abs(P(r.l, x - d) - P(r.l, x));
        const float dhmax = static_cast<float>(std::max(tdhmax, bdhmax));
        const float rating = static_cast<float>(diff) / 3.0f + dhmax +
                             0.205f * (static_cast<float>(tdiff + bdiff) / 2.0f + static_cast<float>(tdhmax) +
                                       static_cast<float>(bdhmax));
        LongCandidate& set = std::abs(d) <= 2 ? nearSet : farSet;
        // On equal ratings the later call wins, so within one sign the larger displacement is
        // kept, and a positive one beats a negative one.
        if (rating <= set.rating) set = {rating, d, dhmax};
    };

    const int tdh0 = upperEnd(x);
    const int bdh0 = lowerEnd(x);
    // The wide build rates even displacements only and leaves out 0.
    const int32_t step = build == DirBuild::Standard ? 1 : 2;
    if (build == DirBuild::Standard) rate(0, tdh0, bdh0);
    for (const int32_t sign : {-1, 1}) {
        // The maxima restart for each sign and can only grow outwards, so an edge crossed on the
        // way also counts against every displacement beyond it.
        int tdhmax = tdh0;
        int bdhmax = bdh0;
        for (int32_t m = step; m <= 12; m += step) {
            const int32_t d = sign * m;
            tdhmax = std::max(tdhmax, upperEnd(x + d));
            bdhmax = std::max(bdhmax, lowerEnd(x - d));
            rate(d, tdhmax, bdhmax);
        }
    }

    const LongCandidate& chosen = farSet.rating <= nearSet.rating ? farSet : nearSet;
    // The line must explain a visible vertical change: the contrast at its ends has to be at least
    // 1.4 times the truncated rating. A rating of 20.7 counts as 20, so contrast 30 passes with
    // 1.5 and 25 fails with 1.25.
    const int contrast = std::max(std::abs(P(r.u, x + chosen.d) - P(r.l, x + chosen.d)),
                                  std::abs(P(r.u, x - chosen.d) - P(r.l, x - chosen.d)));
    const int32_t ratingPart = static_cast<int32_t>(chosen.rating);
    // A rating below 1 divides by 0: the quotient is infinite or undefined and the test passes.
    const bool vertical = ratingPart == 0 || !(static_cast<float>(contrast) / static_cast<float>(ratingPart) < 1.4f);
    auto accepted = [&](const LongCandidate& c) {
        // A doubled displacement above 7 means |d| >= 4, so a near candidate gives 0 here. Both
        // results share the one vertical test made for the chosen candidate.
        return c.dhmax <= 45.9f && std::abs(2 * c.d) > 7 && vertical ? 2 * c.d : 0;
    };
    return {accepted(chosen), accepted(farSet)};
}

// Moves the direction above the kind and drops its top two bits. Direction 0xFE with kind 3
// becomes 0xFB, which CodeDirection turns back into -2; the largest long-range value, 24, still
// fits.
uint8_t RefDirCode(uint32_t packed) {
    return static_cast<uint8_t>((((packed & 255u) << 2) | ((packed >> 8) & 3u)) & 255u);
}

void RefDirectionalDeinterlaceY(DirBuild build, std::vector<uint8_t>* frameOut, std::vector<uint8_t>* frameIn,
                                const DirImage& currField, int32_t outputPitch, int32_t inFieldTop0Bot1) {
    const int32_t t = inFieldTop0Bot1 & 1;
    const int32_t width = currField.width;
    const int32_t height = currField.height;
    // outputPitch counts 32-bit texels, while the writes are per byte.
    const int32_t rowBytes = 4 * outputPitch;
    for (int32_t i = 0; i < RoundUp(height, 8); ++i)
        for (int32_t j = 0; j < RoundUp(width, 8); ++j) {
            // The loops cover sizes rounded up to 8; this drops the texels past the output row and
            // the rows below the frame.
            if (j >= outputPitch || 2 * i + t >= 2 * height) continue;
            for (int32_t b = 0; b < 4; ++b)
                WriteByte(frameOut, Offset(2 * i + t, rowBytes, 4 * j + b), Px(currField, i, 4 * j + b));
            // The top line of a bottom field's frame, or the last line of a top field's, has a
            // field line on one side only, so no slant can be measured and both codes stay at
            // direction 0, kind 3.
            const bool oneSided = (t == 1 && i == 0) || (t == 0 && i == height - 1);
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t x = 4 * j + k;
                uint8_t firstCode = 0x03;
                uint8_t secondCode = 0x03;
                if (!oneSided) {
                    const DirLocalResult local = RefDirLocalSearch(build, currField, t, i, x);
                    const DirLongResult wide = RefDirLongSearch(build, currField, t, i, x);
                    uint32_t first = local.best;
                    // An accepted long-range direction replaces the local one outright.
                    if (wide.longDirection != 0) {
                        first = (3u << 8) | (static_cast<uint32_t>(wide.longDirection) & 255u);
                    } else {
                        // Otherwise the far candidate may lengthen the local direction, provided
                        // the local one is already at least 7 and both lean the same way: local 9
                        // with far 16 becomes 16, local 9 with far -16 stays 9.
                        const int bestDirection = static_cast<int8_t>(local.best & 255u);
                        if (std::abs(bestDirection) >= 7 && Sign(wide.farDirection) == Sign(bestDirection) &&
                            std::abs(wide.farDirection) > std::abs(bestDirection))
                            first = (3u << 8) | (static_cast<uint32_t>(wide.farDirection) & 255u);
                    }
                    firstCode = RefDirCode(first);
                    secondCode = RefDirCode(local.second);
                }
                // frameIn is a map, not a picture: row 2 * i holds the first choices and row 2 * i
                // + 1 the second, whatever the parity.
                WriteByte(frameIn, Offset(2 * i, rowBytes, x), firstCode);
                WriteByte(frameIn, Offset(2 * i + 1, rowBytes, x), secondCode);
            }
        }
}

// --- Temporal kernel -------------------------------------------------------------------------

void RefTemporalDeinterlaceY(DirBuild build, std::vector<uint8_t>* frameOut, const std::vector<uint8_t>& frameIn,
                             std::vector<uint8_t>* motionMapOut, const std::vector<uint8_t>& pastDiff,
                             std::vector<uint8_t>* futrDiff, int32_t pullDownInfo[8], const DirImage& currField,
                             const DirImage& prevField1, const DirImage& prevField2, const DirImage& nextField1,
                             const DirImage& nextField2, int32_t outputPitch, int32_t inFieldTop0Bot1) {
    (void)prevField2;  // the kernel receives it but no step reads it
    const bool standard = build == DirBuild::Standard;
    const int32_t t = inFieldTop0Bot1 & 1;
    const int32_t width = currField.width;
    const int32_t height = currField.height;
    const int32_t globalWidth = RoundUp(width, 8);
    const int32_t globalHeight = RoundUp(height, 8);
    const int32_t rowBytes = 4 * outputPitch;
    if (width <= 0 || height <= 0) return;

    const int32_t blocks = (globalHeight + 31) / 32 * (globalWidth / 8);
    int32_t counter = 0;
    // Bit 0 of the argument is the parity and the bits above it the pull-down type.
    const int32_t pullDownType = PullDownType(pullDownInfo, t, inFieldTop0Bot1 >> 1, blocks, &counter);
    // Prepares the other parity's entries for the next pass: its last sum becomes the previous one
    // and its current sum restarts at 0, ready for RefPDDetector to add to.
    const int32_t other = 4 * (1 - t);
    pullDownInfo[other] = pullDownInfo[other + 1];
    pullDownInfo[other + 1] = 0;
    pullDownInfo[other + 2] = counter - 1;
    pullDownInfo[other + 3] = 0;

    auto mapCode = [&](int32_t row, int32_t p) { return ReadByte(frameIn, Offset(row, rowBytes, p)); };

    for (int32_t i = 0; i < globalHeight; ++i)
        for (int32_t j = 0; j < globalWidth; ++j) {
            if (j >= outputPitch || 2 * i + t >= 2 * height) continue;
            // The missing line beside one field line only reads every field's rows beyond the
            // current field as its nearest row; other lines read 0 there.
            const bool oneSided = (t == 1 && i == 0) || (t == 0 && i == height - 1);
            auto rowOf = [&](int32_t row) { return oneSided ? std::clamp(row, 0, height - 1) : row; };
            auto C = [&](int32_t row, int32_t p) { return Px(currField, rowOf(row), p); };
            auto FieldPx = [&](const DirImage& field, int32_t row, int32_t p) { return Px(field, rowOf(row), p); };
            const Rows r = MissingLineRows(t, i);
            // The vote reads the map one texel beyond this one on each side, so border texels keep
            // their first choice, as does every texel in the wide build.
            const bool interior = standard && i > 0 && i < height - 1 && j > 0 && j < width - 1;
            int motionByte = 0;
            for (int32_t k = 0; k < 4; ++k) {
                const int32_t x = 4 * j + k;

                // 1. Direction choice: the second choice where few neighbours agree in sign.
                uint8_t code = mapCode(2 * i, x);
                if (interior) {
                    const int sign = Sign(CodeDirection(code));
                    // The pixel counts itself, so a total of 2 or less means that at most one of
                    // its eight neighbours leans the same way; direction 0 agrees only with 0.
                    int vote = 1;
                    vote += Sign(CodeDirection(mapCode(2 * i, x - 1))) == sign;
                    vote += Sign(CodeDirection(mapCode(2 * i, x + 1))) == sign;
                    for (const int32_t row : {2 * (i - 1), 2 * (i + 1)})
                        for (int32_t c = -1; c <= 1; ++c) vote += Sign(CodeDirection(mapCode(row, x + c))) == sign;
                    if (vote <= 2) code = mapCode(2 * i + 1, x);
                }
                const int a = CodeDirection(code);
                const int kind = code & 3;

                // 2. Directional sample along the line through the missing pixel.
                const int h = std::abs(a) / 2;
                // Splits the direction over both sides: 5 gives h = 2 and o = 1, so the upper end
                // is the sum of x + 2 and x + 3 and the lower one that of x - 2 and x - 3. An even
                // direction takes the same pixel twice.
                const int o = std::abs(a) % 2;
                // A negative direction comes from the mirrored family, whose rows were exchanged,
                // so they are exchanged here too.
                const int32_t upRow = a < 0 ? r.l : r.u;
                const int32_t downRow = a < 0 ? r.u : r.l;
                int pUp = C(upRow, x + h) + C(upRow, x + h + o);
                int pDown = C(downRow, x - h) + C(downRow, x - h - o);
                // One-sided kinds use the end whose rows matched better: kind 1 the `down` end,
                // kind 2 the `up` end.
                if (a != 0 && kind == 1) pUp = pDown;
                if (a != 0 && kind == 2) pDown = pUp;

                // 3. Spatial value.
                const int vUp = 2 * C(r.u, x);
                const int vDown = 2 * C(r.l, x);
                // Contrast between the two rows at both ends of the line; the smaller one counts,
                // so both ends must differ.
                const int c = std::min(std::abs(C(r.u, x + h) - C(r.l, x + h)), std::abs(C(r.u, x - h) - C(r.l, x - h)));
                int spatial;
                // A moderate direction across a clear change is used as it is. Otherwise the
                // line's two ends compete with the plain vertical pair, and the mean of the middle
                // two drops outliers.
                if (std::abs(a) < 11 && c > 16) {
                    // The sum covers four pixels, and the 2 is too small to round up: 407 gives
                    // 1630 / 16 = 101.
                    spatial = ((pUp + pDown) * 4 + 2) / 16;
                } else {
                    int v[4] = {vUp, vDown, pUp, pDown};
                    std::sort(v, v + 4);
                    spatial = ((v[1] + v[2]) * 4 + 2) / 16;
                }

                // 5. Motion statistics over seven columns of the four nearest field rows.
                int sum = 0, minPix = 255, maxPix = 0, futureSum = 0;
                int columns[7];
                for (int32_t cx = -3; cx <= 3; ++cx) {
                    int column = 0;
                    for (const int32_t row : {r.r0, r.u, r.l, r.r2}) {
                        const int v = C(row, x + cx);
                        sum += v;
                        column += v;
                        minPix = std::min(minPix, v);
                        maxPix = std::max(maxPix, v);
                        // Each difference is divided before adding, so changes under 4 codes count
                        // as nothing; 28 terms can still exceed a byte, hence the cap below.
                        futureSum += std::abs(FieldPx(nextField2, row, x + cx) - v) / 4;
                    }
                    columns[cx + 3] = column;
                }
                // The fields of the other parity have a real line exactly at the missing one, and
                // it is their row i.
                const int prev = FieldPx(prevField1, i, x);
                const int next = FieldPx(nextField1, i, x);
                // The window holds 7 x 4 samples and two more come from the neighbouring fields,
                // 30 in all.
                const int lum = (sum + prev + next) / 30;
                // The neighbouring fields widen the range only when both lie outside it: with a
                // maximum of 100, the pair 140 and 120 raises it to 120, while 140 and 90 leaves
                // it alone.
                const int blockRange = std::max(maxPix, std::min(prev, next)) - std::min(minPix, std::max(prev, next));
                const int future = std::min(futureSum, 255);
                const int past = ReadByte(pastDiff, Offset(i, rowBytes, x));
                // Stored so that the next pass of this parity reads it back as its past
                // difference, when the two fields compared have become its past and its current
                // one.
                WriteByte(futrDiff, Offset(i, rowBytes, x), future);

                // The same comparison against the fields directly before and after, whose lines
                // lie between this field's: the mean of the two lines around each row stands in
                // for it.
                int future2 = 0, past2 = 0;
                for (int32_t cx = -3; cx <= 3; ++cx)
                    for (int32_t rr = 0; rr < 2; ++rr) {
                        const int v = C(rr == 0 ? r.u : r.l, x + cx);
                        const int meanNext =
                            (FieldPx(nextField1, i + rr - 1, x + cx) + FieldPx(nextField1, i + rr, x + cx) + 1) >> 1;
                        const int meanPrev =
                            (FieldPx(prevField1, i + rr - 1, x + cx) + FieldPx(prevField1, i + rr, x + cx) + 1) >> 1;
                        future2 += std::abs(meanNext - v) / 4;
                        past2 += std::abs(meanPrev - v) / 4;
                    }
                future2 = future2 / 4 + future;
                past2 = past2 / 4 + past;

                float dhdv = 1.0f;
                // Ratio of horizontal to vertical change, high for upright detail. The wide build
                // leaves it at 1, so the stricter branch below is not taken there.
                if (standard) {
                    int dh = 0, dv = 0;
                    for (int32_t cx = 0; cx < 6; ++cx) dh += std::abs(columns[cx + 1] - columns[cx]);
                    for (int32_t cx = -3; cx <= 2; ++cx)
                        dv += std::abs(C(r.r0, x + cx) - C(r.u, x + cx)) + std::abs(C(r.u, x + cx) - C(r.l, x + cx)) +
                              std::abs(C(r.l, x + cx) - C(r.r2, x + cx));
                    dhdv = static_cast<float>(dh) / static_cast<float>(dv == 0 ? 1 : dv);
                }

                // Integer division: ranges up to 27 give 1, 28 gives 2 and 255 gives 10.
                float contrast = static_cast<float>(1 + blockRange / 28);
                float coeff = static_cast<float>(lum + minPix) / 512.0f;
                // Dark areas would get almost no threshold, so they take a large factor instead.
                // In normal light, lum 100 and minimum 92 give 0.375, and with contrast 2 the
                // threshold is 24.
                if (coeff < 0.1f) coeff = 2.0f;
                int thrMotion = static_cast<int>(std::floor(coeff * contrast * 32.0f));

                // 6. Static decisions.
                Motion m;
                if (pullDownType > 0) {
                    // During pull-down the thresholds are tighter, and both directions must be
                    // static together or neither counts.
                    const int low = static_cast<int>(std::floor(contrast * 16.0f / 2.0f));
                    m.future = future < thrMotion / 4 || future2 < low;
                    m.past = past < thrMotion / 4 || past2 < low;
                    // Type 4 clears both flags, yet the next step sets them again for dark pixels,
                    // where lum is 48 or less.
                    if (pullDownType == 4) m.future = m.past = false;
                    const bool both = lum > 48 ? (m.future && m.past) : true;
                    m.future = m.past = both;
                } else {
                    if (dhdv > 2.0f) {
                        // Upright detail shows false stillness easily, so the threshold is
                        // quartered and the lower limit becomes 8.
                        contrast = 0.5f;
                        thrMotion /= 4;
                    }
                    const int low = static_cast<int>(std::floor(contrast * 16.0f));
                    m.future = future < thrMotion || future < low;
                    m.past = past < thrMotion || past < low;
                    const int range = maxPix - minPix;
                    // A nearly flat window says little about motion, so it counts as static only
                    // if the differences are tiny; stillness in one direction alone needs a range
                    // above 64 instead of 16.
                    const bool quiet = future + past < 32;
                    if (!(range > 16 || quiet)) m.future = m.past = false;
                    if (!(m.future && m.past) && !(range > 64 || quiet)) m.future = m.past = false;
                }
                // When only one side is left, it must also hold against the adjacent field, unless
                // its own difference is below 16.
                if (!(m.future && m.past)) {
                    m.future = m.future && (future2 < thrMotion || future < 16);
                    m.past = m.past && (past2 < thrMotion || past < 16);
                }

                // 7. Temporal value and its tolerance.
                int cc = 0;
                for (int32_t cx = -1; cx <= 1; ++cx)
                    cc = std::max(cc, std::abs(FieldPx(nextField1, i, x + cx) - FieldPx(prevField1, i, x + cx)));
                // If the two adjacent fields disagree by 10 codes near the pixel, this gives 40
                // and, through the divisions below, a tolerance of at least 10 for either case.
                cc *= 4;
                const int fD = std::max(future * 8 / 28, cc);
                const int pD = std::max(past * 8 / 28, cc);
                int temporal = 0, tolerance = 0;
                if (m.future && m.past) {
                    temporal = (prev + next + 1) / 2;
                    // Two sides divided by 8 match one side divided by 4: differences of 28 each
                    // give 8 and 8, and a tolerance of 2 either way.
                    tolerance = (fD + pD) / 8;
                } else if (m.future) {
                    temporal = next;
                    tolerance = fD / 4;
                } else if (m.past) {
                    temporal = prev;
                    tolerance = pD / 4;
                }
                temporal = std::min(temporal, 255);
                tolerance = std::min(tolerance, 255);

                // 8. Output.
                const int out = m.future || m.past ? std::clamp(spatial, temporal - tolerance, temporal + tolerance)
                                                   : spatial;
                WriteByte(frameOut, Offset(MissingRow(t, i), rowBytes, x), out);
                // Two bits per pixel, pixel 0 lowest: 2 for the future and 1 for the past, the
                // same numbers RefDirectionalDeinterlaceUV switches on.
                motionByte |= ((m.future ? 2 : 0) | (m.past ? 1 : 0)) << (2 * k);
            }
            // 9. One byte per texel; the motion map's rows are outputPitch bytes.
            WriteByte(motionMapOut, Offset(i, outputPitch, j), motionByte);
        }
}

// --- Chroma kernel ---------------------------------------------------------------------------

void RefDirectionalDeinterlaceUV(std::vector<uint8_t>* frameOut, const std::vector<uint8_t>& motionMap,
                                 const DirImage& currField, const DirImage& prevField1, const DirImage& nextField1,
                                 int32_t outputPitch, int32_t motionMapPitch, int32_t fieldTop0Bot1,
                                 int32_t outputRows) {
    const int32_t t = fieldTop0Bot1 & 1;
    const int32_t width = currField.width;
    const int32_t height = currField.height;
    const int32_t rowBytes = 4 * outputPitch;
    // A negative outputRows asks for the full two rows per field row; an explicit count allows an
    // odd number.
    const int32_t rows = outputRows < 0 ? 2 * height : outputRows;
    for (int32_t i = 0; i < RoundUp((rows + 1) / 2, 8); ++i)
        for (int32_t j = 0; j < RoundUp(width, 8); ++j) {
            if (j >= outputPitch || 2 * i >= rows) continue;
            // One chroma field row spans two luma field rows, and a direction counts as static
            // only where both agree; the last row stands in for a missing partner.
            const int motion = ReadByte(motionMap, Offset(2 * i, motionMapPitch, j)) &
                               ReadByte(motionMap, Offset(std::min(2 * i + 1, rows - 1), motionMapPitch, j));
            // Luma pixels 0 and 1 decide U,V pair 0; pixels 2 and 3 pair 1.
            const int pairCode[2] = {(motion & 3) & ((motion >> 2) & 3), ((motion >> 4) & 3) & ((motion >> 6) & 3)};
            for (int32_t b = 0; b < 4; ++b) {
                // Clamping repeats the edge line, so a missing line outside the field's first or
                // last row becomes a copy of it.
                const int above = TexelByteClamped(currField, j, i - t, b);
                const int below = TexelByteClamped(currField, j, i + 1 - t, b);
                if (2 * i + t < rows)
                    WriteByte(frameOut, Offset(2 * i + t, rowBytes, 4 * j + b), t == 0 ? above : below);
                // The spatial mean is kept when no direction is static for this pair.
                int out = (above + below) >> 1;
                const int next = TexelByteClamped(nextField1, j, i, b);
                const int prev = TexelByteClamped(prevField1, j, i, b);
                switch (pairCode[b / 2]) {
                    case 1: out = prev; break;
                    case 2: out = next; break;
                    case 3: out = (next + prev) >> 1; break;
                    default: break;
                }
                if (MissingRow(t, i) < rows) WriteByte(frameOut, Offset(MissingRow(t, i), rowBytes, 4 * j + b), out);
            }
        }
}

}  // namespace neb_test

namespace neb_test {

RefDirectionalDeinterlacer::RefDirectionalDeinterlacer(int32_t width, int32_t frameHeight)
    : width_(width),
      fieldHeight_(frameHeight / 2),
      chromaFieldHeight_(frameHeight / 2 / 2),
      texels_((width + 3) / 4),
      pitch_(RoundUp(width, 64)) {
    // Room for two rows of codes per field row, laid out as the spatial step writes them.
    spatial_.assign(static_cast<size_t>(pitch_) * 2 * fieldHeight_, 0);
    for (int32_t p = 0; p < 2; ++p) {
        // The motion map has one byte per four-byte texel, hence a quarter of the pitch. The
        // difference maps start at zero, so the first passes see no past difference.
        motion_[p].assign(static_cast<size_t>(pitch_ / 4) * fieldHeight_, 0);
        for (int32_t i = 0; i < 2; ++i) diff_[i][p].assign(static_cast<size_t>(pitch_) * fieldHeight_, 0);
    }
}

bool RefDirectionalDeinterlacer::Push(const uint8_t* luma, int32_t lumaPitch, const uint8_t* chroma,
                                      int32_t chromaPitch, int32_t parity, std::vector<uint8_t>* outLuma,
                                      std::vector<uint8_t>* outChroma) {
    const int32_t t = parity & 1;
    auto extract = [&](const uint8_t* plane, int32_t planePitch, int32_t rows) {
        OwnedField field;
        // The bytes between the width and the padded pitch stay 0.
        field.bytes.assign(static_cast<size_t>(pitch_) * rows, 0);
        for (int32_t i = 0; i < rows; ++i)
            std::copy(plane + static_cast<size_t>(2 * i + t) * planePitch,
                      plane + static_cast<size_t>(2 * i + t) * planePitch + width_,
                      field.bytes.begin() + static_cast<size_t>(i) * pitch_);
        return field;
    };
    // A call queues its field first and outputs the one pushed two calls earlier.
    luma_.push_back(extract(luma, lumaPitch, fieldHeight_));
    chroma_.push_back(extract(chroma, chromaPitch, chromaFieldHeight_));
    // After trimming, luma holds the last five fields and chroma the last four, so luma index 2
    // and chroma index 1 are the same field. Changing either limit means changing the indices
    // below.
    if (luma_.size() > 5) luma_.erase(luma_.begin());
    if (chroma_.size() > 4) chroma_.erase(chroma_.begin());
    // The first four calls return here and leave the outputs untouched.
    if (luma_.size() < 5) return false;

    // The wide build applies from a width of 1277 pixels, which rounds up to 320 texels.
    const DirBuild build = texels_ >= 320 ? DirBuild::Wide : DirBuild::Standard;
    auto Y = [&](size_t n) { return luma_[n].View(texels_, fieldHeight_, pitch_); };
    auto UV = [&](size_t n) { return chroma_[n].View(texels_, chromaFieldHeight_, pitch_); };
    const int32_t words = pitch_ / 4;
    outLuma->assign(static_cast<size_t>(pitch_) * 2 * fieldHeight_, 0);
    // The output's chroma has a row per two luma rows: one more than the fields' two per field row
    // where that is odd.
    const int32_t chromaRows = fieldHeight_;
    outChroma->assign(static_cast<size_t>(pitch_) * chromaRows, 0);
    // The first five passes run as type 4, before the sums and difference maps have a real
    // history, and later ones as type 0.
    const int32_t pullDownType = passes_ < 5 ? 4 : 0;
    // The two map generations swap every second pass, so with alternating parity what a pass
    // writes for its parity is what the next pass of that parity reads as its past.
    const uint32_t past = (passes_ / 2) % 2;

    // `t` is the parity of the field just pushed but is used for the one two back, so parities
    // must alternate. The order is fixed: the sums feed the temporal step, which reads spatial_
    // and writes the motion map that the chroma step needs.
    RefPDDetector(pullDown_, Y(2), Y(4), t);
    RefDirectionalDeinterlaceY(build, outLuma, &spatial_, Y(2), words, t);
    RefTemporalDeinterlaceY(build, outLuma, spatial_, &motion_[t], diff_[past][t], &diff_[1 - past][t], pullDown_,
                            Y(2), Y(1), Y(0), Y(3), Y(4), words, t | (pullDownType << 1));
    RefDirectionalDeinterlaceUV(outChroma, motion_[t], UV(1), UV(0), UV(2), words, words, t, chromaRows);
    ++passes_;
    return true;
}

}  // namespace neb_test
