// The CPU reference of the motion-estimation kernels.
#include "me_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace neb_test {

namespace {

// A byte of a level read in units of `unit` bytes: 0 for any unit outside the plane.
int32_t Read(const MeRefPlane& plane, int32_t unit, int32_t x, int32_t y) {
    // A negative x must be refused before the division below, since -1 / 16 truncates to 0 and
    // would pass as the first unit.
    if (y < 0 || y >= plane.height || x < 0) return 0;
    // The last unit counts as a whole: with width 20 and unit 16 there are 2 units, so x from 20
    // to 31 reads the row's padding bytes instead of giving 0.
    const int32_t units = (plane.width + unit - 1) / unit;
    if (x / unit >= units) return 0;
    return plane.At(x, y);
}

// C's division toward zero, written out so that the intent is visible.
int32_t DivTowardZero(int32_t a, int32_t b) { return a / b; }

// Puts the SAD above dy and dx, which are six-bit two's complement fields, so that comparing codes
// compares SADs first. Equal SADs are decided by the dy field, then dx, both unsigned there, so
// negative displacements rank after positive ones.
uint32_t Code(uint32_t sad, int32_t dx, int32_t dy) {
    return sad * 4096u + (static_cast<uint32_t>(dy) & 63u) * 64u + (static_cast<uint32_t>(dx) & 63u);
}
int32_t CodeDx(uint32_t code) { return static_cast<int32_t>(code & 63u) - ((code & 32u) ? 64 : 0); }
int32_t CodeDy(uint32_t code) { return static_cast<int32_t>((code >> 6) & 63u) - ((code & (32u << 6)) ? 64 : 0); }

// The SAD field is all ones, 1048575, well above the 32 · 32 · 255 = 261120 that a block's byte
// differences can add up to, so a masked entry loses to those in a minimum.
const uint32_t kMasked = 4294963200u;

// A byte of the plane with its coordinates clamped into it.
int32_t Clamped(const MeRefPlane& plane, int32_t x, int32_t y) {
    return plane.At(std::min(std::max(x, 0), plane.width - 1), std::min(std::max(y, 0), plane.height - 1));
}

// The taps add up to 32, hence the division by 32 after one pass and by 1024 after two.
const int32_t kSixTaps[6] = {1, -5, 20, 20, -5, 1};

uint8_t Saturated(int32_t value) { return static_cast<uint8_t>(std::min(255, std::max(0, value))); }

// Floor of a / 2 for any sign.
int32_t HalfDown(int32_t a) { return (a - (a & 1)) / 2; }

}  // namespace

MeRefPlane::MeRefPlane(int32_t w, int32_t h) : width(w), height(h), pitch((w + 63) / 64 * 64) {
    bytes.assign(static_cast<size_t>(pitch) * h, 0);
}

uint32_t RefCandidateSAD(const MeRefPlane& next, const MeRefPlane& prev, int32_t x0, int32_t y0, int32_t px,
                         int32_t py, uint32_t sadMin) {
    uint32_t total = 0;
    for (int32_t j = 0; j < 32; ++j) {
        uint32_t row = 0;
        for (int32_t i = 0; i < 32; ++i)
            row += static_cast<uint32_t>(std::abs(Read(next, 16, x0 + i, y0 + j) - Read(prev, 4, px + i, py + j)));
        // The floor applies to each row and not to the total, so even a perfect match costs 32 ·
        // sadMin.
        total += std::max(row, sadMin);
    }
    return total;
}

