// The mosquito-noise reference: each kernel's per-sample rules as plain loops over the picture.
#include "mn_reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>

namespace neb_test {
namespace {

// With lo above hi the result is hi, since the upper bound is applied last.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

// Rounds towards minus infinity for positive b, where plain division rounds towards zero: -1 over
// 4 gives -((1 + 3) / 4) = -1 and not 0, and -4 gives -1 as well.
int32_t FloorDiv(int32_t a, int32_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// For a not negative and b positive: 20 to a multiple of 16 is 35 / 16 * 16 = 32, and 32 stays 32.
int32_t RoundUp(int32_t a, int32_t b) { return (a + b - 1) / b * b; }

// Never shrinks the map and keeps what it holds, so bytes between the end of a picture row and the
// pitch keep their earlier values; new bytes are 0.
void Grow(std::vector<uint8_t>* map, size_t bytes) {
    if (map->size() < bytes) map->resize(bytes, 0);
}

// The luma plane as the row kernels see it: samples outside the row repeat its first or last
// sample, rows outside the picture repeat the first or last row.
struct Luma {
    const uint8_t* data;
    int32_t pitch;
    // Four samples make a word, so the last sample of a row is 4 * width - 1. The pitch, by
    // contrast, is in bytes here.
    int32_t width;  // words
    int32_t height;
    int32_t At(int32_t p, int32_t y) const {
        return data[static_cast<size_t>(Clamp(y, 0, height - 1)) * pitch + Clamp(p, 0, 4 * width - 1)];
    }
};

// A byte map with `pitch` words a row.
struct ByteMap {
    // Held by reference: the vector must outlive the map and must not be replaced while it is in
    // use. At checks no bounds, so callers clamp first.
    const std::vector<uint8_t>& bytes;
    int32_t pitch;
    uint8_t At(int32_t sample, int32_t row) const {
        return bytes[static_cast<size_t>(row) * pitch * 4 + static_cast<size_t>(sample)];
    }
};

// A sample of a map whose word index is clamped to 0 ... width - 1 and row to 0 ... height - 1,
// the byte inside the word kept.
uint8_t WordClamped(const ByteMap& map, int32_t p, int32_t y, int32_t width, int32_t height) {
    // With width 4, p = -3 lies in word -1, which becomes word 0, and keeps byte 1, giving sample
    // 1; p = 17 becomes word 3, byte 1, sample 13. Clamping the sample itself would give 0 and 15,
    // so this differs from Luma::At beyond the edges.
    const int32_t word = Clamp(FloorDiv(p, 4), 0, width - 1);
    return map.At(4 * word + (p - 4 * FloorDiv(p, 4)), Clamp(y, 0, height - 1));
}

uint8_t RoundByte(float value) {
    // Clamping comes before the half is added, so 255 becomes floor(255.5) = 255 and the cast
    // cannot leave the byte range. Halves round up: 12.5 gives 13.
    return static_cast<uint8_t>(std::floor(std::min(std::max(value, 0.0f), 255.0f) + 0.5f));
}

// The range weight of a neighbour of value q around a centre c.
float RangeWeight(const float* lut, float g, float q, float c) {
    // The scaled distance is truncated to a table index. The comparison with 31 precedes the cast
    // because g can reach thousands for a gain of 0, and larger distances share the last entry,
    // which RefMNLut makes about 0.
    const float d = std::fabs(g * q - g * c);
    return lut[d >= 31.0f ? 31 : static_cast<int32_t>(d)];
}

// A grid of samples with `pad` columns and rows beyond each side, so that window loops need no
// bounds: `fill(s, y)` gives the sample at any position, border rules included.
struct Padded {
    Padded(int32_t w, int32_t h, int32_t padX, int32_t padY, const std::function<int32_t(int32_t, int32_t)>& fill)
        : width(w), height(h), px(padX), py(padY), stride(w + 2 * padX),
          v(static_cast<size_t>(stride) * (h + 2 * padY)) {
        // Evaluates the border rule once for each position, padding included, so that the window
        // loops later read plain memory.
        for (int32_t y = -py; y < h + py; ++y)
            for (int32_t s = -px; s < w + px; ++s) v[Index(s, y)] = fill(s, y);
    }
    // Valid for s from -px to width + px - 1 and y from -py to height + py - 1; the shift by the
    // padding makes the index non-negative.
    size_t Index(int32_t s, int32_t y) const { return static_cast<size_t>(y + py) * stride + static_cast<size_t>(s + px); }
    int32_t At(int32_t s, int32_t y) const { return v[Index(s, y)]; }
    // The order of declaration matters: v is sized from stride, so stride must be initialised
    // before it.
    int32_t width, height, px, py, stride;
    std::vector<int32_t> v;
};

}  // namespace

// Takes the difference of maximum and minimum over a 4 x 4 window around each pixel, stores it as
// the edge map, then condenses it into a flag map of half the width and height. The window is
// split into a row pass and a column pass. Width and the two map pitches are in words, lumaPitch
// in bytes.
void RefMNPixelClassify(const uint8_t* luma, int32_t lumaPitch, int32_t flatThresh, int32_t /*detailThresh*/,
                        int32_t midDetailThresh, int32_t width, int32_t height, int32_t edgePitch, int32_t flagPitch,
                        std::vector<uint8_t>* edgeMap, std::vector<uint8_t>* flagMap) {
    const Luma in{luma, lumaPitch, width, height};
    const int32_t samples = 4 * width;
    // Range of every pixel of rows 0 ... height (one row beyond for the flags of odd heights) and
    // of the word beyond the last: the 4x4 window is columns p - 2 ... p + 1, rows y - 2 ... y + 1.
    const int32_t rows = height + 1, columns = samples + 4;
    // The column pass reads rows -2 to height + 1, which is rows + 3 lines; row r is stored at r +
    // 2.
    std::vector<int32_t> rowMin(static_cast<size_t>(columns) * (rows + 3)), rowMax(rowMin.size());
    for (int32_t r = -2; r < rows + 1; ++r)
        for (int32_t p = 0; p < columns; ++p) {
            // The starting values are the opposite ends of the byte range, so the first sample
            // replaces both.
            int32_t lo = 255, hi = 0;
            for (int32_t q = p - 2; q <= p + 1; ++q) {
                lo = std::min(lo, in.At(q, r));
                hi = std::max(hi, in.At(q, r));
            }
            rowMin[static_cast<size_t>(r + 2) * columns + p] = lo;
            rowMax[static_cast<size_t>(r + 2) * columns + p] = hi;
        }
    std::vector<int32_t> ranges(static_cast<size_t>(columns) * rows);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t p = 0; p < columns; ++p) {
            int32_t lo = 255, hi = 0;
            // Combining the four row minima and maxima gives the extremes of all 16 pixels.
            for (int32_t r = y - 2; r <= y + 1; ++r) {
                lo = std::min(lo, rowMin[static_cast<size_t>(r + 2) * columns + p]);
                hi = std::max(hi, rowMax[static_cast<size_t>(r + 2) * columns + p]);
            }
            ranges[static_cast<size_t>(y) * columns + p] = hi - lo;
        }
    auto range = [&](int32_t p, int32_t y) { return ranges[static_cast<size_t>(y) * columns + p]; };
    // The flags of pixel pair `pair` (0: pixels 0 and 1, 1: pixels 2 and 3) of word x, row y.
    auto pairFlags = [&](int32_t x, int32_t y, int32_t pair) {
        const int32_t a = range(4 * x + 2 * pair, y), b = range(4 * x + 2 * pair + 1, y);
        int32_t flags = 0;
        // The two bits are independent: ranges 3 and 50 with thresholds 4 and 45 give 0x11, since
        // the smaller is tested for flatness and the larger for detail. Both comparisons are
        // strict.
        if (std::min(a, b) < flatThresh) flags |= 0x01;
        if (std::max(a, b) > midDetailThresh) flags |= 0x10;
        return flags;
    };
    Grow(edgeMap, static_cast<size_t>(edgePitch) * 4 * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t p = 0; p < samples; ++p)
            (*edgeMap)[static_cast<size_t>(y) * edgePitch * 4 + p] = static_cast<uint8_t>(range(p, y));
    // One flag byte covers two pixels by two rows, so an odd height needs a last flag row of its
    // own.
    Grow(flagMap, static_cast<size_t>(flagPitch) * 4 * ((height + 1) / 2));
    for (int32_t y = 0; y < height; y += 2)
        for (int32_t x = 0; x < width; x += 2) {
            uint8_t* word = flagMap->data() + static_cast<size_t>(y / 2) * flagPitch * 4 + static_cast<size_t>(x / 2) * 4;
            for (int32_t j = 0; j < 4; ++j) {
                // Bytes 0 and 1 describe word x, bytes 2 and 3 word x + 1. With width 5 and x = 4
                // the latter is word 5, columns 20 to 23, which is why the ranges extend one word
                // beyond the picture.
                const int32_t wx = x + j / 2, pair = j % 2;
                // A flag set in either row holds for the whole 2 x 2 cell. For the last row of an
                // odd height, y + 1 is the extra range row.
                word[j] = static_cast<uint8_t>(pairFlags(wx, y, pair) | pairFlags(wx, y + 1, pair));
            }
        }
}

// Width is in words, two to a block. A 1920 x 1080 picture has 480 words, so 240 x 135 blocks;
// these round up to 256 x 136 and give 4 x 34 = 136 groups of 64 x 4.
int32_t RefMNBlockClassifyGroups(int32_t width, int32_t height) {
    // One item per block; the holder's global size counts blocks of the byte width.
    const int32_t blockColumns = (width + 1) / 2, blockRows = (height + 7) / 8;
    return (RoundUp(blockColumns, 64) / 64) * (RoundUp(blockRows, 4) / 4);
}

// Two falling ramps, one for texture against mosquito blocks and one for the percentage of edge
// blocks, each held to 0.3 ... 1; the smaller wins. A ramp is 1 up to threshold - dev and about
// 0.5 at the threshold.
float RefMNFrameStrength(int32_t mosquito, int32_t edge, int32_t texture, int32_t width, int32_t height,
                         const MnRefBlockParams& params) {
    const float blocks = static_cast<float>(((width + 1) / 2) * ((height + 7) / 8));
    // The 0.001 avoids a division by zero: without mosquito blocks, a single texture block already
    // gives a ratio of 1000.
    const float ratio = static_cast<float>(texture) / (1.8f * static_cast<float>(mosquito) + 0.001f);
    const float textureStrength =
        std::min(std::max(1.0f - (ratio - (params.mosquitoToTextureThreshold - params.mosquitoToTextureDev)) /
                                     (2.0f * params.mosquitoToTextureDev + 0.001f),
                          0.3f),
                 1.0f);
    // The share is taken of the blocks of the whole picture, not just of the classified ones.
    const float percent = 100.0f * static_cast<float>(edge) / blocks;
    const float edgeStrength =
        std::min(std::max(1.0f - (percent - (params.edgedBlocksCountThreshold - params.edgedBlocksCountDev)) /
                                     (2.0f * params.edgedBlocksCountDev + 0.001f),
                          0.3f),
                 1.0f);
    return std::min(textureStrength, edgeStrength);
}

// Classifies 8 x 8 blocks by how many edge values are high, low or between, and stores each
// block's maximum for RefMNMaximum. The counts are added to the state, and the frame strength is
// derived from them only if no groups were finished before. RefMNMaximum clears the counters, so
// it has to run between two frames.
void RefMNBlockClassify(const std::vector<uint8_t>& edgeMap, int32_t width, int32_t height, int32_t edgePitch,
                        int32_t blockPitch, const MnRefBlockParams& params, std::vector<float>* blockMap,
                        MnRefState* state) {
    const ByteMap edges{edgeMap, edgePitch};
    const int32_t blockColumns = (width + 1) / 2, blockRows = (height + 7) / 8;
    // The map counts floats, not bytes, and blockPitch is in blocks; it must be at least
    // blockColumns or rows would overlap.
    if (blockMap->size() < static_cast<size_t>(blockPitch) * blockRows)
        blockMap->resize(static_cast<size_t>(blockPitch) * blockRows, 0.0f);
    int32_t mosquito = 0, edge = 0, texture = 0;
    for (int32_t j = 0; j < blockRows; ++j)
        for (int32_t i = 0; i < blockColumns; ++i) {
            int32_t detail = 0, flat = 0, maximum = 0;
            for (int32_t r = 8 * j; r < 8 * j + 8; ++r)
                for (int32_t q = 8 * i; q < 8 * i + 8; ++q) {
                    // Blocks that overhang the picture repeat the last word or row, so each still
                    // counts 64 samples, as the subtraction below relies on.
                    const int32_t v = WordClamped(edges, q, r, width, height);
                    const float fv = static_cast<float>(v);
                    detail += fv > params.detailThresh;
                    flat += fv < params.flatThresh;
                    maximum = std::max(maximum, v);
                }
            (*blockMap)[static_cast<size_t>(j) * blockPitch + i] = static_cast<float>(maximum);
            // A value equal to either threshold counts as neither detail nor flat and so lands
            // here. This holds as a remainder while flatThresh is not above detailThresh;
            // otherwise a sample could be subtracted twice.
            const int32_t mid = 64 - detail - flat;
            const bool isEdge = detail > params.edgeCountThreshold;
            const bool isTexture = mid > params.textureCountThreshold;
            // The three classes exclude each other, and a block with neither property is counted
            // in none.
            mosquito += isEdge && isTexture;
            edge += isEdge && !isTexture;
            texture += isTexture && !isEdge;
        }
    state->mosquitoBlocks += mosquito;
    state->edgeBlocks += edge;
    state->textureBlocks += texture;
    // Read before the addition: a second call without RefMNMaximum between them still adds its
    // counts, but leaves the ring and the strength alone.
    const int32_t before = state->finishedGroups;
    state->finishedGroups += RefMNBlockClassifyGroups(width, height);
    if (before != 0) return;
    const float s = RefMNFrameStrength(state->mosquitoBlocks, state->edgeBlocks, state->textureBlocks, width, height,
                                       params);
    // The strength is the mean of the last four frame values, so one frame moves it by a quarter
    // of its change: 0.6 beside three slots of 1 gives 0.9.
    state->ring[state->ringIndex] = s;
    state->ringIndex = (state->ringIndex + 1) % 4;
    state->strength = (state->ring[0] + state->ring[1] + state->ring[2] + state->ring[3]) / 4.0f;
}

// Divides the plane around (0, 0) into eight sectors, numbered clockwise with y pointing down. The
// mixed strict and inclusive bounds give each diagonal and axis to one sector, so each offset but
// (0, 0) has just one. Sector (i + 4) % 8 is the opposite: (1, -1) is in 0 and (-1, 1) in 4.
int32_t RefMNSector(int32_t dx, int32_t dy) {
    if (dy <= -1 && 1 <= dx && dx <= -dy) return 0;
    if (dy <= 0 && dx >= 1 && dx > -dy) return 1;
    if (dy >= 1 && dx >= dy) return 2;
    if (dy >= 1 && 0 <= dx && dx < dy) return 3;
    if (dy >= 1 && -dy <= dx && dx <= -1) return 4;
    if (dy >= 0 && dx <= -1 && -dx > dy) return 5;
    if (dy <= -1 && dx <= dy) return 6;
    if (dy <= -1 && dy < dx && dx <= 0) return 7;
    return -1;
}

// Gives each sample of the flag map a class 0 ... 3: high where detail lies on one side and flat
// ground on the other. A 15 x 15 window supplies the flat counts (28 samples a sector) and its
// inner 9 x 9 part the detail counts (10 a sector).
void RefMNSectorClassify(const std::vector<uint8_t>& flagMap, int32_t width, int32_t height, int32_t pitch,
                         int32_t shift, int32_t outPitch, int32_t thresholdDetail, int32_t thresholdFlat0,
                         int32_t thresholdFlat1, int32_t thresholdFlat2, std::vector<uint8_t>* mosqMap) {
    const ByteMap flags{flagMap, pitch};
    // Here the sample itself is clamped, repeating the edge sample, and not the word as in
    // WordClamped. The padding of 7 is the reach of the window.
    const Padded grid(4 * width, height, 7, 7, [&](int32_t s, int32_t y) {
        return flags.At(Clamp(s, 0, 4 * width - 1), Clamp(y, 0, height - 1));
    });
    // Offsets of each sector's samples in the grid, and of those inside the inner 9 x 9 square.
    std::vector<std::ptrdiff_t> all[8], inner[8];
    for (int32_t dy = -7; dy <= 7; ++dy)
        for (int32_t dx = -7; dx <= 7; ++dx) {
            const int32_t i = RefMNSector(dx, dy);
            if (i < 0) continue;
            // A pointer distance that holds for this grid's stride alone; added to a centre it
            // reaches the neighbour without a new index computation.
            const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(dy) * grid.stride + dx;
            all[i].push_back(offset);
            if (std::abs(dx) <= 4 && std::abs(dy) <= 4) inner[i].push_back(offset);
        }
    Grow(mosqMap, static_cast<size_t>(outPitch) * 4 * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Words are stored `shift` places to the left, and those that would leave the output
            // row are skipped, so output words with no source keep their earlier contents.
            if (x - shift < 0 || x - shift >= width) continue;
            for (int32_t j = 0; j < 4; ++j) {
                const int32_t* centre = grid.v.data() + grid.Index(4 * x + j, y);
                int32_t flats[8] = {}, details[8] = {};
                for (int32_t i = 0; i < 8; ++i) {
                    // Bit 0x01 is the flat flag and 0x10 the detail flag that RefMNPixelClassify
                    // sets.
                    for (const std::ptrdiff_t o : all[i]) flats[i] += centre[o] & 0x01;
                    for (const std::ptrdiff_t o : inner[i]) details[i] += (centre[o] >> 4) & 0x01;
                }
                const int32_t centreDetail = (*centre >> 4) & 0x01;
                int32_t cls = 0;
                for (int32_t i = 0; i < 8; ++i) {
                    // Detail is sought opposite to sector i, with the centre as one more sample.
                    // With a threshold of 1, two flagged samples are needed, one of which may be
                    // the centre.
                    if (details[(i + 4) % 8] + centreDetail <= thresholdDetail) continue;
                    // Sector i and its two neighbours are summed, at most 3 x 28 = 84. Adding 7
                    // stands for subtracting 1 without a negative remainder.
                    const int32_t f = flats[(i + 7) % 8] + flats[i] + flats[(i + 1) % 8];
                    // The class is the number of thresholds exceeded: f = 40 against 7, 35 and 78
                    // gives 2. The strongest direction decides.
                    cls = std::max(cls, (f > thresholdFlat0) + (f > thresholdFlat1) + (f > thresholdFlat2));
                }
                (*mosqMap)[static_cast<size_t>(y) * outPitch * 4 + static_cast<size_t>(x - shift) * 4 + j] =
                    static_cast<uint8_t>(cls);
            }
        }
}

// Packs the class into the top two bits and a gain of 0 ... 63 into the low six, as the remove
// passes unpack them. For cur = 0, m = 100, strength 1 inside a block, sig is 0.111, so raw is
// floor(0.7348 x 58.1) = 42; with class 2 the byte is 128 + 42 = 170.
uint8_t RefMNGainByte(int32_t cur, int32_t big, int32_t small, float blockMax, int32_t mosquitoClass,
                      bool blockBorder, int32_t height, int32_t thresholdHighDetail, float strength) {
    // The weight of the large window grows with the picture height: 0.55 up to 480 rows, 1 at
    // 1080.
    const float c = 0.55f + 0.45f * static_cast<float>(std::max(height - 480, 0)) / 600.0f;
    // At the cap of 179.2 the factor 0.003348 m + 0.4 below is about 1, which keeps the gain
    // within six bits for strengths up to 1.
    const float m = std::min(std::max(std::max(c * static_cast<float>(big), 0.8f * static_cast<float>(small)), blockMax),
                             179.2f);
    const float t = blockBorder ? 0.9f : 0.5f;
    const float v = static_cast<float>(cur) / (m + 0.001f);
    // A soft step from near 0 to near 1 that passes 0.5 at v = t. The higher t on block borders
    // keeps the gain high there for larger values of cur.
    const float sig = ((v - t) / (std::fabs(v - t) + 1.0f / 7.0f) + 1.0f) / 2.0f;
    const float raw = std::floor((0.003348f * m + 0.4f) * strength * (44.1f * (1.0f - sig) + 18.9f));
    // A strength outside 0 ... 1 must not carry into the class bits.
    const int32_t gain = static_cast<int32_t>(std::min(std::max(raw, 0.0f), 63.0f));
    int32_t k = mosquitoClass;
    // The reductions apply in this order and never lower a class 1 to 0. Class 3 with cur above
    // the threshold drops to 2, and m = 50 then leaves it at 2, while m = 30 takes it to 1.
    if (k > 1 && cur > thresholdHighDetail) --k;
    if (k > 1 && m < 40.0f) k = 1;
    if (k > 2 && m < 65.0f) k = 2;
    return static_cast<uint8_t>(64 * k + gain);
}

// Combines the edge maxima around each sample with its block maximum, its class from the half-size
// map and the frame strength into the gain map. It needs the block map, the class map and the
// final state->strength beforehand.
void RefMNMaximum(const std::vector<uint8_t>& edgeMap, const std::vector<uint8_t>& mosqMap, int32_t width,
                  int32_t height, int32_t pitchEdges, int32_t pitchMosquitos, int32_t pitchGain,
                  int32_t thresholdHighDetail, const std::vector<float>& blockMap, int32_t blockPitch, bool field,
                  MnRefState* state, std::vector<uint8_t>* gainMap) {
    const ByteMap edges{edgeMap, pitchEdges};
    const ByteMap mosq{mosqMap, pitchMosquitos};
    const int32_t samples = 4 * width;
    // Half heights of the two windows: 15 and 9 rows for a frame, 9 and 5 for a field. The widths
    // stay 15 and 9.
    const int32_t bigRows = field ? 4 : 7, smallRows = field ? 2 : 4;
    const float strength = state->strength;
    // Maxima are separable: first along each row (columns p - 7 ... p + 7 and p - 4 ... p + 4,
    // word index clamped), then down the columns (rows clamped).
    const Padded grid(samples, height, 8, 0, [&](int32_t s, int32_t y) { return WordClamped(edges, s, y, width, height); });
    std::vector<int32_t> rowBig(static_cast<size_t>(samples) * height), rowSmall(rowBig.size());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t p = 0; p < samples; ++p) {
            int32_t big = 0, small = 0;
            for (int32_t d = -7; d <= 7; ++d) {
                const int32_t v = grid.At(p + d, y);
                big = std::max(big, v);
                if (std::abs(d) <= 4) small = std::max(small, v);
            }
            rowBig[static_cast<size_t>(y) * samples + p] = big;
            rowSmall[static_cast<size_t>(y) * samples + p] = small;
        }
    Grow(gainMap, static_cast<size_t>(pitchGain) * 4 * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t p = 0; p < samples; ++p) {
            int32_t big = 0, small = 0;
            for (int32_t d = -bigRows; d <= bigRows; ++d) {
                // Repeating the first or last row does not alter a maximum that already includes
                // it.
                const size_t at = static_cast<size_t>(Clamp(y + d, 0, height - 1)) * samples + p;
                big = std::max(big, rowBig[at]);
                if (std::abs(d) <= smallRows) small = std::max(small, rowSmall[at]);
            }
            const int32_t cur = edges.At(p, y);
            // Same layout as RefMNBlockClassify writes: 8 samples and 8 rows to an entry, pitch in
            // entries.
            const float blockMax = blockMap[static_cast<size_t>(y / 8) * blockPitch + p / 8];
            const bool border = p % 8 == 0 || p % 8 == 7 || y % 8 == 0 || y % 8 == 7;
            (*gainMap)[static_cast<size_t>(y) * pitchGain * 4 + p] = RefMNGainByte(
                cur, big, small, blockMax, mosq.At(p / 2, y / 2), border, height, thresholdHighDetail, strength);
        }
    // Clearing finishedGroups lets the next RefMNBlockClassify update the strength. The ring and
    // the strength are kept, as they carry over from frame to frame.
    state->mosquitoBlocks = state->edgeBlocks = state->textureBlocks = state->finishedGroups = 0;
}

