// Version 2's frame motion: the peaks of the frame's vote map, one translation per peak, and the
// predicted search locations and camera model that nothing in the system asks for.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imagestabilization.h"

namespace neb {
namespace compute {

namespace {

// Turns the vote map and the motion records into one translation per vote peak, and fills lists of
// start positions and displacements for a block search. EstimateObjects finds the peaks, tags each
// record with its nearest one and fits every tagged set. The predictors take displacements from
// the records, or from the camera model that FitCameraModel leaves in m_cameraModel, so that fit
// has to run before PredictFromModel or PredictOnFixedGrid. FitCameraModel also clears the valid
// flag of the records it rejects, and those records are shared with the other methods.
struct PeakCandidate {
    int32_t ix, iy;
    bool found;
    bool isZero;
};

// The cells stand for vectors -48 to 47; anything beyond is counted in the edge cell.
const int32_t kVoteHistogramSize = 96;  // PredictFromVotes' histogram cells per axis; cell = vector + 48

// Takes 64-bit values so that callers can add an offset to an int32 before clamping without
// overflow. If lo exceeds hi, the result is hi.
int32_t ClampInt(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::min(std::max(v, lo), hi)); }

// Rounds a float to the nearest integer, values beyond the int32 range held at its ends and NaN
// taken as 0 (a conversion of either would be undefined).
int32_t RoundToInt(float v) {
    // NaN is the one value unequal to itself. It has to be caught here because std::max and
    // std::min would pass it through to the cast.
    if (!(v == v)) return 0;
    // 2147483520 is the largest float below 2^31; the int32 maximum itself would round up to 2^31
    // and overflow the cast. Halves go upward: 2.5 gives 3 and -2.5 gives -2.
    return static_cast<int32_t>(std::min(std::max(std::floor(v + 0.5f), -2147483648.0f), 2147483520.0f));
}

// Truncates toward zero, with the same care.
int32_t TruncateToInt(float v) {
    if (!(v == v)) return 0;
    return static_cast<int32_t>(std::min(std::max(std::trunc(v), -2147483648.0f), 2147483520.0f));
}

// The grid of a plan as the predictors walk it: one more column and row when the SAD map is
// larger than the block grid.
void GridOf(const MEPlan& plan, uint32_t* columns, uint32_t* rows) {
    *columns = plan.blockCountX;
    *rows = plan.blockCountY;
    // Both counts grow under this one condition. A 10 x 6 grid with a total of 77 becomes 11 x 7.
    // The product is taken in 64 bits so that it cannot wrap.
    if (uint64_t(plan.blockCountX) * plan.blockCountY != plan.blockCountTotal) ++*columns, ++*rows;
}

// Counts entries, not bytes, and also refuses a missing list or one without storage.
bool Fits(const PredictedLocationList* list, uint64_t entries) {
    return list && list->entries && entries <= list->capacity;
}

}  // namespace

// Picks up to K peaks one after another, strongest first, then labels the whole map so that each
// record finds its object with a single lookup. Objects from K upward are not written here.
void TalvorImageStabilizationFilterVer2::EstimateObjects(DriverDevice* device) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(m_records != nullptr, "(0 != m_pMotionVectors)")) return;
    const uint32_t K = std::min(std::max(numobjects, 1u), kImstObjects);
    const int64_t r = m_validPeakDistance;

    PeakCandidate peaks[kImstObjects] = {};
    for (uint32_t k = 0; k < K; ++k) {
        // Starting at 0 means a cell needs a positive vote to win. With no winner the peak stays
        // at (32, 32), the cell of the zero vector.
        float best = 0;
        int32_t cx = 32, cy = 32;
        for (int32_t ix = 0; ix < kImstVoteMapSize; ++ix) {
            for (int32_t iy = 0; iy < kImstVoteMapSize; ++iy) {
                const float vote = m_voteMap[ix][iy];
                // The cheap test comes before the neighbourhood scan. Being strict, it leaves
                // equal votes to the cell met first, the one with the lower ix and then the lower
                // iy.
                if (!(vote > best)) continue;
                bool isPeak = true;
                const int32_t x0 = ClampInt(ix - r, 0, kImstVoteMapSize - 1), x1 = ClampInt(ix + r, 0, kImstVoteMapSize - 1);
                const int32_t y0 = ClampInt(iy - r, 0, kImstVoteMapSize - 1), y1 = ClampInt(iy + r, 0, kImstVoteMapSize - 1);
                for (int32_t x = x0; x <= x1 && isPeak; ++x) {
                    for (int32_t y = y0; y <= y1 && isPeak; ++y) {
                        // An equal neighbour does not disqualify a cell, so a flat top still
                        // yields a peak.
                        if (m_voteMap[x][y] > vote) isPeak = false;
                        // A peak taken earlier blocks its whole neighbourhood, which keeps the
                        // same top from being picked twice.
                        for (uint32_t j = 0; j < k && isPeak; ++j) isPeak = !(peaks[j].ix == x && peaks[j].iy == y);
                    }
                }
                if (isPeak) best = vote, cx = ix, cy = iy;
            }
        }
        // A peak counts as zero motion only if it was really found at the centre, not when (32,
        // 32) is just the default.
        peaks[k] = PeakCandidate{cx, cy, best > 0, best > 0 && cx == 32 && cy == 32};
        ImstPrint(0, 0, "TalvorImageStabilizationFilterVer2:: GMV[%d] = (%d,%d) %f", int(k), cx, cy, double(best));
    }

    // Every cell's nearest found peak (the lowest index among equally near ones), 0 when none.
    static_assert(kImstObjects <= 8, "labels are bytes");
    uint8_t labels[kImstVoteMapSize][kImstVoteMapSize];
    const float reach = std::sqrt(8192.0f);
    for (int32_t ix = 0; ix < kImstVoteMapSize; ++ix) {
        for (int32_t iy = 0; iy < kImstVoteMapSize; ++iy) {
            uint8_t label = 0;
            float bestValue = 0;
            for (uint32_t k = 0; k < K; ++k) {
                if (!peaks[k].found) continue;
                const float dxk = float(peaks[k].ix - ix), dyk = float(peaks[k].iy - iy);
                // Distance is turned into a score that grows with nearness: a cell 3 and 4 steps
                // away from a peak scores about 90.5 - 5 = 85.5.
                const float value = reach - std::sqrt(dxk * dxk + dyk * dyk);
                if (value > 0 && value > bestValue) bestValue = value, label = static_cast<uint8_t>(k);
            }
            labels[ix][iy] = label;
        }
    }
    MotionVectorRecord* records = m_records.get();
    for (uint32_t i = 0; i < m_recordCount; ++i) {
        // The same offset of 32 as in the vote map. A dx of -40 would give cell -8 and is held at
        // 0, so far vectors take the label of the border cell.
        const int32_t cx = ClampInt(int64_t(records[i].dx) + 32, 0, kImstVoteMapSize - 1);
        const int32_t cy = ClampInt(int64_t(records[i].dy) + 32, 0, kImstVoteMapSize - 1);
        // Exactly one bit is set per record. When no peak was found, all labels are 0 and object 0
        // receives every record.
        records[i].objectMask = 1u << labels[cx][cy];
    }

    m_totalWeight = 0;
    for (uint32_t k = 0; k < K; ++k) {
        // Fresh sums for each object; the mask 1u << k matches the bit stored in objectMask above.
        MomentSums sums;
        AccumulateMoments(records, m_recordCount, 1u << k, &sums);
        m_totalWeight += sums.W;
        ImstPrint(0, 0, "TalvorImageStabilizationFilterVer2:: iteration=%d", 0);
        // Translation only: zoom and angle come out 0.
        const ObjectMotion& o = m_objects[k] = FitObject(1u << k, peaks[k].isZero, true, &sums);
        ImstPrint(0, 0, "TalvorImageStabilizationFilterVer2:: Fits %d (%f %f %f %f) %d %d %f %d", int(k), double(o.zoom), double(o.angle),
                  double(o.tx), double(o.ty), int(o.invalid), int(o.enoughData), double(o.weight), o.count);
    }
}

