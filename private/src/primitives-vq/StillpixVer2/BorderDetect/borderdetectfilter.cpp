// The black-border detector.
#include "StillpixVer2/BorderDetect/borderdetectfilter.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "compute/computedevice.h"
#include "platform/trace.h"

namespace neb {
namespace compute {

namespace {

// Finds dark bands around a small luma plane and steadies the finding over time. Execute has the
// device gather row and column statistics and reduce them to one flag byte per line, reads both
// back, and lets ScanEdges turn the flags into edges, which are then tested for balance. The same
// row statistics give the mean and variance behind the change measure. In the Ver2 class, Smooth
// then averages the edges, tests the shape of the active area and overwrites the per-frame members
// in place with the held result, so the inherited getters report the smoothed state. Init has to
// come before Execute.
const wchar_t* const kScope = L"TalvorBorderDetectFilter";

// The first and last content entries of `count` flag bytes. From each end only the first
// non-zero byte within the half counts: content right there (found only at the very end), or an
// edge one or two entries further in.
struct EdgePair {
    int32_t first;
    int32_t last;
    bool valid;
};

// Bit 1 wins over bit 2, and any other non-zero value counts as the third case. With 128 entries,
// a 2 at index 13 and a 2 at index 114 as the first hits from each end give first = 14 and last =
// 113. Neither loop looks at index count / 2.
EdgePair ScanEdges(const uint8_t* flags, int32_t count) {
    int32_t first = 0, last = count - 1;
    bool firstFound = false, lastFound = false;
    for (int32_t i = 0; i < count / 2; ++i) {
        const uint8_t f = flags[i];
        if (f == 0) continue;
        if (f & 1) {
            firstFound = i == 0;
            first = i;
        } else if (f & 2) {
            firstFound = true;
            first = i + 1;
        } else {
            firstFound = true;
            first = i + 2;
        }
        break;
    }
    for (int32_t i = count - 1; i > count / 2; --i) {
        const uint8_t f = flags[i];
        if (f == 0) continue;
        if (f & 1) {
            lastFound = i == count - 1;
            last = i;
        } else if (f & 2) {
            lastFound = true;
            last = i - 1;
        } else {
            lastFound = true;
            last = i - 2;
        }
        break;
    }
    // One reliable end validates the pair, and the other end then keeps whatever its scan left.
    // With neither reliable, the whole range is returned.
    const bool valid = firstFound || lastFound;
    return {valid ? first : 0, valid ? last : count - 1, valid};
}

// Reads the first `count` flag bytes of a flag buffer (whole words only).
NEB_ERROR ReadFlags(NEBCBuffer* buffer, int32_t count, std::vector<uint8_t>& flags) {
    // Rounds up to whole words: 90 flags take 23 words, so the vector holds 92 bytes and callers
    // must stop at their own count. Bytes are unpacked lowest first, which puts flag 5 in bits 8
    // to 15 of word 1.
    const uint32_t words = (static_cast<uint32_t>(count) + 3) / 4;
    std::vector<uint32_t> data(words, 0);
    flags.assign(static_cast<size_t>(words) * 4, 0);
    RETURN_IF_FAILED(buffer->CopyToSystemMemory(words * 4, 0, data.data(), true));
    for (uint32_t i = 0; i < words * 4; ++i) flags[i] = static_cast<uint8_t>(data[i / 4] >> (8 * (i % 4)));
    return NEB_OK;
}

}  // namespace

// ---- per-frame analysis ------------------------------------------------------------------------

TalvorBorderDetectFilter::TalvorBorderDetectFilter(NEBCDevice* device, NEBPerformanceCounter* counter)
    : NEBCObjectImpl_T<NEBCObject>(device, counter) {}

// The qualified call names this class's own Terminate; an override in a derived class would not
// run from here.
TalvorBorderDetectFilter::~TalvorBorderDetectFilter() { TalvorBorderDetectFilter::Terminate(); }

NEB_ERROR TalvorBorderDetectFilter::Init() {
    if (!m_pBorderDetect) m_pBorderDetect = new BorderDetectGPU(GetDevice(), GetPerformanceCounter());
    return NEB_OK;
}

// Only device objects go. Edges, statistics and m_updated survive, so the getters keep reporting
// the last analysed frame.
NEB_ERROR TalvorBorderDetectFilter::Terminate() {
    m_pSurfRowProc = nullptr;
    m_pSurfColProc = nullptr;
    m_pSurfRowScan = nullptr;
    m_pSurfColScan = nullptr;
    m_pBorderDetect = nullptr;
    // Buffers made again at the next plane.
    m_rowPitch = 0;
    m_vertPitch = 0;
    return NEB_OK;
}

NEB_ERROR TalvorBorderDetectFilter::InitResource(const NEBCBorderPlane& planeSrc) {
    if (!planeSrc) return NEB_INVALID_PARAM;
    const int32_t rowPitch = planeSrc->GetHPitch(), vertPitch = planeSrc->GetVPitch();
    const int32_t width = planeSrc->GetWidth(), height = planeSrc->GetHeight();
    // The size counts too: a plane of another size but the same pitches is analysed at its own
    // size, and a wider one needs larger column buffers.
    if (rowPitch == m_rowPitch && vertPitch == m_vertPitch && width == m_currWidth && height == m_currHeight)
        return NEB_OK;
    // Until every buffer is made the next plane makes them again.
    m_rowPitch = 0;
    m_vertPitch = 0;
    m_currWidth = width;
    m_currHeight = height;
    // The column buffers are sized for a width padded to a multiple of 16, so 250 columns become
    // 256.
    m_currWidthVProc = static_cast<int32_t>(16 * Utility::DivUp(static_cast<uint32_t>(width), 16));
    // clang-format off
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(m_currHeight*KernelHProcResultsPerRow*sizeof(UINT), 0, &m_pSurfRowProc));
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(m_currWidthVProc*KernelVProcResultsPerCol*sizeof(UINT), 0, &m_pSurfColProc));
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(m_currHeight*sizeof(UINT), 0, &m_pSurfRowScan));
    RETURN_IF_FAILED(GetDevice()->GetMemoryFactory()->CreateBuffer(m_currWidthVProc*sizeof(UINT), 0, &m_pSurfColScan));
    // clang-format on
    m_rowPitch = rowPitch;
    m_vertPitch = vertPitch;
    return NEB_OK;
}