namespace {

struct RemoveArgs {
    Luma in;
    const std::vector<uint8_t>& gainMap;
    // In words, like gainPitch, hence the factor 4 in Gain.
    int32_t mapOffset;
    int32_t gainPitch;
    // The gain byte of sample p of row y; samples beyond the picture take the nearest edge
    // pixel's.
    uint8_t Gain(int32_t p, int32_t y) const {
        // The separable pass asks for two samples beyond either edge. Rows are not clamped, so y
        // must lie in the picture.
        const int32_t q = Clamp(p, 0, 4 * in.width - 1);
        return gainMap[(static_cast<size_t>(mapOffset) + static_cast<size_t>(y) * gainPitch) * 4 +
                       static_cast<size_t>(q)];
    }
};

void Store(std::vector<uint8_t>* output, int32_t outputOffset, int32_t outputPitch, int32_t height, int32_t width,
           int32_t y, int32_t p, float value) {
    // The size ends with the last sample of the last row, without its pitch remainder. The first
    // call grows the output and later ones find it large enough.
    const size_t bytes = (static_cast<size_t>(outputOffset) + static_cast<size_t>(outputPitch) * (height - 1) + width) * 4;
    Grow(output, bytes);
    (*output)[(static_cast<size_t>(outputOffset) + static_cast<size_t>(y) * outputPitch) * 4 + static_cast<size_t>(p)] =
        RoundByte(value);
}

}  // namespace