// Lists the blocks row by row with zero displacement, so an entry's id equals its index in the
// list.
void TalvorImageStabilizationFilterVer2::BuildBlockGrid(DriverDevice* device, const MEPlan* plan, bool exactGrid,
                                                        PredictedLocationList* list) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(plan && list, "pMEPlan")) return;
    uint32_t columns = plan->blockCountX, rows = plan->blockCountY;
    int32_t offsetX = plan->halfRangeOffset ? int32_t(plan->blockSizeX / 2) : 0;
    int32_t offsetY = plan->halfRangeOffset ? int32_t(plan->blockSizeY / 2) : 0;
    // The enlarged grid starts at the origin, so the half-block offset is dropped: 10 x 6 blocks
    // with a total of 77 give 11 x 7 positions from (0, 0). With exactGrid the plan's own counts
    // and offset stay.
    if (!exactGrid && uint64_t(columns) * rows != plan->blockCountTotal) {
        offsetX = offsetY = 0;
        ++columns, ++rows;
    }
    // Checked once the final counts are known and before the first write, so a list that is too
    // small is left untouched.
    if (!IMST_CHECK(Fits(list, uint64_t(columns) * rows), "list capacity")) return;
    int32_t id = 0;
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t column = 0; column < columns; ++column, ++id) {
            list->entries[id] = PredictedLocation{int32_t(column * plan->blockSizeX) + offsetX,
                                                  int32_t(row * plan->blockSizeY) + offsetY, 0, 0, 1, id};
        }
    }
    list->columns = columns;
    list->rows = rows;
}