void RefMotionSearch(const MeRefPlane& next, const MeRefPlane& prev, const std::vector<MeRefLocation>& locations,
                     int32_t blockCountX, int32_t blockCountY, int32_t widthSADMap, uint32_t sadMin,
                     std::vector<MeRefSADInfo>* records, std::vector<uint32_t>* sadMap) {
    const size_t blocks = static_cast<size_t>(blockCountX) * blockCountY;
    records->assign(blocks, MeRefSADInfo{});
    const int64_t mapRows = 32ll * (blockCountY + 1);
    const size_t mapSize = static_cast<size_t>(mapRows) * widthSADMap * 4;
    if (sadMap->size() < mapSize) sadMap->resize(mapSize, 0);

    for (size_t block = 0; block < blocks; ++block) {
        const MeRefLocation& at = locations[block];
        // Rounds x to a multiple of 16: 20 gives b = 1 and 24 gives b = 2. The division truncates,
        // so x = -20 gives 0 and not -1.
        const int32_t b = DivTowardZero(at.x + 8, 16);
        const int32_t x0 = 16 * b, y0 = at.y;
        // Rounds the window's left end, x0 - 16 + dx, to a multiple of 4. The 66 is 2 for rounding
        // plus 64, taken off again as 16 units, which keeps the dividend from going negative for
        // starts down to -66. With b = 1 and dx = 5, 71 / 4 - 16 = 1, so p0 = 4.
        const int32_t w0 = DivTowardZero(16 * b - 16 + at.dx + 66, 4) - 16;
        const int32_t p0 = 4 * w0, q0 = y0 - 16 + at.dy;

        uint32_t sad[32][32];
        for (int32_t r = 0; r < 32; ++r)
            for (int32_t c = 0; c < 32; ++c) sad[r][c] = RefCandidateSAD(next, prev, x0, y0, p0 + c, q0 + r, sadMin);

        // The map: row y0 + r, four entries per unit, unit 4b + c / 4.
        for (int32_t r = 0; r < 32; ++r) {
            const int64_t row = static_cast<int64_t>(y0) + r;
            for (int32_t unit = 0; unit < 8; ++unit) {
                // Blocks whose b differ by 1 start 4 units apart but cover 8 each, so where they
                // share rows the later block overwrites the earlier one's values.
                const int64_t column = 4ll * b + unit;
                if (row < 0 || row >= mapRows || column < 0 || column >= widthSADMap) continue;
                for (int32_t k = 0; k < 4; ++k)
                    (*sadMap)[static_cast<size_t>((row * widthSADMap + column) * 4 + k)] = sad[r][4 * unit + k];
            }
        }

        // The 16 x 16 map of the best of every 2 x 2 candidates.
        std::vector<uint32_t> codes(256);
        // Entry 17 is row 1, column 1 and covers r and c from 2 to 3. Displacements count half
        // pixels from the window's middle, -32 to 30, which fits the six-bit fields.
        for (int32_t l = 0; l < 256; ++l) {
            const int32_t row = l / 16, column = l % 16;
            uint32_t best = 0xffffffffu;
            for (int32_t r = 2 * row; r < 2 * row + 2; ++r)
                for (int32_t c = 2 * column; c < 2 * column + 2; ++c)
                    best = std::min(best, Code(sad[r][c], 2 * (c - 16), 2 * (r - 16)));
            codes[static_cast<size_t>(l)] = best;
        }
        // Taken before the masking below, whose value would otherwise become the maximum.
        const uint32_t maximum = *std::max_element(codes.begin(), codes.end());
        const uint32_t best = *std::min_element(codes.begin(), codes.end());
        const int32_t dxB = CodeDx(best), dyB = CodeDy(best);
        for (uint32_t& code : codes) {
            const int32_t ddx = CodeDx(code) - dxB, ddy = CodeDy(code) - dyB;
            // Drops the best entry and its neighbours closer than 8 half pixels, so that the
            // second best is a distinct match: offset (6, 4) gives 52 and is masked, (8, 0) gives
            // 64 and stays.
            if (ddx * ddx + ddy * ddy < 64) code = kMasked;
        }
        const uint32_t second = *std::min_element(codes.begin(), codes.end());

        MeRefSADInfo& out = (*records)[block];
        out.bestSAD = static_cast<int32_t>(best >> 12);
        out.nextBestSAD = static_cast<int32_t>(second >> 12);
        out.maxSAD = static_cast<int32_t>(maximum >> 12);
        // One of the outermost candidates won, so a better match may lie beyond the window.
        out.atLimit = (dxB == -32 || dxB == 30 || dyB == -32 || dyB == 30) ? 1 : 0;
        // Turns the window offset into a displacement from the block, in half pixels although
        // at.dx is in whole ones: p0 = 4, x0 = 16 and dxB = 0 give 8, that is 4 pixels.
        out.dx = dxB + 2 * (p0 + 16 - x0);
        out.dy = dyB + 2 * (q0 + 16 - y0);
        out.x = x0 + 16;
        out.y = y0 + 16;
    }
}

