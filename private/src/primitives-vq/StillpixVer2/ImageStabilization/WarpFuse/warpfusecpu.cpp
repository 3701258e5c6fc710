/*
 * Warps a stored frame into an output plane on the CPU, either from one history frame or by
 * blending up to five so that neighbouring frames cover areas the warp leaves empty. The public
 * overloads only choose plane kind and filter, then enter Warp or BorderFill. Both check the
 * arguments, store the input in the history, and only then pick slots, since the new frame may be
 * the one to warp. Source planes are copied to host memory through HostSource, sampled at
 * normalised positions computed per output pixel or group, and the result reaches the output plane
 * when its accessor is committed.
 */
#include "StillpixVer2/ImageStabilization/WarpFuse/warpfusecpu.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/trace.h"
#include "toolkit/computehostplane.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"WarpFuseCpu";

// A read-only host copy of a history plane: elements of T (one luma byte or one chroma pair),
// read with row and column clamped into the plane.
template <class T>
class HostSource {
public:
    // The width is counted in elements of T, not bytes: 960 elements of 2 bytes read as uint16_t
    // give 960. A null plane leaves the size at 0 and the result at NEB_INVALID_PARAM.
    explicit HostSource(NEBCPlane* plane)
        : m_width(plane ? plane->GetElementSize() * plane->GetWidth() / static_cast<int32_t>(sizeof(T)) : 0),
          m_height(plane ? plane->GetHeight() : 0) {
        if (plane) ReadCopy(plane);
    }
    NEB_ERROR GetResult() const { return m_result; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // Requires GetResult() to be NEB_OK, because otherwise there may be no view to read. In a
    // plane 8 wide, column -1 reads column 0 and column 8 reads column 7.
    T At(int32_t row, int32_t col) {
        return (*m_view)(std::clamp(row, 0, m_height - 1), std::clamp(col, 0, m_width - 1));
    }

private:
    void ReadCopy(NEBCPlane* plane) {
        if (plane->GetType() == NEBC_PLANE_UV)
            m_host.reset(new NEBCHostPlane<T>(NEBCTypedPlane<NEBC_PLANE_UV, NEBC_UNSIGNED_INT8>(plane)));
        else
            m_host.reset(new NEBCHostPlane<T>(NEBCTypedPlane<NEBC_PLANE_Y, NEBC_UNSIGNED_INT8>(plane)));
        m_result = m_host->GetResult();
        // An empty plane is turned into NEB_FAIL, since At would otherwise clamp to the range
        // 0..-1, which std::clamp does not allow.
        if (m_result == NEB_OK && m_width > 0 && m_height > 0)
            m_view.reset(new NEBMatrix2DAccessor<T, AddressClamp>(m_width, m_height, plane->GetHPitch(), m_host->GetData()));
        else if (m_result == NEB_OK)
            m_result = NEB_FAIL;
    }

    int32_t m_width, m_height;
    // The view points into this copy's data, so the copy is declared first and therefore destroyed
    // last.
    std::unique_ptr<NEBCHostPlane<T>> m_host;
    std::unique_ptr<NEBMatrix2DAccessor<T, AddressClamp>> m_view;
    NEB_ERROR m_result = NEB_INVALID_PARAM;
};

inline float Clamp255(float v) { return std::min(std::max(v, 0.0f), 255.0f); }

// Rounded to nearest and saturated.
inline uint8_t ToByte(float v) { return static_cast<uint8_t>(std::lround(Clamp255(v))); }

inline uint8_t Channel(uint8_t v, int) { return v; }
// The first chroma channel is the low byte: 0x4080 gives 128 for channel 0 and 64 for channel 1.
// The writers below pack in the same order.
inline uint8_t Channel(uint16_t v, int c) { return static_cast<uint8_t>(c == 0 ? (v & 0xFF) : (v >> 8)); }

// Bilinear value of channel `c` at pixel position p (after the mirror, if any).
template <class T>
float Bilinear(HostSource<T>& src, const float p[2], const int32_t step[2], const float frac[2], int c) {
    const int32_t ix = static_cast<int32_t>(std::floor(p[0])), iy = static_cast<int32_t>(std::floor(p[1]));
    // The four weights add up to 1: fractions 0.25 and 0.5 give 0.375, 0.125, 0.375 and 0.125. The
    // step is -1 on a mirrored axis, so the second sample then lies before the first.
    const float v = Channel(src.At(iy, ix), c) * (1 - frac[0]) * (1 - frac[1]) +
                    Channel(src.At(iy, ix + step[0]), c) * frac[0] * (1 - frac[1]) +
                    Channel(src.At(iy + step[1], ix), c) * (1 - frac[0]) * frac[1] +
                    Channel(src.At(iy + step[1], ix + step[0]), c) * frac[0] * frac[1];
    return Clamp255(v);
}

float Bicubic(HostSource<uint8_t>& src, const float p[2], const float frac[2], const float* table) {
    const int32_t ix = static_cast<int32_t>(std::floor(p[0])), iy = static_cast<int32_t>(std::floor(p[1]));
    // The fraction selects one of 128 phases with four weights each, so 0.5 gives phase 64 at
    // table offset 256. The cap at 127 matters because MirrorCoords can return a fraction of
    // exactly 1, which would index past the last phase.
    const int32_t phX = std::min(static_cast<int32_t>(frac[0] * 128.0f), 127);
    const int32_t phY = std::min(static_cast<int32_t>(frac[1] * 128.0f), 127);
    const float* fh = table + 4 * phX;
    const float* fv = table + 4 * phY;
    float v = 0.0f;
    // Four rows are filtered horizontally and then combined vertically. The taps run from one
    // pixel before the floor position to two after it, and At clamps those beyond the plane.
    for (int32_t r = 0; r < 4; ++r) {
        float row = 0.0f;
        for (int32_t t = 0; t < 4; ++t) row += fh[t] * src.At(iy - 1 + r, ix - 1 + t);
        v += fv[r] * row;
    }
    return Clamp255(v);
}

// The source pixel position of normalised position q in a plane of `size`, mirrored when asked.
void SourcePosition(const float q[2], int32_t win, int32_t hin, bool mirror, float p[2], int32_t step[2],
                    float frac[2]) {
    // Pixel centres lie half a pixel inside their cells: q = 0.5 in a plane 100 wide gives 49.5,
    // midway between pixels 49 and 50.
    p[0] = static_cast<float>(win) * q[0] - 0.5f;
    p[1] = static_cast<float>(hin) * q[1] - 0.5f;
    step[0] = step[1] = 1;
    if (mirror) {
        WarpFuseCpu::MirrorCoords(q, p, step, frac);
    } else {
        // Without the mirror, positions outside the plane are kept, and HostSource repeats the
        // edge pixel for them.
        frac[0] = p[0] - std::floor(p[0]);
        frac[1] = p[1] - std::floor(p[1]);
    }
}

// Accumulator for one output group of four lanes: four luma pixels or two chroma pairs. tailWt is
// the share of each lane not yet given to a frame, Yres the weighted sum so far, and Ynearest the
// samples of the frame whose position lies farthest inside its borders. The zero start of Yres is
// also the black of cropped luma.
struct FuseState {
    float Y[4] = {0, 0, 0, 0}, Ynearest[4] = {0, 0, 0, 0}, Yres[4] = {0, 0, 0, 0}, tailWt[4] = {1, 1, 1, 1};
    float nearestBorder = -1.0f;
};

}  // namespace