// Averages each sample with its neighbours in one step, weighting them by closeness in value and
// by ring. The window is 5 x 5 for a frame and 5 x 3 for a field. The gain byte selects both the
// reach in value (low bits) and the three spatial weights (class).
void RefMNBilateralRemove(const uint8_t* luma, int32_t lumaPitch, const std::vector<uint8_t>& gainMap,
                          int32_t mapOffset, const float* lut, int32_t outputOffset, int32_t width, int32_t height,
                          int32_t gainPitch, int32_t outputPitch, float maxPower, int32_t spatialOffset, bool field,
                          std::vector<uint8_t>* output) {
    const RemoveArgs args{{luma, lumaPitch, width, height}, gainMap, mapOffset, gainPitch};
    const int32_t rows = field ? 1 : 2;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t p = 0; p < 4 * width; ++p) {
            const int32_t b = args.Gain(p, y);
            // A larger gain gives a smaller g and so more smoothing. With maxPower 1, gain 63
            // gives g of about 1 and neighbours up to 31 levels away count; gain 0 gives 6300, and
            // any difference falls on the last table entry.
            const float g = 63.0f / (maxPower * (static_cast<float>(b & 63) + 0.01f));
            const int32_t k = b >> 6;
            const float c = static_cast<float>(args.in.At(p, y));
            float n0 = 0.0f, k0 = 0.0f, n1 = 0.0f, k1 = 0.0f;
            for (int32_t dy = -rows; dy <= rows; ++dy)
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    if (dx == 0 && dy == 0) continue;
                    const float q = static_cast<float>(args.in.At(p + dx, y + dy));
                    const float w = RangeWeight(lut, g, q, c);
                    // The inner ring is the eight adjacent samples of a frame, but only the four
                    // direct neighbours in a field; the rest of the window is the outer ring.
                    const bool inner = field ? std::abs(dx) + std::abs(dy) == 1 : std::abs(dx) <= 1 && std::abs(dy) <= 1;
                    if (inner) {
                        n0 += w * q;
                        k0 += w;
                    } else {
                        n1 += w * q;
                        k1 += w;
                    }
                }
            const float* s = lut + spatialOffset + 3 * k;
            // Dividing by the weights actually used keeps flat areas unchanged. With the triple 1,
            // 0, 0 that RefMNLut gives class 0, the result is the centre itself.
            const float result = (s[0] * c + s[1] * n0 + s[2] * n1) / (s[0] + s[1] * k0 + s[2] * k1);
            Store(output, outputOffset, outputPitch, height, width, y, p, result);
        }
}