MeRefPlane RefScalingBicubic(const MeRefPlane& src, int32_t dstWidth, int32_t dstHeight, const float taps[4]) {
    MeRefPlane dst(dstWidth, dstHeight);
    for (int32_t y = 0; y < dstHeight; ++y) {
        // The position is floored and its fraction dropped, so every pixel uses the same four
        // taps; the 64-bit product avoids overflow.
        const int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y) * src.height / dstHeight);
        const int32_t rows[4] = {std::max(0, sy - 1), sy, std::min(src.height - 1, sy + 1),
                                 std::min(src.height - 1, sy + 2)};
        for (int32_t x = 0; x < dstWidth; ++x) {
            const int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x) * src.width / dstWidth);
            const int32_t columns[4] = {std::max(0, sx - 1), sx, std::min(src.width - 1, sx + 1),
                                        std::min(src.width - 1, sx + 2)};
            float sum = 0.0f;
            for (int32_t k = 0; k < 4; ++k) {
                float row = 0.0f;
                for (int32_t i = 0; i < 4; ++i) row += taps[i] * static_cast<float>(src.At(columns[i], rows[k]));
                sum += taps[k] * row;
            }
            dst.At(x, y) = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, sum + 0.5f)));
        }
    }
    return dst;
}

MeRefPlane RefScalingBinomial(const MeRefPlane& src, int32_t dstWidth, int32_t dstHeight, int32_t step) {
    static const int32_t kTaps[3] = {1, 2, 1};
    MeRefPlane dst(dstWidth, dstHeight);
    for (int32_t y = 0; y < dstHeight; ++y)
        for (int32_t x = 0; x < dstWidth; ++x) {
            int32_t sum = 0;
            for (int32_t j = -1; j <= 1; ++j)
                for (int32_t i = -1; i <= 1; ++i)
                    sum += kTaps[i + 1] * kTaps[j + 1] * Clamped(src, step * x + i, step * y + j);
            dst.At(x, y) = static_cast<uint8_t>((sum + 8) / 16);
        }
    return dst;
}

void RefHalfPelPlanes(const MeRefPlane& src, MeRefPlane* h, MeRefPlane* v, MeRefPlane* d) {
    *h = MeRefPlane(src.width, src.height);
    *v = MeRefPlane(src.width, src.height);
    *d = MeRefPlane(src.width, src.height);
    // Returns the sum unrounded, so the diagonal plane is rounded only once, after both passes.
    auto across = [&](int32_t x, int32_t y) {
        int32_t sum = 0;
        for (int32_t t = 0; t < 6; ++t) sum += kSixTaps[t] * Clamped(src, x - 2 + t, y);
        return sum;
    };
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < src.width; ++x) {
            int32_t down = 0, diagonal = 0;
            for (int32_t t = 0; t < 6; ++t) {
                down += kSixTaps[t] * Clamped(src, x, y - 2 + t);
                diagonal += kSixTaps[t] * across(x, y - 2 + t);
            }
            // A negative sum saturates to 0 however its division rounds.
            h->At(x, y) = Saturated((across(x, y) + 16) / 32);
            v->At(x, y) = Saturated((down + 16) / 32);
            d->At(x, y) = Saturated((diagonal + 512) / 1024);
        }
}

