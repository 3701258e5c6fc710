// The banding-removal reference: each kernel's per-cell and per-pixel rules as plain loops.
#include "fc_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace neb_test {
namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// Rounds towards minus infinity for a positive b, where plain division would round towards zero:
// FloorDiv(-1, 4) is -((1 + 3) / 4) = -1, not 0.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The luma byte at column x of row y of a picture `width` pixels wide: a column right of the
// picture reads as its last pixel.
int32_t LumaAt(const FcPlane& luma, int32_t width, int32_t x, int32_t y) {
    // Only the right side is limited here; callers must pass an x of at least 0 and a row already
    // inside the picture.
    return luma.At(std::min(x, width - 1), y);
}

// The chroma byte at byte column b of row y of a picture `width` luma pixels wide: a U,V pair
// right of its (width + 1) / 2 pairs reads as the last pair.
int32_t ChromaAt(const FcPlane& chroma, int32_t width, int32_t b, int32_t y) {
    // For width 6 there are 3 pairs, so byte 7, the second byte of pair 3, reads byte 2 * 2 + 1 =
    // 5 and stays in its own component.
    const int32_t pairs = (width + 1) / 2;
    return chroma.At(b / 2 < pairs ? b : 2 * (pairs - 1) + b % 2, y);
}

// The circular histogram measure of a window of 16 samples whose smallest is `mn`: counts of
// the levels mn ... mn + 7 in eight bins, the sum of squared steps between neighbouring bins
// (the last bin next to the first), over 512.
float Measure(const int32_t* v, int32_t mn) {
    int32_t bins[8] = {};
    // The smallest level lands in bin 1. A flat window puts all 16 samples there, giving steps of
    // 16 up and 16 down, 512 in total and a measure of 1. An even split over two adjacent levels
    // gives 64 + 0 + 64 = 128, or 0.25.
    for (int32_t i = 0; i < 16; ++i) ++bins[(v[i] - mn + 1) & 7];
    int32_t sum = 0;
    for (int32_t c = 0; c < 8; ++c) {
        const int32_t d = bins[(c + 1) & 7] - bins[c];
        sum += d * d;
    }
    return static_cast<float>(sum) / 512.0f;
}

struct Window {
    int32_t mn = 0;
    int32_t mx = 0;
    int32_t sum = 0;
    float value = 0.0f;
};

// The four windows of one luma detection item: 16-pixel column x, block row r.
struct LumaItem {
    Window w[4];
};

// Measures four 4 x 4 windows, each starting 2 pixels right of and 2 rows below the 4-pixel grid.
// Items past the right or bottom end come back all zero; items left of or above the picture are
// measured on clamped texels and rows, which the neighbour lookups of RefFCDetectY rely on.
LumaItem DetectLumaItem(const FcPlane& luma, int32_t width, int32_t height, int32_t x, int32_t r, float cap) {
    LumaItem item;
    const int32_t y0 = 4 * r + 2;
    if (!(16 * x <= width - 4 && y0 <= height - 4)) return item;
    const int32_t lastTexel = (width + 15) / 16 - 1;
    for (int32_t k = 0; k < 4; ++k) {
        int32_t v[16];
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t y = Clamp(y0 + j, 0, height - 1);
            for (int32_t c = 0; c < 4; ++c) {
                const int32_t q = 2 + 4 * k + c;
                // Window 3 spans columns 14 to 17, so its last two samples come from columns 0 and
                // 1 of the next texel. Clamping moves the texel but keeps the column inside it: at
                // the last texel those two samples come from that texel's own start.
                const int32_t texel = Clamp(x + q / 16, 0, lastTexel);
                v[4 * j + c] = LumaAt(luma, width, 16 * texel + q % 16, y);
            }
        }
        Window& w = item.w[k];
        w.mn = *std::min_element(v, v + 16);
        w.mx = *std::max_element(v, v + 16);
        for (int32_t i = 0; i < 16; ++i) w.sum += v[i];
        const int32_t range = w.mx - w.mn;
        float ssd = std::min(Measure(v, w.mn), cap);
        // The order of these two tests matters: a flat window at level 10 is first set to infinity
        // and then to 1. The flat value also replaces the capped one, so 1 can appear even when
        // cap is 0.25.
        if (w.mx < 20 || w.mn > 245 || range > 6) ssd = std::numeric_limits<float>::infinity();
        if (range < 1) ssd = 1.0f;
        w.value = ssd;
    }
    return item;
}