// Filters down the columns and then along the rows, with range weights in both. The vertical
// results stay floats, and rounding happens once, in Store. The gain and class of each position
// steer both of its passes.
void RefMNSeparateRemove(const uint8_t* luma, int32_t lumaPitch, const std::vector<uint8_t>& gainMap,
                         int32_t mapOffset, const float* lut, int32_t outputOffset, int32_t width, int32_t height,
                         int32_t gainPitch, int32_t outputPitch, float maxPower, int32_t spatialOffset, bool field,
                         std::vector<uint8_t>* output) {
    const RemoveArgs args{{luma, lumaPitch, width, height}, gainMap, mapOffset, gainPitch};
    const int32_t samples = 4 * width;
    struct Tap {
        float g, s1, s2;
    };
    auto tap = [&](int32_t p, int32_t y) {
        const int32_t b = args.Gain(p, y);
        const int32_t k = b >> 6;
        // The 0.01 is outside the product here, unlike in the bilateral filter: at gain 0 and
        // maxPower 2, g is 6300 here and 3150 there. The first value of the triple is not read, as
        // the centre's weight is fixed.
        return Tap{63.0f / (maxPower * static_cast<float>(b & 63) + 0.01f), lut[spatialOffset + 3 * k + 1],
                   lut[spatialOffset + 3 * k + 2]};
    };
    // The 5-tap (or, without the outer taps, 3-tap) pass around centre c.
    auto pass = [&](const Tap& t, float c, const float* u, bool outer) {
        const float w1m = RangeWeight(lut, t.g, u[1], c), w1p = RangeWeight(lut, t.g, u[3], c);
        float num = c + t.s1 * (w1m * u[1] + w1p * u[3]);
        // Slightly above 1, so even a pass without neighbours scales by 1 / 1.00001. Rounding
        // hides this: 255 after two passes is about 254.995 and is stored as 255.
        float den = 1.00001f + t.s1 * (w1m + w1p);
        if (outer) {
            const float w2m = RangeWeight(lut, t.g, u[0], c), w2p = RangeWeight(lut, t.g, u[4], c);
            num += t.s2 * (w2m * u[0] + w2p * u[4]);
            den += t.s2 * (w2m + w2p);
        }
        return num / den;
    };
    std::vector<float> v(static_cast<size_t>(samples) + 4);
    for (int32_t y = 0; y < height; ++y) {
        // Vertical results of the row, two samples beyond either edge included.
        for (int32_t p = -2; p < samples + 2; ++p) {
            float u[5];
            for (int32_t d = -2; d <= 2; ++d) u[d + 2] = static_cast<float>(args.in.At(p, y + d));
            // A field leaves out the two outer vertical taps. Positions beyond the edges take the
            // clamped luma and gain.
            v[static_cast<size_t>(p + 2)] = pass(tap(p, y), u[2], u, !field);
        }
        for (int32_t p = 0; p < samples; ++p) {
            // v starts at sample -2, so h[0] is sample p - 2 and h[2] is p itself.
            const float* h = &v[static_cast<size_t>(p)];
            Store(output, outputOffset, outputPitch, height, width, y, p, pass(tap(p, y), h[2], h, true));
        }
    }
}