namespace {

// Moves a block's position by a displacement held within half the search range.
PredictedLocation Moved(const MEPlan& plan, int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t id) {
    // A range of 32 allows -16 to 15. The clamped value goes into both the position and the stored
    // displacement, which keeps the two consistent.
    dx = ClampInt(dx, -(plan.hsr / 2), plan.hsr / 2 - 1);
    dy = ClampInt(dy, -(plan.vsr / 2), plan.vsr / 2 - 1);
    return PredictedLocation{x + dx, y + dy, dx, dy, 1, id};
}

// Where the camera model puts a point (px, py) of a plan of width x height pixels, in the same
// pixels. The model works in coordinates normalised by the width; aspect corrects a model fitted
// on a plan of another aspect ratio.
void ModelPosition(const float* m, float px, float py, float width, float height, float aspect, float* qx, float* qy) {
    // Moves the origin to the plan's centre. At 640 x 360 the right edge becomes 0.5 and the
    // bottom edge 0.28125, since both axes are divided by the width. The last two lines undo this,
    // so an identity model returns the point it was given.
    const float xn = px / width - 0.5f;
    const float yn = (py / width - 0.5f * height / width) * aspect;
    // The model is stored by columns: 0 and 1 are the translation, 2 and 3 the factors of x, 4 and
    // 5 the factors of y. FitCameraModel writes the same order.
    const float u = m[2] * xn + m[4] * yn + m[0];
    const float v = m[3] * xn + m[5] * yn + m[1];
    *qx = (u + 0.5f) * width;
    *qy = (v / aspect + 0.5f * height / width) * width;
}

}  // namespace