int32_t Middle(int32_t a, int32_t b, int32_t c) { return std::min(std::max(a, b), std::max(b, c)); }

// The luma removal's rounded 4 x 4 block means; block columns clamp to the texels read, block
// rows to the whole blocks of the frame.
class LumaMeans {
public:
    // A frame of height 10 has two whole block rows; a lookup for row 2, which holds the last two
    // lines, returns the mean of row 1.
    LumaMeans(const FcPlane& luma, int32_t width, int32_t height, int32_t texels, int32_t lastBlockRow)
        : columns_(4 * texels), rows_(lastBlockRow + 1), means_(static_cast<size_t>(columns_) * rows_) {
        for (int32_t br = 0; br < rows_; ++br) {
            for (int32_t bc = 0; bc < columns_; ++bc) {
                int32_t sum = 0;
                for (int32_t j = 0; j < 4; ++j) {
                    const int32_t y = Clamp(4 * br + j, 0, height - 1);
                    for (int32_t i = 0; i < 4; ++i) sum += LumaAt(luma, width, 4 * bc + i, y);
                }
                // Adding 8 rounds to nearest with halves upwards: a sum of 1000 is 62.5 and
                // becomes 63.
                means_[static_cast<size_t>(br) * columns_ + bc] = (sum + 8) / 16;
            }
        }
    }
    int32_t operator()(int32_t bc, int32_t br) const {
        return means_[static_cast<size_t>(Clamp(br, 0, rows_ - 1)) * columns_ + Clamp(bc, 0, columns_ - 1)];
    }

private:
    // These two must stay declared before means_, because members are initialised in declaration
    // order and the size of means_ is computed from them.
    int32_t columns_, rows_;
    std::vector<int32_t> means_;
};

// The smoothed value of one pixel from the histogram of its neighbourhood, as the removals do.
float RangeMean(const int32_t* hist, int32_t base, int32_t v, int32_t slider) {
    const int32_t half = slider <= 20 ? 3 : (slider <= 75 ? 4 : 5);
    // Callers set base to the block minimum less 5, but not below 0. For a minimum under 5 the
    // difference v - base could fall below 5, so it is raised to 5; with the widest half of 5 the
    // first bin is then 0, not a negative index.
    const int32_t centre = std::max(v - base, 5);
    int32_t s0 = 0, s1 = 0;
    // Stopping at 18 keeps out bin 19, where the callers count rejected means. With v = 100 and
    // base = 93, a half of 3 averages bins 4 to 10, which are levels 97 to 103. If those bins are
    // empty, v itself is returned.
    for (int32_t b = centre - half; b <= std::min(centre + half, 18); ++b) {
        s0 += hist[b];
        s1 += b * hist[b];
    }
    return s0 != 0 ? static_cast<float>(base) + static_cast<float>(s1) / static_cast<float>(s0)
                   : static_cast<float>(v);
}

// Turns the map's special values into no smoothing: the negative marks of RefFCDetectY and the
// infinity of windows with too wide a range.
float Alpha(float cell) { return (cell >= 0.0f && !std::isinf(cell)) ? cell : 0.0f; }

// Slider 0 gives 0.01 here like slider 1; the removals switch themselves off for 0 separately,
// through their blend weight.
float Slider01(int32_t slider) { return static_cast<float>(Clamp(slider, 1, 100)) / 100.0f; }