NEB_ERROR TalvorBorderDetectFilter::Execute(const NEBCBorderPlane& planeSrc) {
    if (!m_pBorderDetect) {
        nebTrace(0, kScope, L"TalvorBorderDetectFilter::Execute called before Init");
        return NEB_NOT_INITIALIZED;
    }
    if (!planeSrc) {
        nebTrace(0, kScope, L"TalvorBorderDetectFilter::Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    // The row statistics need s * s below 2^32 and the host sums stay in range only up to the
    // largest level the detector is made for.
    const int32_t planeWidth = planeSrc->GetWidth(), planeHeight = planeSrc->GetHeight();
    if (planeWidth < 1 || planeWidth > MaxWidth || planeHeight < 1 || planeHeight > MaxHeight) {
        nebTrace(0, kScope, L"TalvorBorderDetectFilter::Execute plane of %d x %d outside 1..%d x 1..%d", planeWidth,
                 planeHeight, MaxWidth, MaxHeight);
        return NEB_INVALID_PARAM;
    }

    // clang-format off
    RETURN_IF_FAILED(InitResource(planeSrc));
    RETURN_IF_FAILED(m_pBorderDetect->HStatScan(planeSrc,m_pSurfRowProc));
    RETURN_IF_FAILED(m_pBorderDetect->VStatScan(planeSrc,m_pSurfColProc));
    // Needs the statistics of the two calls above. The last argument goes with the buffers: true
    // for rows, false for columns.
    RETURN_IF_FAILED(m_pBorderDetect->StatScan(m_pSurfRowProc,m_pSurfRowScan,m_currWidthVProc,m_currHeight,LumaThreshold,VarianceThreshold,LumaDeltaThreshold,VarianceDeltaThreshold,true));
    RETURN_IF_FAILED(m_pBorderDetect->StatScan(m_pSurfColProc,m_pSurfColScan,m_currWidthVProc,m_currHeight,LumaThreshold,VarianceThreshold,LumaDeltaThreshold,VarianceDeltaThreshold,false));
    // clang-format on

    const int32_t w = m_currWidth, h = m_currHeight;
    std::vector<uint32_t> rowResults(static_cast<size_t>(h) * KernelHProcResultsPerRow, 0);
    std::vector<uint8_t> rowFlags, colFlags;
    // A failed read-back leaves the last frame's results in place rather than judging zeros.
    RETURN_IF_FAILED(m_pSurfRowProc->CopyToSystemMemory(static_cast<uint32_t>(rowResults.size() * sizeof(uint32_t)),
                                                        0, rowResults.data(), true));
    RETURN_IF_FAILED(ReadFlags(m_pSurfRowScan, h, rowFlags));
    // Counts w entries, not the padded width, so padding columns cannot be taken for the right
    // edge by ScanEdges.
    RETURN_IF_FAILED(ReadFlags(m_pSurfColScan, w, colFlags));

    const EdgePair rows = ScanEdges(rowFlags.data(), h);
    const EdgePair cols = ScanEdges(colFlags.data(), w);
    m_rowsValid = rows.valid;
    m_top = rows.first;
    m_bottom = rows.last;
    m_colsValid = cols.valid;
    m_left = cols.first;
    m_right = cols.last;
    m_anyValid = m_colsValid || m_rowsValid;
    // Up to two dark columns at the right are tolerated, none at the bottom.
    m_borderDetected = m_anyValid && (m_left != 0 || m_top != 0 ||
                                      (m_right != w - 1 && m_right != w - 2 && m_right != w - 3) || m_bottom != h - 1);
    // Only balanced bands: opposite bands differ by less than 6 % of the dimension.
    const int32_t mw = std::abs(static_cast<int32_t>(static_cast<float>(w) * 6.0f / 100.0f));
    // The limits are cut to whole pixels: 15 for a width of 256 and 7 for a height of 128. Bands
    // of 14 rows above and 7 below differ by 7, which is not less than 7, so they are rejected. A
    // dimension of 16 or less gives a limit of 0, and no border can then be detected.
    const int32_t mh = std::abs(static_cast<int32_t>(static_cast<float>(h) * 6.0f / 100.0f));
    if (m_borderDetected)
        m_borderDetected = std::abs(w - m_right - m_left - 1) < mw && std::abs(h - m_bottom - m_top - 1) < mh;
    m_updated = true;

    double sum = 0.0, squares = 0.0;
    for (int32_t i = 0; i < h; ++i) {
        sum += rowResults[static_cast<size_t>(3 * h + i)];
        squares += rowResults[static_cast<size_t>(2 * h + i)];
    }
    // The fourth block of h row results holds the sums and the third the squares. Half a unit is
    // added to the mean square as rounding: a flat plane of level 50 gives 2500.5 - 2500 = 0.5,
    // stored as 0. The clamp below keeps m_variance from going negative, which the square root in
    // UpdateChangeValue relies on.
    const double mean = sum / h / w;
    const double n = static_cast<double>(w) * h;
    const double meanSquare = (std::floor(n / 2.0) + squares) / n;
    const double variance = meanSquare - mean * mean;
    m_variance = mean * mean > meanSquare ? 0 : static_cast<int32_t>(variance);
    m_meanLuma = static_cast<int32_t>(mean);

    UpdateChangeValue();
    return NEB_OK;
}

// The first frame only seeds the history, and m_changeValid stays false until the second.
void TalvorBorderDetectFilter::UpdateChangeValue() {
    const int32_t d = static_cast<int32_t>(std::sqrt(static_cast<double>(m_variance)));
    const int32_t m = m_meanLuma;
    if (!m_statsInitialised) {
        m_statsInitialised = true;
        m_prevDeviation = m_prevPrevDeviation = d;
        m_prevMean = m_prevPrevMean = m;
        m_changeValue = 1023;
        return;
    }
    // Differences of one step count as no change, and the smaller score against the last two
    // frames is kept. With equal deviations, a mean of 100 after 99 and then 90 scores 63 against
    // the newer frame but 0 against the older one, so the result is 0: a return after a one-frame
    // flash is not a change.
    auto change = [&](int32_t deviation, int32_t mean) {
        const int32_t c = std::max(15 * std::abs(d - deviation) - 15, 7 * std::abs(m - mean) - 7);
        return std::min(std::max(c, 0), 1023);
    };
    m_changeValue = std::min(change(m_prevDeviation, m_prevMean), change(m_prevPrevDeviation, m_prevPrevMean));
    // A dark, flat plane tells nothing about a change.
    if (m_meanLuma < 32 && m_variance < 70) m_changeValue = 1023;
    m_changeValid = true;
    // The older entry must take the newer one's value before that is overwritten.
    m_prevPrevDeviation = m_prevDeviation;
    m_prevDeviation = d;
    m_prevPrevMean = m_prevMean;
    m_prevMean = m;
}

void TalvorBorderDetectFilter::GetBorderState(bool& detected, bool& anyValid) {
    detected = m_updated && m_borderDetected;
    anyValid = m_updated && m_anyValid;
}

// The edges are filled in even when no border is detected, so callers have to look at the flag.
void TalvorBorderDetectFilter::GetBorderRect(bool& detected, NEBFloatRect& rect, bool& anyValid) {
    GetBorderState(detected, anyValid);
    rect = NEBFloatRect(static_cast<float>(m_left), static_cast<float>(m_top), static_cast<float>(m_right),
                        static_cast<float>(m_bottom));
}

void TalvorBorderDetectFilter::GetAnalysedRect(NEBFloatRect& rect, bool& valid) {
    valid = m_updated;
    rect = m_updated ? NEBFloatRect(0.0f, 0.0f, static_cast<float>(m_currWidth - 1),
                                    static_cast<float>(m_currHeight - 1))
                     : NEBFloatRect(0.0f, 0.0f, 0.0f, 0.0f);
}

int32_t TalvorBorderDetectFilter::GetMaxWidth() { return MaxWidth; }

int32_t TalvorBorderDetectFilter::GetMaxHeight() { return MaxHeight; }

void TalvorBorderDetectFilter::GetChangeValue(int32_t& value) { value = m_changeValid ? m_changeValue : 1023; }

// ---- smoothing over the frames -----------------------------------------------------------------

namespace {

// The aspect ratios an active area may have; the first entry is the tolerance.
const float kAspectTable[] = {0.93f, 1.33333f, 1.77778f, 2.33333f, 1.85f};
const float kAspectUpper = 1.0f / kAspectTable[0];

}  // namespace

TalvorBorderDetectFilterVer2::TalvorBorderDetectFilterVer2(NEBCDevice* device, NEBPerformanceCounter* counter)
    : TalvorBorderDetectFilter(device, counter) {}

// Smooth works in place, so after a failed analysis its input is the held verdict and edges it
// wrote itself.
NEB_ERROR TalvorBorderDetectFilterVer2::Execute(const NEBCBorderPlane& planeSrc) {
    const NEB_ERROR r = TalvorBorderDetectFilter::Execute(planeSrc);
    Smooth();
    return r;
}

// Frames with a mean luma of 60 or less change neither the averages nor the confidence, so a dark
// scene cannot switch a held border off.
void TalvorBorderDetectFilterVer2::Smooth() {
    const int32_t w = m_currWidth, h = m_currHeight;
    m_borderDetected = m_borderDetected && m_anyValid;
    const bool bright = m_meanLuma > 60;

    if (bright && m_borderDetected) {
        const int32_t edges[EdgeCount] = {m_left, m_right, m_top, m_bottom};
        const uint32_t slot = m_historyCount % HistorySize;
        // Counts the entry about to be stored: with m_historyCount at 3 the slot is 3 and four
        // values are averaged; from the tenth on it is always ten.
        const uint32_t filled = std::min<uint32_t>(m_historyCount + 1, HistorySize);
        for (int32_t e = 0; e < EdgeCount; ++e) {
            m_edgeHistory[e][slot] = edges[e];
            int32_t total = 0;
            for (uint32_t i = 0; i < filled; ++i) total += m_edgeHistory[e][i];
            m_edgeAverage[e] = static_cast<float>(total) / static_cast<float>(filled);
        }
        m_historyCount += 1;

        const uint32_t ringSlot = m_ringCount % RingSize;
        for (int32_t e = 0; e < EdgeCount; ++e) m_edgeRing[e][ringSlot] = m_edgeAverage[e];
        m_ringCount += 1;

        // The innermost edges of the last averages.
        const uint32_t k = std::min<uint32_t>(RingSize, m_historyCount);
        // Both counters rise and are reset together, so k is the number of ring slots written
        // since the last reset; slots beyond it may hold values of an earlier border. Left and top
        // round to nearest, while right and bottom are cut down.
        int32_t left = static_cast<int32_t>(m_edgeRing[EdgeLeft][0] + 0.5f);
        int32_t top = static_cast<int32_t>(m_edgeRing[EdgeTop][0] + 0.5f);
        int32_t right = static_cast<int32_t>(m_edgeRing[EdgeRight][0]);
        int32_t bottom = static_cast<int32_t>(m_edgeRing[EdgeBottom][0]);
        for (uint32_t i = 1; i < k; ++i) {
            left = std::max(left, static_cast<int32_t>(m_edgeRing[EdgeLeft][i] + 0.5f));
            top = std::max(top, static_cast<int32_t>(m_edgeRing[EdgeTop][i] + 0.5f));
            right = std::min(right, static_cast<int32_t>(m_edgeRing[EdgeRight][i]));
            bottom = std::min(bottom, static_cast<int32_t>(m_edgeRing[EdgeBottom][i]));
        }
        // A step of 1 % toward the averages.
        m_left = static_cast<int32_t>(left + 0.01f * (m_edgeAverage[EdgeLeft] + 0.5f - left));
        m_top = static_cast<int32_t>(top + 0.01f * (m_edgeAverage[EdgeTop] + 0.5f - top));
        // The casts drop the fraction, so the step acts unevenly: left 20 with an average of 15
        // gives 19.955 and becomes 19, while right 230 with an average of 235 gives 230.05 and
        // stays 230.
        m_right = static_cast<int32_t>(right + 0.01f * (m_edgeAverage[EdgeRight] - right));
        m_bottom = static_cast<int32_t>(bottom + 0.01f * (m_edgeAverage[EdgeBottom] - bottom));

        // Symmetric bands, as wide as the wider side.
        if (m_left > w - 1 - m_right)
            m_right = w - 1 - m_left;
        else
            m_left = w - 1 - m_right;
        if (m_top > h - 1 - m_bottom)
            m_bottom = h - 1 - m_top;
        else
            m_top = h - 1 - m_bottom;

        // With a height of 128, bands of 19 rows leave 90 rows (0.703) and pass, while bands of 20
        // leave 88 (0.6875) and fail.
        if (static_cast<float>(m_right + 1 - m_left) / static_cast<float>(w) < 0.7f ||
            static_cast<float>(m_bottom + 1 - m_top) / static_cast<float>(h) < 0.7f)
            m_borderDetected = false;
    }

    if (bright && m_borderDetected) {
        // This is height over width, so multiplying by a matching aspect ratio gives about 1. An
        // active area of 256 x 110 gives 0.43, and 0.43 times 2.33333 is about 1.0, so it passes.
        // The 70 % test above ensures that the width is positive.
        const float l = static_cast<float>(m_bottom + 1 - m_top) / static_cast<float>(m_right + 1 - m_left);
        bool standard = false;
        for (size_t i = 1; i < sizeof(kAspectTable) / sizeof(kAspectTable[0]); ++i) {
            const float product = l * kAspectTable[i];
            if (product >= kAspectTable[0] && product <= kAspectUpper) standard = true;
        }
        m_borderDetected = standard;
    }

    // Each bright frame closes 2 % of the gap to 1 or 0. From 0 it takes 80 accepted frames in a
    // row to reach 0.8, and from 1 it takes 35 rejected ones to fall below 0.5.
    if (bright) m_confidence = m_confidence + 0.02f * ((m_borderDetected ? 1.0f : 0.0f) - m_confidence);

    const int32_t current[EdgeCount] = {m_left, m_right, m_top, m_bottom};
    const int32_t full[EdgeCount] = {0, w - 1, 0, h - 1};
    if (!m_borderOn) {
        // Confidence rises only on a bright frame with an accepted border, so the edges taken here
        // are that frame's smoothed ones.
        if (m_confidence >= 0.8f) {
            m_borderOn = true;
            std::copy(current, current + EdgeCount, m_heldEdges);
        } else {
            std::copy(full, full + EdgeCount, m_heldEdges);
        }
    } else if (m_confidence < 0.5f) {
        m_borderOn = false;
        // A new border starts from fresh averages: the ring is read from slot 0 on again.
        m_historyCount = 0;
        // Has to be cleared together with m_historyCount, or k would no longer match the ring. The
        // confidence is kept, so a border that returns at once needs roughly 46 bright frames
        // instead of 80.
        m_ringCount = 0;
        std::copy(full, full + EdgeCount, m_heldEdges);
        for (int32_t e = 0; e < EdgeCount; ++e) m_edgeAverage[e] = static_cast<float>(full[e]);
    } else if (bright && m_borderDetected) {
        // On dark or rejected frames this is skipped and the last accepted edges stay in force.
        std::copy(current, current + EdgeCount, m_heldEdges);
    }

    m_borderDetected = m_borderOn;
    m_left = m_heldEdges[EdgeLeft];
    m_right = m_heldEdges[EdgeRight];
    m_top = m_heldEdges[EdgeTop];
    m_bottom = m_heldEdges[EdgeBottom];
}

// While the border is off, the rectangle covers the whole plane, because Smooth holds the full
// edges then.
void TalvorBorderDetectFilterVer2::GetBorder(bool& detected, NEBFloatRect& rect, float& value) {
    bool anyValid = false;
    GetBorderState(detected, anyValid);
    rect = NEBFloatRect(static_cast<float>(m_left), static_cast<float>(m_top), static_cast<float>(m_right),
                        static_cast<float>(m_bottom));
    value = m_borderValue;
}

}  // namespace compute
}  // namespace neb