// Builds a small histogram of nearby motion vectors for each block and starts the search at the
// strongest cell. The cost grows with blocks times records, plus a full histogram scan per search.
void TalvorImageStabilizationFilterVer2::PredictFromVotes(DriverDevice* device, const MEPlan* plan, const void*,
                                                          const void*, PredictedLocationList* list) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(plan && list, "pMEPlan") ||
        !IMST_CHECK(Fits(list, plan->blockCountTotal) && uint64_t(plan->blockCountX) * plan->blockCountY <= plan->blockCountTotal,
                    "list capacity") ||
        !IMST_CHECK(plan->width > 0 && plan->height > 0, "plan size"))
        return;
    const int32_t searches = std::max(1, device->GetTweakingParams()->GetInt(TWEAK_KEY("ME_maxsearchcount"), 1));
    // Compared with a squared distance below: a 20 x 12 grid gives 2 / 12 = 0.167, a radius of
    // about 0.41 plan widths. The inner max avoids a division by zero.
    const float proximity = device->GetTweakingParams()->GetFloat(TWEAK_KEY("ME_proximity"), 2.0f) /
                            float(std::max(1u, std::min(plan->blockCountX, plan->blockCountY)));
    const float width = float(plan->width), height = float(plan->height);
    std::vector<float> cells(size_t(kVoteHistogramSize) * kVoteHistogramSize);
    // Views the flat heap storage as rows of 96, so it can be indexed by the two vector
    // components.
    auto histogram = reinterpret_cast<float(*)[kVoteHistogramSize]>(cells.data());
    // index counts blocks, while id also advances for every further search, so the two part when
    // more than one search is allowed.
    int32_t id = 0, index = 0;
    for (uint32_t row = 0; row < plan->blockCountY; ++row) {
        for (uint32_t column = 0; column < plan->blockCountX; ++column, ++index) {
            const int32_t x = plan->hsr / 2 + int32_t(column * plan->blockSizeX);
            const int32_t y = plan->vsr / 2 + int32_t(row * plan->blockSizeY);
            // The block's centre, normalised as the records are.
            const float cx = (float(x) + float(plan->blockSizeX / 2)) / width - 0.5f;
            const float cy = (float(y) + float(plan->blockSizeY / 2)) / width - 0.5f * height / width;
            // Cleared for every block because the votes depend on the distance to this block's
            // centre, and the searches below erase cells.
            std::fill(cells.begin(), cells.end(), 0.0f);
            for (uint32_t i = 0; i < m_recordCount && m_records; ++i) {
                const MotionVectorRecord& r = m_records[i];
                const float d2 = (r.x0 - cx) * (r.x0 - cx) + (r.y0 - cy) * (r.y0 - cy);
                // Written as a negation so that a NaN distance is skipped too.
                if (!(d2 < proximity)) continue;
                // A horizontal move of 60 pixels would land in cell 108 and is held at 95, which
                // keeps the index inside the histogram.
                const int32_t hx = ClampInt(int64_t(TruncateToInt((r.x1 - r.x0) * width + 0.5f)) + 48, 0, kVoteHistogramSize - 1);
                const int32_t hy = ClampInt(int64_t(TruncateToInt((r.y1 - r.y0) * height + 0.5f)) + 48, 0, kVoteHistogramSize - 1);
                // Votes fade with distance: a record at the block's centre counts with its full
                // confidence, one at a squared distance of 0.01 with about 22 percent of it.
                histogram[hx][hy] += std::exp(-150 * d2) * r.confidence;
            }
            PredictedLocation location = Moved(*plan, x, y, 0, 0, id);
            for (int32_t s = 0; s < searches; ++s) {
                // Cell 48 is the zero vector, so a block without votes keeps its unmoved position.
                int32_t bx = 48, by = 48;
                float best = 0;
                for (int32_t hx = 0; hx < kVoteHistogramSize; ++hx)
                    for (int32_t hy = 0; hy < kVoteHistogramSize; ++hy)
                        if (histogram[hx][hy] > best) best = histogram[hx][hy], bx = hx, by = hy;
                // Later searches stop once no votes are left; the first one always completes and
                // uses up an id.
                if (s > 0 && !(best > 0)) break;
                // Erases the winning cell and cells beside it, so that the next search finds a
                // different vector. The bounds keep this inside the histogram.
                for (int32_t hx = bx; hx <= std::min(bx + 1, kVoteHistogramSize - 1); ++hx)
                    for (int32_t hy = std::max(by - 1, 0); hy <= std::min(by + 1, kVoteHistogramSize - 1); ++hy)
                        histogram[hx][hy] = 0;
                // Only the first candidate fits in a list of one location a block.
                if (s == 0) location = Moved(*plan, x, y, bx - 48, by - 48, id);
                ++id;
            }
            list->entries[index] = location;
        }
    }
    list->columns = plan->blockCountX;
    list->rows = plan->blockCountY;
}