// The cast truncates, so the added half makes this round to nearest, with exact halves going up;
// the minimum saturates at 255.
uint8_t Quantise(float value) { return static_cast<uint8_t>(std::min(value + 0.50005f, 255.0f)); }

}  // namespace

// One float cell covers four pixels and rows are padded to 256 bytes, or 64 cells. Width 1920
// needs 480 cells, which take 8 units and 2048 bytes.
int32_t FcRefMapPitch(int32_t width) { return 256 * (((width + 3) / 4 + 63) / 64); }

int32_t FcRefMapRows(int32_t height) { return (height + 3) / 4; }

// Scales with the picture area: 1280 x 720 gives 0.444, while 960 x 540 and smaller give 0.25.
float FcRefDetectionCap(int32_t width, int32_t height) {
    const float cap = static_cast<float>(width * height) / (1920.0f * 1080.0f);
    return std::min(std::max(cap, 0.25f), 1.0f);
}

// Writes one cell per window into a map the caller has already sized to fcPitch / 4 floats per
// row. Cells outside the two loop ranges keep whatever value the caller put there.
void RefFCDetectY(const FcPlane& luma, int32_t width, int32_t height, int32_t fcPitch, int32_t slider,
                  std::vector<float>* map) {
    const float cap = FcRefDetectionCap(width, height);
    const int32_t stride = fcPitch / 4;
    auto item = [&](int32_t x, int32_t r) { return DetectLumaItem(luma, width, height, x, r, cap); };
    for (int32_t r = 0; 4 * r + 2 < height; ++r) {
        const int32_t y0 = 4 * r + 2;
        for (int32_t x = 0; 16 * x <= width - 4; ++x) {
            const LumaItem c = item(x, r);
            LumaItem t, b, l, rr, tl, tr, bl, br;
            if (slider < 51) {
                // The neighbours lie 16 pixels away: one item sideways is 16 columns, and four
                // block rows are 16 lines. From slider 51 on they are neither computed nor used.
                t = item(x, r - 4), b = item(x, r + 4), l = item(x - 1, r), rr = item(x + 1, r);
                tl = item(x - 1, r - 4), tr = item(x + 1, r - 4), bl = item(x - 1, r + 4), br = item(x + 1, r + 4);
            }
            for (int32_t k = 0; k < 4; ++k) {
                float v = c.w[k].value;
                const int32_t wx = 16 * x + 2 + 4 * k;
                if (slider < 51) {
                    const int32_t C = c.w[k].sum, T = t.w[k].sum, B = b.w[k].sum, L = l.w[k].sum, R = rr.w[k].sum;
                    const int32_t TL = tl.w[k].sum, TR = tr.w[k].sum, BL = bl.w[k].sum, BR = br.w[k].sum;
                    // The score runs from 0 to 12: the outer four tests count 1 each and the four
                    // through the centre count 2 each. Nine equal sums pass every test and reach
                    // 12, so an even area is never marked below.
                    const int32_t score = (T == Middle(T, TL, TR)) + (B == Middle(B, BL, BR)) +
                                          (L == Middle(L, TL, BL)) + (R == Middle(R, TR, BR)) +
                                          2 * (C == Middle(C, L, R)) + 2 * (C == Middle(C, T, B)) +
                                          2 * (C == Middle(C, TL, BR)) + 2 * (C == Middle(C, TR, BL));
                    // Requiring v below 1 leaves out flat and infinite windows, so mx - mn is at
                    // least 1 and the division is defined. A range of 4 is marked as -0.25.
                    if (score < 4 && wx > 16 && wx < width - 20 && y0 > 16 && y0 < height - 20 && v < 1.0f) {
                        v = -1.0f / static_cast<float>(c.w[k].mx - c.w[k].mn);
                    }
                }
                // Comes last so that it overrides marks and infinities too. A window that ends
                // exactly on the last column is cleared as well: at width 22, wx = 18 covers
                // columns 18 to 21 and gives 18 + 4 >= 22.
                if (wx + 4 >= width || y0 + 4 >= height) v = 0.0f;
                (*map)[static_cast<size_t>(r) * stride + 4 * x + k] = v;
            }
        }
    }
}