// Adds to the bins without clearing them, which is up to the caller. Width is in bytes here, and a
// negative start counts as 0.
void RefMNHistogram(const uint8_t* luma, int32_t lumaPitch, int32_t width, int32_t height, int32_t startX,
                    int32_t startY, uint32_t* bins) {
    for (int32_t y = std::max(startY, 0); y < height; ++y)
        for (int32_t x = std::max(startX, 0); x < width; ++x) {
            ++bins[luma[static_cast<size_t>(y) * lumaPitch + x]];
            // Bins 0 and 1 receive these extra counts for each sample. RefMNHistogramDecision
            // looks at bins 16 and up, so they do not sway it.
            bins[0] += 2;
            ++bins[1];
        }
}

// Returns 1 for a histogram of several narrow spikes. With 600 in bins 20, 40 and 60 and nothing
// else, each spike opens at its bin and closes at the next, so three peaks of width 1 have mean 1.
// One peak or none gives 0.
int32_t RefMNHistogramDecision(const uint32_t* bins) {
    auto bin = [&](int32_t k) { return k >= 256 ? 0.0f : static_cast<float>(bins[k]); };
    float a = 0.0f;
    for (int32_t k = 17; k < 256; ++k) a = std::max(a, bin(k));
    bool inside = false;
    int32_t peaks = 0, start = 0, previousStart = 0;
    float width = 0.0f;
    // The step k = 256 reads as an empty bin and closes a peak still open at the end.
    for (int32_t k = 17; k <= 256; ++k) {
        // Counts are raised to 1 so that empty bins compare sensibly: after an empty bin, a peak
        // needs more than 6 samples.
        const float g = std::max(1.0f, bin(k)), h = std::max(1.0f, bin(k - 1));
        if (!inside) {
            // A peak opens where the count exceeds a sixth of the highest bin and six times the
            // bin before it.
            if (k < 256 && g > a / 6.0f && g / 6.0f > h) {
                previousStart = start;
                start = k;
                ++peaks;
                inside = true;
            }
        } else if (k == 256 || (start - previousStart > 7 && h > 6.0f * g)) {
            width += static_cast<float>(k - start);
            inside = false;
        }
    }
    if (peaks <= 1) return 0;
    const float mean = width / static_cast<float>(peaks);
    return mean >= 1.0f && mean <= 2.0f ? 1 : 0;
}