int32_t RefHalfPelSample(const MeRefPlane& prev, const MeRefPlane& h, const MeRefPlane& v, const MeRefPlane& d,
                         int32_t u, int32_t vpos) {
    const MeRefPlane* planes[4] = {&prev, &h, &v, &d};
    // Odd u selects h, odd vpos selects v, and both odd select d. The halving must floor: u = -3
    // is the point between pixels -2 and -1, stored at -2, where truncation would give -1.
    return Clamped(*planes[(u & 1) + 2 * (vpos & 1)], HalfDown(u), HalfDown(vpos));
}

void RefMotionSearchHalfPel(const MeRefPlane& next, const MeRefPlane& prev, const MeRefPlane& h, const MeRefPlane& v,
                            const MeRefPlane& d, uint32_t sadMin, std::vector<MeRefSADInfo>* records) {
    for (MeRefSADInfo& record : *records) {
        const int32_t x0 = record.x - 16, y0 = record.y - 16;
        uint32_t bestSAD = 0xffffffffu;
        int32_t bestX = 0, bestY = 0;
        for (int32_t ey = -1; ey <= 1; ++ey)
            for (int32_t ex = -1; ex <= 1; ++ex) {
                // The centre needs no visit, as record.bestSAD already holds the whole-pixel
                // search's SAD for it.
                if (ex == 0 && ey == 0) continue;
                uint32_t sad = 0;
                for (int32_t j = 0; j < 32; ++j) {
                    uint32_t row = 0;
                    for (int32_t i = 0; i < 32; ++i) {
                        const int32_t u = 2 * (x0 + i) + record.dx + ex, w = 2 * (y0 + j) + record.dy + ey;
                        row += static_cast<uint32_t>(
                            std::abs(Clamped(next, x0 + i, y0 + j) - RefHalfPelSample(prev, h, v, d, u, w)));
                    }
                    sad += std::max(row, sadMin);
                }
                if (sad < bestSAD) bestSAD = sad, bestX = ex, bestY = ey;
            }
        // Only a strictly better SAD moves the record; nextBestSAD, maxSAD and atLimit keep the
        // values of the whole-pixel search.
        if (bestSAD < static_cast<uint32_t>(record.bestSAD)) {
            record.bestSAD = static_cast<int32_t>(bestSAD);
            record.dx += bestX;
            record.dy += bestY;
        }
    }
}

std::vector<double> RefBicubicTable(double scale) {
    const double pi = 3.14159265358979323846;
    auto sinc = [](double t) { return t == 0.0 ? 1.0 : std::sin(t) / t; };
    auto kernel = [&](int32_t i) {
        const double x = std::fabs(static_cast<double>(i)) / 128.0;
        if (scale >= 1.0) {
            const double a = -0.6;
            if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
            if (x < 2.0) return ((x - 5.0) * a * x + 8.0 * a) * x - 4.0 * a;
            return 0.0;
        }
        // Below scale 1 a sinc widened by the scale is windowed by a second sinc that falls to 0
        // at i = 256, two pixels out.
        return sinc(pi * scale * i / 128.0) * sinc(2.0 * pi * i / 512.0);
    };
    std::vector<double> table(512);
    for (int32_t p = 0; p < 128; ++p) {
        double w[4], sum = 0.0;
        for (int32_t t = 0; t < 4; ++t) {
            // The kernel at distance t - 1 - p / 128; offset 256 (two whole pixels) is never
            // taken and counts as 0.
            const int32_t offset = (t + 1) * 128 - p - 256;
            w[t] = offset >= 256 || offset <= -256 ? 0.0 : kernel(offset);
            sum += w[t];
        }
        // Dividing by the sum makes the weights of each phase add up to 1, so flat areas keep
        // their level.
        for (int32_t t = 0; t < 4; ++t) table[static_cast<size_t>(p * 4 + t)] = w[t] / sum;
    }
    return table;
}

}  // namespace neb_test