// The chroma counterpart works on interleaved bytes: each 16-byte item yields four cells, where k
// / 2 selects the group of four pairs and k % 2 the component. It has no cap and no neighbour
// score.
void RefFCDetectUV(const FcPlane& chroma, int32_t width, int32_t height, int32_t fcPitch, std::vector<float>* map) {
    const int32_t stride = fcPitch / 4;
    const int32_t lastTexel = (width + 3) / 4 - 1;
    for (int32_t y = 0; 4 * y + 2 <= height - 2; ++y) {
        const int32_t y0 = 4 * y + 2;
        // Runs over the full pitch, so cells right of the picture are set to 0 in every row
        // visited.
        for (int32_t x = 0; x < stride / 4; ++x) {
            for (int32_t k = 0; k < 4; ++k) {
                float value = 0.0f;
                if (16 * x < width - 4 && y0 < height - 2) {
                    int32_t v[16];
                    for (int32_t j = 0; j < 4; ++j) {
                        const int32_t row = Clamp(y0 + j, 0, height - 1);
                        for (int32_t i = 0; i < 4; ++i) {
                            const int32_t byte = 16 * x + 4 + (k / 2) * 8 + (k % 2) + 2 * i;
                            // Clamping the texel while keeping byte % 4 preserves the component:
                            // at width 16 the last texel is 3, so byte 17 is read from byte 13,
                            // which is also odd.
                            const int32_t texel = Clamp(byte / 4, 0, lastTexel);
                            v[4 * j + i] = ChromaAt(chroma, width, 4 * texel + byte % 4, row);
                        }
                    }
                    const int32_t mn = *std::min_element(v, v + 16), mx = *std::max_element(v, v + 16);
                    value = Measure(v, mn);
                    // Chroma tolerates a range of 3 where luma tolerates 6. As there, the flat
                    // case is tested afterwards.
                    if (mx - mn > 3) value = std::numeric_limits<float>::infinity();
                    if (mx - mn < 1) value = 1.0f;
                    if (16 * x + 4 + 8 * k >= width || y0 + 2 >= height) value = 0.0f;
                }
                (*map)[static_cast<size_t>(y) * stride + 4 * x + k] = value;
            }
        }
    }
}

// Replaces each cell by the mean of 16. One infinite cell makes every mean it enters infinite,
// which Alpha later turns into 0. The output must be a different vector from the map, or later
// cells would read values already averaged.
void RefFCLowPass(const std::vector<float>& map, int32_t width, int32_t height, int32_t fcPitch,
                  std::vector<float>* out) {
    const int32_t stride = fcPitch / 4;
    const int32_t cellsW = (width + 3) / 4, cellsH = (height + 3) / 4, elements = (cellsW + 3) / 4;
    // Cells are fetched four at a time: a cell left or right of the row comes from the first or
    // last element, at its own position inside it.
    auto cell = [&](int32_t row, int32_t c) {
        const int32_t e = FloorDiv(c, 4);
        // Cell -1 belongs to element -1 at position 3, so it reads cell 3 and not cell 0. With two
        // elements, cell 8 reads cell 4.
        const int32_t index = Clamp(e, 0, elements - 1) * 4 + (c - 4 * e);
        return map[static_cast<size_t>(Clamp(row, 0, cellsH - 1)) * stride + index];
    };
    for (int32_t gy = 0; gy < cellsH; ++gy) {
        for (int32_t gx = 0; gx < elements; ++gx) {
            for (int32_t j = 0; j < 4; ++j) {
                float sum = 0.0f;
                // The window reaches further back than forward to make up for the 2-pixel offset
                // of the detection windows: in luma, cells c - 2 to c + 1 cover pixels 4c - 6 to
                // 4c + 9, six on each side of block c.
                for (int32_t dr = -2; dr <= 1; ++dr) {
                    for (int32_t dc = -2; dc <= 1; ++dc) sum += cell(gy + dr, 4 * gx + j + dc);
                }
                (*out)[static_cast<size_t>(gy) * stride + 4 * gx + j] = sum / 16.0f;
            }
        }
    }
}