// Reflects positions outside 0..1 back into the plane, one axis at a time. On entry p must be size
// * q - 0.5, because the plane size is recovered from that relation; the quotient is used only for
// q above 1, so q = 0 does no harm.
void WarpFuseCpu::MirrorCoords(const float q[2], float p[2], int32_t step[2], float frac[2]) {
    for (int a = 0; a < 2; ++a) {
        const float w = (p[a] + 0.5f) / q[a];
        const bool outside = q[a] < 0.0f || q[a] > 1.0f;
        if (q[a] < 0.0f)
            p[a] = -p[a];
        else if (q[a] > 1.0f)
            p[a] = 2.0f * w - p[a];
        // The reflected p is one pixel too far in, and the reversed step with the inverted
        // fraction makes up for it. With size 100 and q = -0.01, p goes from -1.5 to 1.5, and
        // pixels 1 and 0 are averaged, which is position 0.5, the true reflection about the edge
        // at -0.5.
        step[a] = outside ? -1 : 1;
        frac[a] = p[a] - std::floor(p[a]);
        if (outside) frac[a] = 1.0f - frac[a];
    }
}

// The rectangle argument is not used by this or the other overloads.
NEB_ERROR WarpFuseCpu::WarpFuse(const NEBCPlaneInUV& in, const NEBCPlaneOutUV& out, float crop, const int32_t* dtiSeq,
                                int32_t currIndex, int32_t borderMode, const float* coeffs, NEBFloatRect) {
    return Warp(in, out, true, crop, dtiSeq, currIndex, borderMode, coeffs);
}