namespace {

// The coarser grid's cell covering a pixel position of the finer plan.
uint32_t CoarserCell(const MEPlan& plan, const MEPlan& coarser, int32_t x, int32_t y) {
    uint32_t columns, rows;
    GridOf(coarser, &columns, &rows);
    // One scale, taken from the widths, serves both axes. From a 640 to a 320 wide plan, x = 100
    // becomes 50; less an offset of 8 and divided by blocks of 16, that is column 2.
    const float scale = float(coarser.width) / float(plan.width);
    const int32_t offsetX = coarser.halfRangeOffset ? coarser.hsr / 2 : 0;
    const int32_t offsetY = coarser.halfRangeOffset ? coarser.vsr / 2 : 0;
    // The floor sends positions left of the first block to negative cells, which the clamp below
    // moves to column 0. RoundToInt then only guards the conversion to an integer.
    const int64_t cx = RoundToInt(std::floor((float(x) * scale - float(offsetX)) / float(coarser.blockSizeX)));
    const int64_t cy = RoundToInt(std::floor((float(y) * scale - float(offsetY)) / float(coarser.blockSizeY)));
    // The index is row-major with GridOf's column count as stride, so the records have to be
    // stored in that order.
    return uint32_t(ClampInt(cy, 0, int64_t(rows) - 1)) * columns + uint32_t(ClampInt(cx, 0, int64_t(columns) - 1));
}

// Covers the divisors and the list size that the predictors rely on, since the helpers below do
// not test them again. At least one coarser column and row is needed, or the clamp in CoarserCell
// would have an upper bound of -1.
bool PlansUsable(const MEPlan* plan, const MEPlan* coarser, const PredictedLocationList* list) {
    return plan && coarser && Fits(list, plan->blockCountTotal) &&
           uint64_t(plan->blockCountX) * plan->blockCountY <= plan->blockCountTotal && plan->width > 0 &&
           plan->height > 0 && coarser->width > 0 && coarser->height > 0 && coarser->blockSizeX > 0 &&
           coarser->blockSizeY > 0 && coarser->blockCountX > 0 && coarser->blockCountY > 0;
}

}  // namespace

// Shared by the two wrappers below, which have to validate the plans first. Each block takes the
// motion of the coarser record that covers its position.
void TalvorImageStabilizationFilterVer2::PredictFromCoarserRecords(const MEPlan* plan, const MEPlan* coarser,
                                                                   bool aligned, PredictedLocationList* list) {
    const float width = float(plan->width);
    uint32_t index = 0;
    for (uint32_t row = 0; row < plan->blockCountY; ++row) {
        for (uint32_t column = 0; column < plan->blockCountX; ++column, ++index) {
            int32_t x = plan->hsr / 2 + int32_t(column * plan->blockSizeX);
            int32_t y = plan->vsr / 2 + int32_t(row * plan->blockSizeY);
            // Aligned positions start at the plan's origin unless the plan asks for the half-range
            // offset; the others always include it.
            if (aligned) {
                x = int32_t(column * plan->blockSizeX) + (plan->halfRangeOffset ? plan->hsr / 2 : 0);
                y = int32_t(row * plan->blockSizeY) + (plan->halfRangeOffset ? plan->vsr / 2 : 0);
            }
            const uint32_t cell = CoarserCell(*plan, *coarser, x, y);
            int32_t dx = 0, dy = 0;
            // Without a record for the cell the displacement stays zero.
            if (m_records && cell < m_recordCount) {
                dx = RoundToInt((m_records[cell].x1 - m_records[cell].x0) * width);
                // The vertical move is scaled by the width as well, because the records' y is in
                // units of the width: 0.0125 at 640 is 8 pixels.
                dy = RoundToInt((m_records[cell].y1 - m_records[cell].y0) * width);
            }
            // Aligned entries keep the grid position and the full displacement; the others are
            // clamped and shifted by Moved.
            list->entries[index] = aligned ? PredictedLocation{x, y, dx, dy, 1, 0} : Moved(*plan, x, y, dx, dy, 0);
        }
    }
    list->columns = plan->blockCountX;
    list->rows = plan->blockCountY;
}