// Reads the block counters, so it must run after RefMNBlockClassify and before RefMNMaximum clears
// them. Its result is returned, not stored.
float RefMNHostStrength(const MnRefState& state, bool adaptiveFiltration, int32_t synthMode, float r) {
    float strength = adaptiveFiltration ? state.strength : 1.0f;
    if (synthMode == 0) return strength;
    // Without a classified block the edge share is undefined and nothing is damped.
    const int32_t classified = state.mosquitoBlocks + state.edgeBlocks + state.textureBlocks;
    if (classified <= 0) return strength;
    const float q = static_cast<float>(state.edgeBlocks) / static_cast<float>(classified);
    if (r >= 0.7f && q >= 0.49f) {
        // Maps the excess of both shares over their limits to 0 ... 100; r = 1 and q = 1 give 100.
        const float s = 100.0f * ((r - 0.7f) / 0.3f + (q - 0.49f) / 0.51f) / 2.0f;
        // This is the logarithm of s + 1 to base 100: s = 9 gives 0.5, and s = 100 slightly more
        // than 1, hence the clamp below. In mode 1 the damped value replaces the adaptive strength
        // instead of scaling it.
        const float k = std::log((s + 1.0f) * 100.0f) / std::log(100.0f) - 1.0f;
        if (synthMode == 1) strength = std::min(std::max(1.0f - k, 0.0f), 1.0f);
        if (synthMode == 2) strength = 0.0f;
    }
    return strength;
}