NEB_ERROR WarpFuseCpu::WarpFuse(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop, const int32_t* dtiSeq,
                                int32_t currIndex, int32_t borderMode, const float* coeffs, NEBFloatRect) {
    return Warp(in, out, false, crop, dtiSeq, currIndex, borderMode, coeffs);
}

NEB_ERROR WarpFuseCpu::WarpFuseWithBorderFill(const NEBCPlaneInUV& in, const NEBCPlaneOutUV& out, float crop,
                                              const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                              NEBFloatRect) {
    return BorderFill(in, out, true, false, crop, dtiSeq, currIndex, coeffs);
}

NEB_ERROR WarpFuseCpu::WarpFuseWithBorderFill(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop,
                                              const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                              NEBFloatRect) {
    return BorderFill(in, out, false, false, crop, dtiSeq, currIndex, coeffs);
}

// Bicubic filtering is offered for luma only.
NEB_ERROR WarpFuseCpu::WarpFuseWithBorderFillBicubic(const NEBCPlaneInY& in, const NEBCPlaneOutY& out, float crop,
                                                     const int32_t* dtiSeq, int32_t currIndex, const float* coeffs,
                                                     NEBFloatRect) {
    return BorderFill(in, out, false, true, crop, dtiSeq, currIndex, coeffs);
}