// Works in two passes, because the border smoothing of a block needs finished first-pass values of
// the blocks after it. The map supplies each block's strength, the block means supply the smoothed
// level, and the dither table must hold 16 x 16 entries.
void RefFCRemoveY(const FcPlane& luma, const std::vector<float>& map, int32_t fcPitch, const float* dither,
                  int32_t width, int32_t height, int32_t slider, FcPlane* out) {
    const int32_t texels = (width + 15) / 16, blocksW = (width + 3) / 4, blocksH = (height + 3) / 4;
    const LumaMeans mean(luma, width, height, texels, std::max(height / 4 - 1, 0));
    const float s = Slider01(slider);
    // The alpha needed for a wider neighbourhood falls as the slider rises: at 100 the three
    // thresholds are 0.16, 0.48 and 0.64, at 50 they are 0.58, 0.79 and 0.92.
    const float e1 = 1.0f - 0.84f * s, e2 = 1.1f - 0.62f * s, e3 = 1.2f - 0.56f * s;
    auto pixel = [&](int32_t sx, int32_t y, int32_t j) {
        return LumaAt(luma, width, 4 * sx + 3 - j, Clamp(y, 0, height - 1));
    };
    // First pass: the blended values of every block, before the border smoothing, with each
    // block's weight; columns mirrored inside each word.
    std::vector<float> first(static_cast<size_t>(blocksW) * 4 * blocksH * 4);
    std::vector<float> weight(static_cast<size_t>(blocksW) * blocksH);
    auto at = [&](int32_t sx, int32_t y, int32_t j) -> float& {
        return first[static_cast<size_t>(y) * blocksW * 4 + 4 * sx + j];
    };
    for (int32_t by = 0; by < blocksH; ++by) {
        const int32_t sy = 4 * by;
        for (int32_t sx = 0; sx < blocksW; ++sx) {
            int32_t mn = 255, mx = 0;
            for (int32_t i = 0; i < 4; ++i) {
                for (int32_t j = 0; j < 4; ++j) {
                    mn = std::min(mn, pixel(sx, sy + i, j));
                    mx = std::max(mx, pixel(sx, sy + i, j));
                }
            }
            float alpha = Alpha(map[static_cast<size_t>(by) * (fcPitch / 4) + sx]);
            // A block spanning more than 6 levels counts as detail and gets weight 0, so its
            // pixels pass through both passes unchanged, whatever the map says.
            if (mx - mn > 6) alpha = 0.0f;
            // Gives 1 to 4 blocks in each direction, so 3 x 3 up to 9 x 9 block means take part.
            const int32_t reach = 1 + (alpha >= e1) + (alpha >= e2) + (alpha >= e3);
            // Leaves five levels below the block minimum: for mn = 100 the base is 95 and bins 0
            // to 18 stand for levels 95 to 113.
            const int32_t base = Clamp(mn - 5, 0, 239);
            int32_t hist[20] = {};
            for (int32_t dy = -4; dy <= 4; ++dy) {
                for (int32_t dx = -4; dx <= 4; ++dx) {
                    // Bin 19 collects means that are out of reach or outside the 19 levels;
                    // RangeMean never reads it.
                    int32_t bin = 19;
                    if (std::abs(dx) <= reach && std::abs(dy) <= reach) {
                        const int32_t d = mean(sx + dx, by + dy) - base;
                        if (d >= 0 && d <= 18) bin = d;
                    }
                    ++hist[bin];
                }
            }
            // Full strength is reached at alpha 0.5, and slider 0 disables the smoothing
            // altogether.
            const float a = slider != 0 ? std::min(2.0f * alpha, 1.0f) : 0.0f;
            // Kept because the second pass blends with the source again. With a = 0.5, source 100
            // and a smoothed value of 102, an inner pixel is 101 after the first pass and 100.5
            // after the second.
            weight[static_cast<size_t>(by) * blocksW + sx] = a;
            for (int32_t i = 0; i < 4; ++i) {
                for (int32_t j = 0; j < 4; ++j) {
                    const int32_t v = pixel(sx, sy + i, j);
                    const float fresh = RangeMean(hist, base, v, slider);
                    const float dith = dither[((sy + i) % 16) * 16 + (4 * sx + j) % 16];
                    at(sx, sy + i, j) =
                        a > 0.0f ? (fresh + dith) * a + static_cast<float>(v) * (1.0f - a) : static_cast<float>(v);
                }
            }
        }
    }
    // Second pass: borders towards the neighbours (inside a 64 x 16 tile their first-pass values,
    // at the tile's edge and the frame's last block row and column the neighbour's mean), blend,
    // quantise, write.
    for (int32_t by = 0; by < blocksH; ++by) {
        const int32_t sy = 4 * by, ly = by % 4;
        for (int32_t sx = 0; sx < blocksW; ++sx) {
            const int32_t lx = sx % 16;
            float val[4][4];
            // Works on a copy, so first stays untouched and the result does not depend on the
            // order in which blocks are visited.
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t j = 0; j < 4; ++j) val[i][j] = at(sx, sy + i, j);
            // Moves v halfway to n but by at most one level: 100 against 103 would be 101.5 and
            // becomes 101, while 100 against 101 becomes 100.5.
            auto smooth = [](float v, float n) { return std::min(std::max((v + n) / 2.0f, v - 1.0f), v + 1.0f); };
            for (int32_t j = 0; j < 4; ++j) {
                const float top = ly == 0 ? static_cast<float>(mean(sx, by - 1)) : at(sx, sy - 1, j);
                val[0][j] = smooth(val[0][j], top);
                const bool lastRow = ly == 3 || sy + 4 >= height;
                const float bottom = lastRow ? static_cast<float>(mean(sx, by + 1)) : at(sx, sy + 4, j);
                val[3][j] = smooth(val[3][j], bottom);
            }
            // Runs after the rows and on their results, so the four corner values are smoothed
            // twice.
            for (int32_t i = 0; i < 4; ++i) {
                const float left = lx == 0 ? static_cast<float>(mean(sx - 1, by)) : at(sx - 1, sy + i, 3);
                val[i][0] = smooth(val[i][0], left);
                const bool lastColumn = lx == 15 || sx + 1 >= blocksW;
                const float right = lastColumn ? static_cast<float>(mean(sx + 1, by)) : at(sx + 1, sy + i, 0);
                val[i][3] = smooth(val[i][3], right);
            }
            const float a = weight[static_cast<size_t>(by) * blocksW + sx];
            // Rows below the picture are skipped, but columns are written in whole words of four,
            // so each output row needs room for the width rounded up to a multiple of 4.
            for (int32_t i = 0; i < 4 && sy + i < height; ++i) {
                for (int32_t j = 0; j < 4; ++j) {
                    const int32_t v = pixel(sx, sy + i, j);
                    const float value = a > 0.0f ? val[i][j] * a + static_cast<float>(v) * (1.0f - a)
                                                 : static_cast<float>(v);
                    out->At(4 * sx + 3 - j, sy + i) = Quantise(value);
                }
            }
        }
    }
}