void TalvorImageStabilizationFilterVer2::PredictFromRecords(DriverDevice* device, const MEPlan* plan,
                                                            const MEPlan* coarser, const void*,
                                                            PredictedLocationList* list) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(PlansUsable(plan, coarser, list), "pMEPlan")) return;
    PredictFromCoarserRecords(plan, coarser, false, list);
}

void TalvorImageStabilizationFilterVer2::PredictFromRecordsAligned(DriverDevice* device, const MEPlan* plan,
                                                                   const MEPlan* coarser, const void*,
                                                                   PredictedLocationList* list) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(PlansUsable(plan, coarser, list), "pMEPlan")) return;
    PredictFromCoarserRecords(plan, coarser, true, list);
}

// Sends each block's centre through the fitted model and uses the shift as its displacement. Going
// from a 320 x 240 to a 640 x 360 plan, the aspect factor is 240 * 640 / (320 * 360) = 1.33; equal
// shapes give 1.
void TalvorImageStabilizationFilterVer2::PredictFromModel(DriverDevice* device, const MEPlan* plan,
                                                          const MEPlan* coarser, PredictedLocationList* list) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(PlansUsable(plan, coarser, list), "pMEPlan")) return;
    const float width = float(plan->width), height = float(plan->height);
    // The model was fitted on the coarser level's normalisation; a different aspect ratio of the
    // two plans stretches its vertical axis.
    const float aspect = (float(coarser->height) * width) / (float(coarser->width) * height);
    const float* m = m_cameraModel;
    uint32_t index = 0;
    for (uint32_t row = 0; row < plan->blockCountY; ++row) {
        for (uint32_t column = 0; column < plan->blockCountX; ++column, ++index) {
            const int32_t x = plan->hsr / 2 + int32_t(column * plan->blockSizeX);
            const int32_t y = plan->vsr / 2 + int32_t(row * plan->blockSizeY);
            const float px = float(x) + float(plan->blockSizeX / 2), py = float(y) + float(plan->blockSizeY / 2);
            float qx = 0.0f, qy = 0.0f;
            ModelPosition(m, px, py, width, height, aspect, &qx, &qy);
            const int32_t dx = RoundToInt(qx) - RoundToInt(px), dy = RoundToInt(qy) - RoundToInt(py);
            list->entries[index] = Moved(*plan, x, y, dx, dy, int32_t(index));
        }
    }
    list->columns = plan->blockCountX;
    list->rows = plan->blockCountY;
}