void RefMNDeriveParams(float gain, int32_t width, int32_t height, MnRefParams* params) {
    // Written as a negation so that a NaN is rejected too. Only two fields are then set; the
    // others keep the caller's values.
    if (!(gain > 0.0f && gain <= 1.0f)) {
        params->MNRCoeff = 0;
        params->filterOrder = 0;
        return;
    }
    // Between 0.8 and 1.8: the shorter side is held to 480 ... 1080, so smaller and larger
    // pictures use the end values.
    const float c = static_cast<float>(Clamp(std::min(width, height), 480, 1080)) / 600.0f;
    const MnRefParams a{20, 45, 4, 3, 0, 0,
                        {0.8f, 0.0f, 1.0f, 0.35f * c + 3.0f, 0.3f * c + 0.6f,
                         std::min(0.25f * c + 0.3f, 0.3f * c + 0.6f), 0.0f, 0.0f}};
    MnRefParams b{30, 45, 7, 5, 30, 0, {}};
    // The first two presets share their spatial weights, so these start to change only above gain
    // 0.5.
    std::copy(a.spatialWeights, a.spatialWeights + 8, b.spatialWeights);
    const MnRefParams cc{55, 30, 11 - static_cast<int32_t>(3.0f * c), 10, 66, 1,
                         {1.0f, 0.0f, 0.4f, 0.35f * c + 0.25f, 0.4f * c + 0.4f,
                          std::min(0.75f * c + 0.25f, 0.4f * c + 0.4f), 0.4f * c + 0.4f, std::min(c, 0.4f * c + 0.4f)}};
    // Gain 0.5 falls in the upper half with t = 0 and gives exactly b, so the two halves join
    // without a jump.
    const bool low = gain < 0.5f;
    const MnRefParams& from = low ? a : b;
    const MnRefParams& to = low ? b : cc;
    const float t = low ? 2.0f * gain : 2.0f * (gain - 0.5f);
    auto blend = [t](int32_t x, int32_t y) {
        // Rounds to the nearest integer for the non-negative values used here: from 20 to 30 at t
        // = 0.25 gives 22.5 + 0.5 = 23. A value going from 0 to 1 in the upper half switches at
        // gain 0.75.
        return static_cast<int32_t>(static_cast<float>(x) + static_cast<float>(y - x) * t + 0.5f);
    };
    params->highDetailThres = blend(from.highDetailThres, to.highDetailThres);
    params->midDetailThres = blend(from.midDetailThres, to.midDetailThres);
    params->absFlatnessThres = blend(from.absFlatnessThres, to.absFlatnessThres);
    params->MNRCoeff = blend(from.MNRCoeff, to.MNRCoeff);
    params->filterGain = blend(from.filterGain, to.filterGain);
    params->filterOrder = blend(from.filterOrder, to.filterOrder);
    for (int32_t i = 0; i < 8; ++i)
        params->spatialWeights[i] = (to.spatialWeights[i] - from.spatialWeights[i]) * t + from.spatialWeights[i];
}

// Builds the table that the remove passes share: range weights in entries 0 to 31, the spatial
// triples of the four classes from 32 for the first pass and from 48 for the second. The unused
// entries stay 0.
std::vector<float> RefMNLut(const MnRefParams& params) {
    std::vector<float> lut(64, 0.0f);
    const float g = static_cast<float>(params.MNRCoeff) / 100.0f;
    // At a coefficient of 0 or 1 the range weights stay 0, no neighbour counts, and both filters
    // return their input.
    if (g > 0.01f) {
        // The exponent is 31 / 255, the distance of the last entry. Subtracting this value and
        // dividing by the remainder makes entry 0 exactly 1 and entry 31 about 0.
        const float e31 = std::exp(-0.12156863f / g);
        for (int32_t b = 0; b < 32; ++b)
            lut[b] = (std::exp(-(static_cast<float>(b) / 255.0f) / g) - e31) / (1.0f - e31);
    }
    const float* s = params.spatialWeights;
    const float first[12] = {1, 0, 0, 1, s[0], s[1], 1, s[2], s[3], 1, s[4], s[5]};
    // In the second pass classes 0 to 2 have no neighbour weights, so only class 3 is filtered
    // again.
    const float second[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, s[6], s[7]};
    std::copy(first, first + 12, lut.begin() + 32);
    std::copy(second, second + 12, lut.begin() + 48);
    return lut;
}