// Handles each component on its own in blocks of two texels, or four pairs, by four rows. Unlike
// the luma removal it blends once and has no border smoothing, so a single pass is enough.
void RefFCRemoveUV(const FcPlane& chroma, const std::vector<float>& map, int32_t fcPitch, const float* dither,
                   int32_t width, int32_t height, int32_t slider, FcPlane* out) {
    const int32_t texels = (width + 3) / 4, blocks = (texels + 1) / 2, lastBlockRow = std::max(height / 4 - 1, 0);
    auto sample = [&](int32_t texel, int32_t y, int32_t pair, int32_t c) {
        return ChromaAt(chroma, width, 4 * Clamp(texel, 0, texels - 1) + 2 * pair + c, Clamp(y, 0, height - 1));
    };
    auto mean = [&](int32_t b, int32_t br, int32_t c) {
        // Blocks beyond the frame repeat the nearest one, and a partial last block row takes the
        // mean of the last whole row above it.
        b = Clamp(b, 0, blocks - 1);
        br = Clamp(br, 0, lastBlockRow);
        int32_t sum = 0;
        for (int32_t j = 0; j < 4; ++j)
            for (int32_t q = 0; q < 4; ++q) sum += sample(2 * b + q / 2, 4 * br + j, q % 2, c);
        return (sum + 8) / 16;
    };
    const float e1 = 1.0f - 0.52f * Slider01(slider);
    for (int32_t sy = 0; sy < height; sy += 4) {
        for (int32_t sx = 0; sx < texels; sx += 2) {
            for (int32_t c = 0; c < 2; ++c) {
                int32_t v[4][4], mn = 255, mx = 0;
                for (int32_t i = 0; i < 4; ++i) {
                    for (int32_t q = 0; q < 4; ++q) {
                        v[i][q] = sample(sx + q / 2, sy + i, q % 2, c);
                        mn = std::min(mn, v[i][q]);
                        mx = std::max(mx, v[i][q]);
                    }
                }
                // Since sx is even, sx + c picks the first or second component's cell of this
                // block, the same cell order RefFCDetectUV writes.
                float alpha = Alpha(map[static_cast<size_t>(sy / 4) * (fcPitch / 4) + sx + c]);
                if (mx - mn > 6) alpha = 0.0f;
                // A single threshold, 0.48 at slider 100, chooses between 3 x 3 and 5 x 5 block
                // means.
                const int32_t reach = 1 + (alpha >= e1);
                const int32_t base = Clamp(mn - 5, 0, 239);
                int32_t hist[20] = {};
                for (int32_t dy = -2; dy <= 2; ++dy) {
                    for (int32_t dx = -2; dx <= 2; ++dx) {
                        int32_t bin = 19;
                        if (std::abs(dx) <= reach && std::abs(dy) <= reach) {
                            const int32_t d = mean(sx / 2 + dx, sy / 4 + dy, c) - base;
                            if (d >= 0 && d <= 18) bin = d;
                        }
                        ++hist[bin];
                    }
                }
                // The square root lifts weak cells: alpha 0.04 gives 0.4, and full strength is
                // reached at 0.25 instead of luma's 0.5.
                const float a = slider != 0 ? std::min(2.0f * std::sqrt(alpha), 1.0f) : 0.0f;
                for (int32_t i = 0; i < 4 && sy + i < height; ++i) {
                    // With an odd number of texels the last block has only one of its own; the
                    // second is a clamped repeat that enters the statistics but is not written.
                    for (int32_t q = 0; q < 4 && sx + q / 2 < texels; ++q) {
                        const float fresh = RangeMean(hist, base, v[i][q], slider);
                        const float dith = dither[((sy + i) % 16) * 16 + (2 * sx + q) % 16];
                        const float value = a > 0.0f ? (fresh + dith) * a + static_cast<float>(v[i][q]) * (1.0f - a)
                                                     : static_cast<float>(v[i][q]);
                        out->At(4 * (sx + q / 2) + 2 * (q % 2) + c, sy + i) = Quantise(value);
                    }
                }
            }
        }
    }
}

}  // namespace neb_test