// Fits one similarity to all records by repeated rejection: solve, drop the single worst record,
// and solve again until the worst error is at most 4 pixels or too little weight remains.
void TalvorImageStabilizationFilterVer2::FitCameraModel(DriverDevice* device) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(m_records != nullptr, "(0 != m_pMotionVectors)")) return;
    MotionVectorRecord* records = m_records.get();
    MomentSums sums;
    AccumulateMoments(records, m_recordCount, ~0u, &sums);
    SimilarityTransform t;
    bool lastRemoved = false;
    for (;;) {
        SolveSimilarity(&sums, &t, false);
        // Below any squared error, so even a perfect record is picked up, and a value still
        // negative afterwards means no valid record was measured.
        float largest = -1;
        uint32_t worst = 0;
        for (uint32_t i = 0; i < m_recordCount; ++i) {
            if (!records[i].valid) continue;
            const float u = t.m00 * records[i].x0 + t.m01 * records[i].y0 + t.tx;
            const float v = t.m10 * records[i].x0 + t.m11 * records[i].y0 + t.ty;
            const float e2 = (records[i].x1 - u) * (records[i].x1 - u) + (records[i].y1 - v) * (records[i].y1 - v);
            if (e2 > largest) largest = e2, worst = i;
        }
        // The error is converted to pixels: 0.01 at a normalising width of 640 is 6.4, which is
        // too large. The loop also ends here when nothing was measured.
        if (!(largest >= 0 && std::sqrt(largest) * float(m_normWidth) > 4.0f)) {
            lastRemoved = false;
            break;
        }
        records[worst].valid = false;
        // Taking one record out of the sums saves adding up all the others again before the next
        // solve.
        SubtractRecord(&sums, records[worst]);
        lastRemoved = true;
        // The weight floor scales with the record count: 3600 records need more than 11.25.
        // Leaving here keeps lastRemoved true, because t was solved before the last removal.
        if (!(sums.W > float(m_recordCount) * 0.003125f)) break;
    }
    // A fit that ran out of weight loses its translation but keeps its matrix part.
    m_cameraModel[0] = lastRemoved ? 0 : t.tx;
    m_cameraModel[1] = lastRemoved ? 0 : t.ty;
    m_cameraModel[2] = t.m00;
    m_cameraModel[3] = t.m10;
    m_cameraModel[4] = t.m01;
    m_cameraModel[5] = t.m11;
}

// Fills a capped list on a 32-pixel grid that does not depend on the plan's blocks. A null
// previous plan is allowed and gives zero displacements.
void TalvorImageStabilizationFilterVer2::PredictOnFixedGrid(DriverDevice* device, const MEPlan* plan,
                                                            const MEPlan* previous, FixedGridLocationList* list) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(plan && list, "pMEPlan") ||
        !IMST_CHECK(plan->width > 0 && plan->height > 0 && (!previous || (previous->width > 0 && previous->height > 0)),
                    "plan size"))
        return;
    const uint32_t step = 32;
    const float width = float(plan->width), height = float(plan->height);
    const bool samePlan = previous && previous->width == plan->width && previous->height == plan->height;
    // The model was fitted on the previous plan's normalisation; a different aspect ratio of the
    // two plans stretches its vertical axis.
    const float aspect = previous ? (float(previous->height) * width) / (float(previous->width) * height) : 1.0f;
    const float* m = m_cameraModel;
    uint32_t count = 0;
    // Partial cells at the right and bottom are dropped: 1920 x 1080 gives 60 x 33. At capacity
    // the list ends early, so the lower rows are the ones left out.
    for (uint32_t row = 0; row < plan->height / step && count < kFixedGridCapacity; ++row) {
        for (uint32_t column = 0; column < plan->width / step && count < kFixedGridCapacity; ++column) {
            const int32_t x = int32_t(column * step), y = int32_t(row * step);
            int32_t dx = 0, dy = 0;
            if (previous) {
                const float px = float(x) + float(step / 2), py = float(y) + float(step / 2);
                float qx = 0.0f, qy = 0.0f;
                ModelPosition(m, px, py, width, height, aspect, &qx, &qy);
                // Subtracted in 64 bits because RoundToInt may return either end of the int32
                // range.
                const int64_t moveX = int64_t(RoundToInt(qx)) - RoundToInt(px);
                const int64_t moveY = int64_t(RoundToInt(qy)) - RoundToInt(py);
                // Between plans of equal size half the move is used, truncated toward zero, so -7
                // gives -3. Otherwise the whole move is used, held to -16 to 15.
                dx = samePlan ? int32_t(moveX / 2) : ClampInt(moveX, -16, 15);
                dy = samePlan ? int32_t(moveY / 2) : ClampInt(moveY, -16, 15);
            }
            // The position stays on the grid; unlike in Moved, the displacement is not added to
            // it.
            list->entries[count++] = MELocation{x, y, dx, dy};
        }
    }
    list->count = count;
}

}  // namespace compute
}  // namespace neb