// Counts the current frame but judges the previous one: two histograms alternate, and the result
// is the share of positive decisions in the four-slot ring. The first call has no earlier
// histogram and returns 0. Three positive slots give 0.75.
float MnRefAnalyzer::Analyze(const uint8_t* luma, int32_t pitch, int32_t width, int32_t height) {
    uint32_t* bins = m_bins[m_frameCount % 2];
    std::fill(bins, bins + 256, 0u);
    RefMNHistogram(luma, pitch, width, height, 0, 0, bins);
    float r = 0.0f;
    if (m_frameCount > 0) {
        // The other buffer, filled by the previous call; the current one is judged on the next
        // call.
        m_decisions[m_decisionIndex] = RefMNHistogramDecision(m_bins[1 - m_frameCount % 2]);
        r = static_cast<float>(m_decisions[0] + m_decisions[1] + m_decisions[2] + m_decisions[3]) / 4.0f;
        m_decisionIndex = (m_decisionIndex + 1) % 4;
    }
    ++m_frameCount;
    return r;
}

// Runs the whole chain on one frame: pixel, block and sector classes, strength, gain map, then one
// or two filter passes. The state links consecutive frames, so frames must be given in order with
// the same state.
MnRefFrame RefMNRunFrame(const uint8_t* luma, int32_t pitch, int32_t width, int32_t height, const MnRefParams& params,
                         const MnRefFrameSettings& settings, MnRefState* state) {
    MnRefFrame f;
    f.alignedPitch = RoundUp(pitch, 16);
    f.halfAlignedPitch = RoundUp(pitch / 2, 16);
    // Equals the block columns RefMNBlockClassify derives from words: width 20 gives 3 here, and
    // its 5 words give (5 + 1) / 2 = 3.
    f.blocksPerRow = (width + 7) / 8;
    const int32_t words = (width + 3) / 4;
    f.edgeMap.assign(static_cast<size_t>(f.alignedPitch) * height, 0);
    f.gainMap.assign(static_cast<size_t>(f.alignedPitch) * height, 0);
    // The extra row is needed for odd heights: with height 7 the flag map takes 4 rows, and the
    // gain pass reads class row 6 / 2 = 3, while height / 2 is 3.
    f.flagMap.assign(static_cast<size_t>(f.halfAlignedPitch) * (height / 2 + 1), 0);
    f.mosqMap.assign(static_cast<size_t>(f.halfAlignedPitch) * (height / 2 + 1), 0);
    f.blockMap.assign(static_cast<size_t>(f.blocksPerRow) * ((height + 7) / 8), 0.0f);

    RefMNPixelClassify(luma, pitch, params.absFlatnessThres, params.highDetailThres, params.midDetailThres, words,
                       height, f.alignedPitch / 4, f.halfAlignedPitch / 4, &f.edgeMap, &f.flagMap);
    RefMNBlockClassify(f.edgeMap, words, height, (f.alignedPitch + 3) / 4, f.blocksPerRow, MnRefBlockParams(),
                       &f.blockMap, state);
    RefMNSectorClassify(f.flagMap, (width / 2 + 3) / 4, height / 2, f.halfAlignedPitch / 4, 0, f.halfAlignedPitch / 4,
                        1, 7, 35, 78, &f.mosqMap);
    // Must come before RefMNMaximum, which uses the strength and clears the counters. The ring is
    // not touched, so the next frame's mean is free of this override.
    if (settings.synthMode != 0 || !settings.adaptiveFiltration)
        state->strength = RefMNHostStrength(*state, settings.adaptiveFiltration, settings.synthMode, settings.synthShare);
    f.strength = state->strength;
    RefMNMaximum(f.edgeMap, f.mosqMap, words, height, (f.alignedPitch + 3) / 4, (f.halfAlignedPitch + 3) / 4,
                 (f.alignedPitch + 3) / 4, params.highDetailThres, f.blockMap, f.blocksPerRow, settings.field, state,
                 &f.gainMap);

    const std::vector<float> lut = RefMNLut(params);
    float power = static_cast<float>(params.filterGain) / 100.0f + 1.0f;
    const int32_t gainPitch = f.alignedPitch / 4, outPitch = words;
    // Captures power by reference, so halving it later affects the second pass.
    auto pass = [&](const uint8_t* in, int32_t inPitch, bool separable, int32_t spatialOffset,
                    std::vector<uint8_t>* out) {
        if (separable)
            RefMNSeparateRemove(in, inPitch, f.gainMap, 0, lut.data(), 0, words, height, gainPitch, outPitch, power,
                                spatialOffset, settings.field, out);
        else
            RefMNBilateralRemove(in, inPitch, f.gainMap, 0, lut.data(), 0, words, height, gainPitch, outPitch, power,
                                 spatialOffset, settings.field, out);
    };
    // Type 2 is separable in both passes, type 0 bilateral in both, and type 1 bilateral first and
    // separable second.
    pass(luma, pitch, settings.filterType == 2, 32, &f.luma);
    if (params.filterOrder > 0) {
        // Half the power doubles g, so the second bilateral pass smooths less.
        if (settings.filterType == 0) power /= 2.0f;
        // The copy is needed because the pass reads neighbours while it writes f.luma; in place it
        // would mix filtered and unfiltered samples. Its rows are packed, so the input pitch is 4
        // * words bytes.
        const std::vector<uint8_t> first = f.luma;
        pass(first.data(), 4 * words, settings.filterType != 0, 48, &f.luma);
    }
    f.luma.resize(static_cast<size_t>(4 * words) * height);
    return f;
}

}  // namespace neb_test