// Warps a single history frame, the first slot of the sequence, with one set of coefficients.
NEB_ERROR WarpFuseCpu::Warp(NEBCPlane* in, NEBCPlane* out, bool chroma, float crop, const int32_t* dtiSeq,
                            int32_t currIndex, int32_t borderMode, const float* coeffs) {
    const NEB_ERROR checked = CheckArguments(kScope, in, out, chroma, dtiSeq, currIndex, coeffs);
    if (checked != NEB_OK) return checked;
    // A failed store does not end the call as long as a slot can still be warped; its error is
    // returned only when there is none.
    const NEB_ERROR stored = StoreInputImage(currIndex, in, chroma);
    const int32_t slot = FirstSlot(chroma, dtiSeq, currIndex);
    if (slot < 0) {
        nebTrace(0, kScope, L"no frame to warp: storing the input failed with error %d", static_cast<int>(stored));
        return stored != NEB_OK ? stored : NEB_FAIL;
    }
    const int32_t W = out->GetWidth(), H = out->GetHeight();
    float c[CoefCount];
    PrepareCoefs(coeffs, CoefsNormalized, W, H, c);
    const int32_t cropDst = CalcCropDst(crop, H, chroma);
    const float r = static_cast<float>(W) / static_cast<float>(H);
    // Mode 0 blackens what falls outside the source, mode 2 mirrors it, and other values repeat
    // the edge pixels.
    const bool mirror = borderMode == 2, black = borderMode == 0;

    NEB_ERROR result = NEB_OK;
    if (!chroma) {
        HostSource<uint8_t> src(GetHistoryPlane(false, slot));
        NEBCPlane2DAccessor<uint8_t, AddressClamp> dst(out);
        if (src.GetResult() != NEB_OK) return src.GetResult();
        if (dst.GetResult() != NEB_OK) return dst.GetResult();
        const int32_t win = src.Width(), hin = src.Height();
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x0 = 0; x0 < W; x0 += 4) {
                float v[4] = {0, 0, 0, 0};
                // The crop test uses the group's first pixel, so four pixels are blackened or
                // drawn together. With cropDst 6, the group at 4 is black as a whole and the
                // picture starts at pixel 8.
                if (!(x0 < cropDst || x0 >= W - cropDst || y < cropDst || y >= H - cropDst)) {
                    const float fx = static_cast<float>(x0) / W - 0.5f, fy = static_cast<float>(y) / H - 0.5f;
                    // Multiplying by r turns x into frame heights, the unit y already has, so a
                    // rotation does not shear the picture; the division afterwards returns x to
                    // frame widths. c[4] is thus a shift in widths and c[5] one in heights.
                    const float sx = (fx * r * c[0] + fy * c[2]) / r + c[4] + 0.5f;
                    const float sy = fx * r * c[1] + fy * c[3] + c[5] + 0.5f;
                    for (int32_t j = 0; j < 4; ++j) {
                        // Only the first position of a group goes through the matrix. The others
                        // advance by c[6] and c[7], the source movement per output pixel.
                        const float q[2] = {sx + j * c[6], sy + j * c[7]};
                        float p[2], frac[2];
                        int32_t step[2];
                        SourcePosition(q, win, hin, mirror, p, step, frac);
                        v[j] = Bilinear(src, p, step, frac, 0);
                    }
                    if (black) {
                        int32_t bx = static_cast<int32_t>(win * sx - 0.5f);
                        const int32_t by = static_cast<int32_t>(hin * sy - 0.5f);
                        // Blackening works on pairs of pixels: in a source 100 wide, bx = 98 is
                        // pair 49 and kept, while bx = 100 is pair 50 and black. The second pair
                        // is taken two pixels on, whatever the actual step.
                        for (int32_t pair = 0; pair < 2; ++pair, bx += 2) {
                            if ((bx >> 1) < 0 || (bx >> 1) >= (win >> 1) || (by >> 1) < 0 || (by >> 1) >= (hin >> 1))
                                v[2 * pair] = v[2 * pair + 1] = 0.0f;
                        }
                    }
                }
                // The bound on W matters when the width is no multiple of four: at 1918 the last
                // group writes two pixels.
                for (int32_t j = 0; j < 4 && x0 + j < W; ++j) dst(y, x0 + j) = ToByte(v[j]);
            }
        }
        result = dst.Commit();
    } else {
        HostSource<uint16_t> src(GetHistoryPlane(true, slot));
        NEBCPlane2DAccessor<uint16_t, AddressClamp> dst(out);
        if (src.GetResult() != NEB_OK) return src.GetResult();
        if (dst.GetResult() != NEB_OK) return dst.GetResult();
        const int32_t win = src.Width(), hin = src.Height();
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                // 128 is neutral chroma, so cropped pixels carry no colour; zero would tint them.
                float uv[2] = {128.0f, 128.0f};
                if (!(x < cropDst || x >= W - cropDst || y < cropDst || y >= H - cropDst)) {
                    const float fx = static_cast<float>(x) / W - 0.5f, fy = static_cast<float>(y) / H - 0.5f;
                    const float q[2] = {(fx * r * c[0] + fy * c[2]) / r + c[4] + 0.5f,
                                        fx * r * c[1] + fy * c[3] + c[5] + 0.5f};
                    float p[2], frac[2];
                    int32_t step[2];
                    SourcePosition(q, win, hin, mirror, p, step, frac);
                    uv[0] = Bilinear(src, p, step, frac, 0);
                    uv[1] = Bilinear(src, p, step, frac, 1);
                    const float px = win * q[0] - 0.5f, py = hin * q[1] - 0.5f;
                    if (black && (static_cast<int32_t>(px) < 0 || px >= W || static_cast<int32_t>(py) < 0 || py >= H))
                        uv[0] = uv[1] = 128.0f;
                }
                dst(y, x) = static_cast<uint16_t>(ToByte(uv[0]) | (ToByte(uv[1]) << 8));
            }
        }
        result = dst.Commit();
    }
    if (result != NEB_OK) nebTrace(0, kScope, L"writing the output failed with error %d", static_cast<int>(result));
    return result;
}

// Blends frames in sequence order: each one takes the weight its distance from the border allows,
// and later frames receive only what is left.
NEB_ERROR WarpFuseCpu::BorderFill(NEBCPlane* in, NEBCPlane* out, bool chroma, bool bicubic, float crop,
                                  const int32_t* dtiSeq, int32_t currIndex, const float* coeffs) {
    const NEB_ERROR checked = CheckArguments(kScope, in, out, chroma, dtiSeq, currIndex, coeffs);
    if (checked != NEB_OK) return checked;
    const NEB_ERROR stored = StoreInputImage(currIndex, in, chroma);
    const int32_t W = out->GetWidth(), H = out->GetHeight();
    int32_t frameSeq[HistorySize];
    float records[HistorySize * CoefCount];
    const int32_t usable = PrepareSequence(chroma, dtiSeq, currIndex, coeffs, W, H, CoefsNormalized, frameSeq, records);
    if (frameSeq[0] < 0) {
        nebTrace(0, kScope, L"no frame to warp: storing the input failed with error %d", static_cast<int>(stored));
        return stored != NEB_OK ? stored : NEB_FAIL;
    }
    // At least one frame is used, and at most five, the size of the source arrays below.
    const int32_t numHist = std::min(std::max(usable, 1), 5);
    const float r = static_cast<float>(W) / static_cast<float>(H);
    const int32_t cropDst = CalcCropDst(crop, H, chroma);
    // Change of the blend weight per output pixel inside the border ramp, which is 1 % of the
    // width: at W = 1920 the ramp covers 19.2 pixels and the weight changes by about 0.052 per
    // pixel.
    const float overlayPpx = 1.0f / (static_cast<float>(W) * 0.01f);

    typedef std::unique_ptr<HostSource<uint8_t>> LumaSource;
    typedef std::unique_ptr<HostSource<uint16_t>> ChromaSource;
    LumaSource luma[5];
    ChromaSource uv[5];
    // All sources are read before the output is opened, so a failed read returns without writing
    // to it.
    for (int32_t j = 0; j < numHist; ++j) {
        NEB_ERROR read = NEB_OK;
        if (chroma) {
            uv[j].reset(new HostSource<uint16_t>(GetHistoryPlane(true, frameSeq[j])));
            read = uv[j]->GetResult();
        } else {
            luma[j].reset(new HostSource<uint8_t>(GetHistoryPlane(false, frameSeq[j])));
            read = luma[j]->GetResult();
        }
        if (read != NEB_OK) {
            nebTrace(0, kScope, L"reading history slot %d failed with error %d", static_cast<int>(frameSeq[j]),
                     static_cast<int>(read));
            return read;
        }
    }
    NEB_ERROR result = NEB_OK;
    {
        std::unique_ptr<NEBCPlane2DAccessor<uint8_t, AddressClamp>> dstY;
        std::unique_ptr<NEBCPlane2DAccessor<uint16_t, AddressClamp>> dstUV;
        if (chroma)
            dstUV.reset(new NEBCPlane2DAccessor<uint16_t, AddressClamp>(out));
        else
            dstY.reset(new NEBCPlane2DAccessor<uint8_t, AddressClamp>(out));
        const NEB_ERROR opened = chroma ? dstUV->GetResult() : dstY->GetResult();
        if (opened != NEB_OK) return opened;

        // Two chroma pairs or four luma pixels both fill the four lanes of FuseState.
        const int32_t groupWidth = chroma ? 2 : 4;
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x0 = 0; x0 < W; x0 += groupWidth) {
                FuseState s;
                const bool cropped = x0 < cropDst || x0 >= W - cropDst || y < cropDst || y >= H - cropDst;
                if (!cropped) {
                    const float f[2] = {static_cast<float>(x0) / W, static_cast<float>(y) / H};
                    for (int32_t j = 0; j < numHist; ++j) {
                        const float* c = records + CoefCount * j;
                        const float sx = ((f[0] - 0.5f) * r * c[0] + (f[1] - 0.5f) * c[2]) / r + c[4] + 0.5f;
                        const float sy = (f[0] - 0.5f) * r * c[1] + (f[1] - 0.5f) * c[3] + c[5] + 0.5f;
                        const int32_t samples = chroma ? 2 : 4;
                        for (int32_t k = 0; k < samples; ++k) {
                            const float q[2] = {sx + k * c[6], sy + k * c[7]};
                            float p[2], frac[2];
                            int32_t step[2];
                            if (chroma) {
                                // Sampling is mirrored here whatever the position, so a pixel that
                                // no frame covers still gets picture content.
                                SourcePosition(q, uv[j]->Width(), uv[j]->Height(), true, p, step, frac);
                                s.Y[2 * k] = Bilinear(*uv[j], p, step, frac, 0);
                                s.Y[2 * k + 1] = Bilinear(*uv[j], p, step, frac, 1);
                            } else {
                                SourcePosition(q, luma[j]->Width(), luma[j]->Height(), true, p, step, frac);
                                s.Y[k] = bicubic ? Bicubic(*luma[j], p, frac, m_bicubicCoef)
                                                 : Bilinear(*luma[j], p, step, frac, 0);
                            }
                        }
                        // The border distance is measured once, at the middle of the group:
                        // between samples 1 and 2 of four, or between the two chroma pairs.
                        const float centre = chroma ? 0.5f : 1.5f;
                        const float cx = sx + centre * c[6], cy = sy + centre * c[7];
                        const float dx = std::min(cx, 1.0f - cx), dy = std::min(cy, 1.0f - cy);
                        // Dividing by r converts the vertical distance from heights to widths, so
                        // the ramp is equally wide on all sides. The distance is negative outside
                        // the frame.
                        const float edgeDist = std::min(dx, dy / r);
                        // The weight rises linearly over the first 1 % inside the border: a
                        // distance of 0.004 gives 0.4, 0.01 or more gives 1, and outside gives 0.
                        const float wt = std::min(std::max(edgeDist / 0.01f, 0.0f), 1.0f);
                        float wtHor = 0.0f;
                        // Only on the ramp does the weight vary within a group. At 0 or 1 the
                        // slope stays zero, so all lanes get the same weight.
                        if (wt > 0.0f && wt < 1.0f) {
                            const float towardX = (1.0f - cx) - cx, towardY = (1.0f - cy) - cy;
                            auto sign = [](float v) { return static_cast<float>((v > 0.0f) - (v < 0.0f)); };
                            wtHor = dy / r >= dx ? sign(towardX) * overlayPpx * c[3] : sign(towardY) * overlayPpx * c[1];
                        }
                        float lane[4];
                        if (chroma) {
                            lane[0] = lane[1] = wt - 0.5f * wtHor;
                            lane[2] = lane[3] = wt + 0.5f * wtHor;
                        } else {
                            // Spreads the centre weight over the pixels: at W = 1920, weight 0.4
                            // and a slope of 0.052 give about 0.32, 0.37, 0.43 and 0.48.
                            lane[0] = wt - 1.5f * wtHor;
                            lane[1] = wt - 0.5f * wtHor;
                            lane[2] = wt + 0.5f * wtHor;
                            lane[3] = wt + 1.5f * wtHor;
                        }
                        // Must be evaluated before nearestBorder is raised below. On equal
                        // distances the earlier frame is kept.
                        const bool nearer = s.nearestBorder < edgeDist;
                        for (int32_t l = 0; l < 4; ++l) {
                            // Taking no more than the remainder keeps tailWt from falling below
                            // zero: lane weights of 0.4 and then 1 take 0.4 and 0.6, which uses up
                            // the lane.
                            const float take = std::min(s.tailWt[l], lane[l]);
                            s.tailWt[l] -= take;
                            if (nearer) s.Ynearest[l] = s.Y[l];
                            s.Yres[l] += s.Y[l] * take;
                        }
                        s.nearestBorder = std::max(s.nearestBorder, edgeDist);
                        // Lane weights are linear across the group, so once both outer lanes are
                        // used up the inner ones are as well, and the remaining frames need no
                        // sampling.
                        if (s.tailWt[0] == 0.0f && s.tailWt[3] == 0.0f) break;
                    }
                    // The unassigned share goes to the frame lying farthest inside, so the weights
                    // add up to 1 and the picture does not darken at its borders. With a single
                    // frame of weight 0.4, the other 0.6 comes from the same sample.
                    for (int32_t l = 0; l < 4; ++l) s.Yres[l] += s.Ynearest[l] * s.tailWt[l];
                } else if (chroma) {
                    for (float& v : s.Yres) v = 128.0f;
                }
                if (chroma) {
                    // The test against W drops the second pair when the chroma width is odd.
                    for (int32_t k = 0; k < 2 && x0 + k < W; ++k)
                        (*dstUV)(y, x0 + k) = static_cast<uint16_t>(ToByte(s.Yres[2 * k]) | (ToByte(s.Yres[2 * k + 1]) << 8));
                } else {
                    for (int32_t k = 0; k < 4 && x0 + k < W; ++k) (*dstY)(y, x0 + k) = ToByte(s.Yres[k]);
                }
            }
        }
        result = chroma ? dstUV->Commit() : dstY->Commit();
    }
    if (result != NEB_OK) nebTrace(0, kScope, L"writing the output failed with error %d", static_cast<int>(result));
    return result;
}

}  // namespace compute
}  // namespace neb
