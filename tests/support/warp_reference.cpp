/*
 * Computes warped and border-filled images on the CPU, word by word: four luma pixels or two
 * chroma pairs at a time. Source maps a word to a source position, the position is clamped or
 * mirrored into the rectangle, Sample reads the lanes and Store rounds them to bytes. The border
 * fills pass the frames in order through one Fuse per word, which carries each lane's uncovered
 * share from frame to frame. The three functions at the end read single texels and return packed
 * words instead.
 */
#include "warp_reference.h"

#include <algorithm>
#include <cmath>

namespace neb_test {

namespace {

enum Address { AddrBorder, AddrEdge, AddrMirrored };

// Returns the byte scaled to 0..1. The border test has to come before the clamp, because
// afterwards no coordinate lies outside.
double Texel(const WarpRefPlane& p, int32_t x, int32_t y, int32_t c, Address address) {
    if (address == AddrBorder && (x < 0 || x >= p.width || y < 0 || y >= p.height)) return 0.0;
    x = std::clamp(x, 0, p.width - 1);
    y = std::clamp(y, 0, p.height - 1);
    return p.At(x, y, c) / 255.0;
}

// A bilinear, normalised-coordinate sampler read of channel c, as OpenCL defines it.
double Sample(const WarpRefPlane& p, double sx, double sy, int32_t c, Address address) {
    // Subtracting the nearest even integer and dropping the sign folds a coordinate into 0..1:
    // 1.25 gives |1.25 - 2| = 0.75, and -0.25 gives 0.25.
    if (address == AddrMirrored) {
        sx = std::fabs(sx - 2.0 * std::nearbyint(0.5 * sx));
        sy = std::fabs(sy - 2.0 * std::nearbyint(0.5 * sy));
    }
    // Texel centres lie at half-integers, hence the 0.5: with a width of 4, sx = 0.5 gives u =
    // 1.5, an even mix of pixels 1 and 2.
    const double u = sx * p.width - 0.5, v = sy * p.height - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    const double a = u - fu, b = v - fv;
    int32_t i0 = int32_t(fu), j0 = int32_t(fv), i1 = i0 + 1, j1 = j0 + 1;
    // After folding, u lies between -0.5 and width - 0.5, so i0 can be -1 and i1 can be width;
    // mirroring repeats the edge pixel there.
    if (address == AddrMirrored) {
        i0 = std::max(i0, 0);
        j0 = std::max(j0, 0);
        i1 = std::min(i1, p.width - 1);
        j1 = std::min(j1, p.height - 1);
    }
    return (1 - a) * (1 - b) * Texel(p, i0, j0, c, address) + a * (1 - b) * Texel(p, i1, j0, c, address) +
           (1 - a) * b * Texel(p, i0, j1, c, address) + a * b * Texel(p, i1, j1, c, address);
}

// Clamps before the narrowing cast. In the default rounding mode ties go to even, so 0.5 gives
// 127.5 and then 128.
uint8_t Byte(double v) { return uint8_t(std::clamp(std::nearbyint(v * 255.0), 0.0, 255.0)); }

struct Pos {
    double x, y;
};

// Applies the 2x2 part of c about the picture centre, then the shift c[4], c[5]. With ratio as
// width over height, scaling x by it puts both axes in one unit while they mix. With c[0] = 1,
// c[2] = 0 and c[4] = 0.1, fx = 0.25 maps to 0.35.
Pos Source(double fx, double fy, double ratio, const float* c) {
    const double cx = fx - 0.5, cy = fy - 0.5;
    return {(cx * ratio * c[0] + cy * c[2]) / ratio + c[4] + 0.5, cx * ratio * c[1] + cy * c[3] + c[5] + 0.5};
}

Pos ClampToRect(Pos p, const WarpRefRect& r) {
    p.x = std::clamp(p.x, r.left, r.right);
    p.y = std::clamp(p.y, r.top, r.bottom);
    return p;
}

// Reflects once at each side: with a rectangle from 0.1 to 0.9, 0.05 becomes 0.15. A position far
// outside can still miss the rectangle; the mirrored addressing in Sample then folds it into the
// picture.
Pos MirrorIntoRect(Pos p, const WarpRefRect& r) {
    if (p.x < r.left) p.x = r.left + std::fabs(p.x - r.left);
    if (p.x > r.right) p.x = r.right - std::fabs(p.x - r.right);
    if (p.y < r.top) p.y = r.top + std::fabs(p.y - r.top);
    if (p.y > r.bottom) p.y = r.bottom - std::fabs(p.y - r.bottom);
    return p;
}

// Decides for a whole word by its first pixel g. With W = 64, crop = 2 and a full rectangle, the
// word at 0 is black and the one at 60 is kept, since 60 < 62.
bool Cropped(double g, double gy, double W, double H, double crop, const WarpRefRect& r) {
    return g < r.left * W + crop || g >= r.right * W - crop || gy < r.top * H + crop || gy >= r.bottom * H - crop;
}

double Sign(double v) { return double((v > 0) - (v < 0)); }

// The weights of a frame whose group centre is c, fading out towards the edges of the rectangle
// that may be sampled.
void EdgeWeights(Pos c, const WarpRefRect& r, double ratio, double a12, double a22, double overlayPpx, double& wt,
                 double& wtHor, double& edgeDist) {
    const double left = c.x - r.left, right = r.right - c.x, top = c.y - r.top, bottom = r.bottom - c.y;
    const double dx = std::min(left, right), dy = std::min(top, bottom);
    // With ratio as width over height, the division turns a vertical distance into a fraction of
    // the width, so the fade is equally wide in pixels on every side.
    edgeDist = std::min(dx, dy / ratio);
    // The fade spans 2% of the width: an edgeDist of 0.005 gives 0.25, and a centre outside the
    // rectangle, where edgeDist is negative, gives 0.
    wt = std::clamp(edgeDist / 0.02, 0.0, 1.0);
    wtHor = 0;
    // wtHor is the change of weight from one element of the word to the next. Outside the fade the
    // weight is flat, so it stays 0.
    if (wt > 0 && wt < 1)
        wtHor = dx <= dy / ratio ? Sign(right - left) * overlayPpx * a22 : Sign(bottom - top) * overlayPpx * a12;
}

// Blends the frames of one word front to back. The caller fills Y before each Add; tail is the
// share of each lane still uncovered, and Ynearest keeps the lanes of the frame lying deepest
// inside the rectangle, to fill what is left. Nothing resets it, so each word needs a new one.
struct Fuse {
    double Y[4] = {0, 0, 0, 0}, Ynearest[4] = {0, 0, 0, 0}, Yres[4] = {0, 0, 0, 0}, tail[4] = {1, 1, 1, 1};
    double nearest = -1;
    // One frame's contribution; true when lanes 0 and 3 have no weight left.
    bool Add(const double w[4], double edgeDist, int32_t plane, double nPlanes) {
        // A frame gets at most what earlier ones left: weights of 0.7 and then 0.6 take 0.7 and
        // 0.3. A take that uses up the tail equals it, so the tail becomes exactly 0.
        for (int l = 0; l < 4; ++l) {
            const double take = std::min(tail[l], w[l]);
            tail[l] -= take;
            w_take[l] = take;
        }
        // Has to run before nearest is raised; the strict comparison keeps the earlier frame on a
        // tie.
        if (nearest < edgeDist)
            for (int l = 0; l < 4; ++l) Ynearest[l] = Y[l];
        nearest = std::max(nearest, edgeDist);
        for (int l = 0; l < 4; ++l) {
            // nPlanes is the index of the last usable frame. That frame also gives the leftover
            // share to Ynearest and empties the tail, so Add returns true there at the latest: for
            // nImgs = 3, at plane 2.
            if (plane < nPlanes) {
                Yres[l] += Y[l] * w_take[l];
            } else {
                Yres[l] += Y[l] * w_take[l] + Ynearest[l] * tail[l];
                tail[l] = 0;
            }
        }
        return tail[0] == 0 && tail[3] == 0;
    }
    // Needed when the caller's five frames end before Add has returned true, as can happen with
    // nImgs above 5.
    void Finish() {
        for (int l = 0; l < 4; ++l) Yres[l] += Ynearest[l] * tail[l];
    }
    double w_take[4];
};

// Spreads the centre's weight over the lanes: wt = 0.25 and wtHor = 0.05 give luma 0.175, 0.225,
// 0.275 and 0.325. For chroma, U and V of a pair share one weight.
void LaneWeights(bool chroma, double wt, double wtHor, double w[4]) {
    if (chroma) {
        w[0] = w[1] = wt - 0.5 * wtHor;
        w[2] = w[3] = wt + 0.5 * wtHor;
    } else {
        for (int l = 0; l < 4; ++l) w[l] = wt + (l - 1.5) * wtHor;
    }
}

// Frame `plane` of a group at normalised f: the lanes in Y and the weights.
void TransformNormalized(Fuse& s, bool chroma, double fx, double fy, const WarpRefPlane& image, const float* c,
                         double ratio, double overlayPpx, const WarpRefRect& rect, double& wt, double& wtHor,
                         double& edgeDist) {
    const Pos src = Source(fx, fy, ratio, c);
    if (chroma) {
        for (int k = 0; k < 2; ++k) {
            const Pos p = MirrorIntoRect({src.x + k * double(c[6]), src.y + k * double(c[7])}, rect);
            s.Y[2 * k] = Sample(image, p.x, p.y, 0, AddrMirrored);
            s.Y[2 * k + 1] = Sample(image, p.x, p.y, 1, AddrMirrored);
        }
    } else {
        for (int k = 0; k < 4; ++k) {
            const Pos p = MirrorIntoRect({src.x + k * double(c[6]), src.y + k * double(c[7])}, rect);
            s.Y[k] = Sample(image, p.x, p.y, 0, AddrMirrored);
        }
    }
    // The mean lane index. The centre uses the position before mirroring, so a frame that does not
    // reach this spot weighs 0 although its mirrored lanes hold values.
    const double centre = chroma ? 0.5 : 1.5;
    EdgeWeights({src.x + centre * c[6], src.y + centre * c[7]}, rect, ratio, c[1], c[3], overlayPpx, wt, wtHor, edgeDist);
}

// Lanes beyond the width are dropped: with a luma width of 1366, word 341 writes just pixels 1364
// and 1365.
void Store(WarpRefPlane& out, int32_t gx, int32_t gy, const double v[4]) {
    if (out.channels == 1) {
        for (int j = 0; j < 4; ++j)
            if (4 * gx + j < out.width) out.data[size_t(gy) * out.width + 4 * gx + j] = Byte(v[j]);
    } else {
        for (int k = 0; k < 2; ++k)
            if (2 * gx + k < out.width)
                for (int ch = 0; ch < 2; ++ch) out.data[(size_t(gy) * out.width + 2 * gx + k) * 2 + ch] = Byte(v[2 * k + ch]);
    }
}

void StoreBlack(WarpRefPlane& out, int32_t gx, int32_t gy) {
    const double black[4] = {0, 0, 0, 0}, grey[4] = {128 / 255.0, 128 / 255.0, 128 / 255.0, 128 / 255.0};
    Store(out, gx, gy, out.channels == 1 ? black : grey);
}

// Expects values on the 0..255 scale, unlike Byte; lane 0 goes into the lowest byte.
uint32_t Pack(const double v[4]) {
    uint32_t word = 0;
    for (int j = 0; j < 4; ++j) word |= uint32_t(std::clamp(std::nearbyint(v[j]), 0.0, 255.0)) << (8 * j);
    return word;
}

}  // namespace

WarpRefPlane WarpRefWarp(const WarpRefPlane& src, WarpRefMode mode, const float c[16], double ratio, uint32_t crop,
                         const WarpRefRect& rect) {
    const bool chroma = src.channels == 2;
    WarpRefPlane out(src.width, src.height, src.channels);
    const double W = src.width, H = src.height;
    const int32_t perWord = chroma ? 2 : 4;
    const int32_t words = (src.width + perWord - 1) / perWord;
    const Address address = mode == WarpRefMirror ? AddrMirrored : AddrBorder;
    for (int32_t gy = 0; gy < src.height; ++gy) {
        for (int32_t gx = 0; gx < words; ++gx) {
            if (Cropped(double(perWord * gx), gy, W, H, crop, rect)) {
                StoreBlack(out, gx, gy);
                continue;
            }
            // W / perWord stays unrounded, so x is the word's first pixel over the true width,
            // even when the last word is partial.
            const Pos s = Source(gx / (W / perWord), gy / H, ratio, c);
            double v[4];
            for (int j = 0; j < (chroma ? 2 : 4); ++j) {
                Pos p = {s.x + j * double(c[6]), s.y + j * double(c[7])};
                p = mode == WarpRefMirror ? MirrorIntoRect(p, rect) : ClampToRect(p, rect);
                if (chroma) {
                    v[2 * j] = Sample(src, p.x, p.y, 0, address);
                    v[2 * j + 1] = Sample(src, p.x, p.y, 1, address);
                } else {
                    v[j] = Sample(src, p.x, p.y, 0, address);
                }
            }
            // The samples above came from clamped positions, so pairs outside the rectangle are
            // blanked here, from a position worked out again without the clamp. Luma is tested in
            // steps of two pixels.
            if (mode == WarpRefBlack) {
                const int shift = chroma ? 0 : 1;
                const float fw = float(W), fh = float(H);
                // The casts cut towards zero, so left = 0 gives -0.5 and then 0. For a luma width
                // of 64 and right = 1, 63.5 becomes 63 and then 31.
                const int32_t left = int32_t(float(rect.left) * fw - 0.5f) >> shift,
                              top = int32_t(float(rect.top) * fh - 0.5f) >> shift;
                const int32_t right = int32_t(float(rect.right) * fw - 0.5f) >> shift,
                              bottom = int32_t(float(rect.bottom) * fh - 0.5f) >> shift;
                // Thresholds on converted positions and bounds: taken in single precision, as the
                // kernels take them, so that a value within rounding of a pixel boundary is decided
                // alike.
                const float rf = float(ratio), cxf = float(gx) / (float(src.width) / float(perWord)) - 0.5f,
                            cyf = float(gy) / float(src.height) - 0.5f;
                // The mapping of Source again. The grouping matters in single precision: another
                // order could round to the other side of a pixel boundary.
                const float sxf = (cxf * (rf * c[0]) + cyf * c[2]) / rf + c[4] + 0.5f;
                const float syf = cxf * (rf * c[1]) + cyf * c[3] + c[5] + 0.5f;
                const int32_t x = int32_t(sxf * float(W) - 0.5f), y = int32_t(syf * float(H) - 0.5f);
                const double blackValue = chroma ? 0.5 : 0.0;
                for (int pair = 0; pair < 2; ++pair) {
                    const int32_t px = (x + pair * (chroma ? 1 : 2)) >> shift, py = y >> shift;
                    if (px < left || px >= right || py < top || py >= bottom) v[2 * pair] = v[2 * pair + 1] = blackValue;
                }
            }
            Store(out, gx, gy, v);
        }
    }
    return out;
}

WarpRefPlane WarpRefBorderFill(const std::vector<const WarpRefPlane*>& frames, int32_t nImgs, const float* records,
                               double ratio, uint32_t crop, const WarpRefRect& rect) {
    // The first frame sets the output size, so the list must not be empty.
    const WarpRefPlane& first = *frames[0];
    const bool chroma = first.channels == 2;
    WarpRefPlane out(first.width, first.height, first.channels);
    const double W = first.width, H = first.height;
    const int32_t perWord = chroma ? 2 : 4;
    // overlayPpx is the weight gained per pixel of the fade, 0.05 for a width of 1000; its 0.02
    // has to match the one in EdgeWeights.
    const double nPlanes = nImgs - 1, overlayPpx = 1.0 / (W * 0.02);
    for (int32_t gy = 0; gy < first.height; ++gy) {
        for (int32_t gx = 0; perWord * gx < first.width; ++gx) {
            const double g = perWord * gx;
            if (Cropped(g, gy, W, H, crop, rect)) {
                StoreBlack(out, gx, gy);
                continue;
            }
            Fuse s;
            bool done = false;
            // Stops once the word is covered. As the last usable frame always covers it, frames
            // and records past nImgs are not read.
            for (int32_t plane = 0; plane < 5 && !done; ++plane) {
                double wt, wtHor, edgeDist, w[4];
                TransformNormalized(s, chroma, g / W, gy / H, *frames[plane], records + 16 * plane, ratio, overlayPpx,
                                    rect, wt, wtHor, edgeDist);
                LaneWeights(chroma, wt, wtHor, w);
                done = s.Add(w, edgeDist, plane, nPlanes);
            }
            if (!done) s.Finish();
            Store(out, gx, gy, s.Yres);
        }
    }
    return out;
}

WarpRefPlane WarpRefBorderFillBicubic(const std::vector<const WarpRefPlane*>& frames, int32_t nImgs,
                                      const float* records, const float* table, double ratio, uint32_t crop,
                                      const WarpRefRect& rect) {
    const WarpRefPlane& first = *frames[0];
    WarpRefPlane out(first.width, first.height, 1);
    // Positions and limits use the width padded to whole words: a width of 1366 gives Wt = 342 and
    // W = 1368.
    const int32_t Wt = (first.width + 3) / 4, Hi = first.height;
    const double H = Hi, W = 4.0 * Wt;
    const float* e = records;
    const double nPlanes = nImgs - 1, overlayPpx = 1.0 / (W * 0.02);
    // Takes a word column and a row and returns pixels, hence the factors of 4; e[8], e[9] is the
    // centre in words and rows.
    auto pixelMap = [&](double qx, double qy) {
        const double dx = qx - e[8], dy = qy - e[9];
        return Pos{dx * 4 * e[0] + dy * e[2] + 4 * double(e[8]) + e[4], dx * 4 * e[1] + dy * e[3] + e[9] + e[5]};
    };
    // A texel of frame 0 (four pixels, padding beyond the width read as 0), clamped to the edge.
    auto texelBytes = [&](int32_t tx, int32_t ty, double out4[4]) {
        tx = std::clamp(tx, 0, Wt - 1);
        ty = std::clamp(ty, 0, Hi - 1);
        for (int b = 0; b < 4; ++b) out4[b] = 4 * tx + b < first.width ? first.At(4 * tx + b, ty) : 0.0;
    };
    const int32_t groupsX = (Wt + 3) / 4, groupsY = (Hi + 15) / 16;
    double tile[27][28];
    for (int32_t by = 0; by < groupsY; ++by) {
        for (int32_t bx = 0; bx < groupsX; ++bx) {
            const Pos t0 = pixelMap(4.0 * bx, 16.0 * by);
            // The tile starts at the mapped first word less the margin e[10], e[11]. Texels begin
            // at multiples of 4, and sub is the distance of ox from that start; floor keeps it in
            // 0..3 below zero too, so -3 gives 1.
            const double ox = std::floor(t0.x - e[10]), oy = std::floor(t0.y - e[11]);
            const int32_t sub = int32_t(ox - 4 * std::floor(ox / 4));
            for (int32_t c = 0; c < 7; ++c) {
                const int32_t tx = int32_t(std::floor(ox / 4 + c));
                const double dl = tx - rect.left * Wt, dr = rect.right * Wt - tx - 1;
                const double mx = std::min(dl, dr);
                // Mirrors with the edge texel repeated: for left = 0, texel -1 reads 0 and -2
                // reads 1.
                const int32_t mtx = mx < 0 ? tx - int32_t((2 * mx + 1) * Sign(dr - dl)) : tx;
                for (int32_t r = 0; r < 27; r += 3) {
                    const int32_t ty0 = int32_t(oy) + r;
                    const double dt = ty0 - rect.top * H, db = rect.bottom * H - ty0 - 1, sy = Sign(db - dt);
                    for (int32_t k = 0; k < 3; ++k) {
                        // The nearer side is chosen once per three rows and sy carries the
                        // distance on: with H = 100, bottom = 1 and ty0 = 99, rows 100 and 101
                        // read 99 and 98.
                        const double my = std::min(dt, db) + k * sy;
                        const int32_t ty = my < 0 ? ty0 + k - int32_t((2 * my + 1) * sy) : ty0 + k;
                        double bytes[4];
                        texelBytes(mtx, ty, bytes);
                        // The pixels inside a mirrored texel turn round as well: pixel -1, the
                        // last of texel -1, has to show pixel 0.
                        if (mtx != tx) std::reverse(bytes, bytes + 4);
                        for (int b = 0; b < 4; ++b) tile[r + k][4 * c + b] = bytes[b];
                    }
                }
            }
            for (int32_t ly = 0; ly < 16; ++ly) {
                for (int32_t lx = 0; lx < 4; ++lx) {
                    const int32_t gx = 4 * bx + lx, gy = 16 * by + ly;
                    if (gx >= Wt || gy >= Hi) continue;
                    const Pos t = pixelMap(gx, gy);
                    const double p0x = t.x - ox + sub, p0y = t.y - oy;
                    Fuse s;
                    for (int j = 0; j < 4; ++j) {
                        const double px = p0x + j * double(e[6]), py = p0y + j * double(e[7]);
                        const double fx = std::floor(px), fy = std::floor(py);
                        // The fraction picks one of 128 phases, 0.5 giving 64. The cap matters for
                        // a tiny negative px, whose fraction can round to 1.
                        const float* fh = table + 4 * std::min(int32_t((px - fx) * 128), 127);
                        const float* fv = table + 4 * std::min(int32_t((py - fy) * 128), 127);
                        // Taps run from q - 1 to q + 2, so these limits keep them in columns 0..27
                        // and rows 0..26.
                        const int32_t qx = std::clamp(int32_t(fx), 1, 25), qy = std::clamp(int32_t(fy), 1, 24);
                        double v = 0;
                        for (int rr = 0; rr < 4; ++rr) {
                            double row = 0;
                            for (int tt = 0; tt < 4; ++tt) row += fh[tt] * tile[qy - 1 + rr][qx - 1 + tt];
                            v += fv[rr] * row;
                        }
                        s.Y[j] = v / 255.0;
                    }
                    const double fxn = double(gx) / Wt, fyn = gy / H;
                    double wt, wtHor, edgeDist, w[4];
                    {
                        // In record 0 the slots from 4 to 11 serve the pixel form, so the
                        // normalised shift and step come from 12 to 15 and are put where Source
                        // expects them.
                        const float n[8] = {e[0], e[1], e[2], e[3], e[12], e[13], e[14], e[15]};
                        const Pos src = Source(fxn, fyn, ratio, n);
                        EdgeWeights({src.x + 1.5 * e[14], src.y + 1.5 * e[15]}, rect, ratio, e[1], e[3], overlayPpx, wt, wtHor,
                                    edgeDist);
                    }
                    LaneWeights(false, wt, wtHor, w);
                    bool done = s.Add(w, edgeDist, 0, nPlanes);
                    if (Cropped(4.0 * gx, gy, W, H, crop, rect)) {
                        StoreBlack(out, gx, gy);
                        continue;
                    }
                    // Frame 0 has been added from the tile; the later ones go through their
                    // normalised records and bilinear reads.
                    for (int32_t plane = 1; plane < 5 && !done; ++plane) {
                        TransformNormalized(s, false, fxn, fyn, *frames[plane], records + 16 * plane, ratio, overlayPpx,
                                            rect, wt, wtHor, edgeDist);
                        LaneWeights(false, wt, wtHor, w);
                        done = s.Add(w, edgeDist, plane, nPlanes);
                    }
                    if (!done) s.Finish();
                    Store(out, gx, gy, s.Yres);
                }
            }
        }
    }
    return out;
}

std::vector<uint32_t> WarpRefWarpFuseY(const WarpRefPlane& src, int32_t pitch4, const float a[4], const float d[8],
                                       float cntrx, float cntry) {
    std::vector<uint32_t> out(size_t(pitch4) * src.height);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < pitch4; ++x) {
            // The texel that contains a position: taken in single precision, as the kernel takes it.
            const float fx = float(x) - cntrx, fy = float(y) - cntry;
            // a takes words straight to source pixels, so its x terms carry the factor of 4: with
            // a = {4, 0, 0, 1} and cntrx = 8, x = 9 gives 4 + 32 = 36. d adds one offset per lane.
            const float sx = fx * a[0] + fy * a[2] + 4.0f * cntrx, sy = fx * a[1] + fy * a[3] + cntry;
            double v[4];
            for (int j = 0; j < 4; ++j)
                v[j] = 255.0 * Texel(src, int32_t(std::floor(sx + d[2 * j])), int32_t(std::floor(sy + d[2 * j + 1])), 0,
                                     AddrBorder);
            out[size_t(y) * pitch4 + x] = Pack(v);
        }
    return out;
}

std::vector<uint32_t> WarpRefWarpFuseUV(const WarpRefPlane& src, int32_t pitch4, const float a[4], const float d[4],
                                        float cntrx, float cntry) {
    std::vector<uint32_t> out(size_t(pitch4) * src.height);
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < pitch4; ++x) {
            const float fx = float(x) - cntrx, fy = float(y) - cntry;
            // A word spans two pairs here, so the centre is scaled by 2, and U and V share their
            // pair's offset.
            const float sx = fx * a[0] + fy * a[2] + 2.0f * cntrx, sy = fx * a[1] + fy * a[3] + cntry;
            double v[4];
            for (int j = 0; j < 2; ++j)
                for (int ch = 0; ch < 2; ++ch)
                    v[2 * j + ch] = 255.0 * Texel(src, int32_t(std::floor(sx + d[2 * j])),
                                                  int32_t(std::floor(sy + d[2 * j + 1])), ch, AddrBorder);
            out[size_t(y) * pitch4 + x] = Pack(v);
        }
    return out;
}

std::vector<uint32_t> WarpRefFrameShiftY(const WarpRefPlane& src, int32_t pitch4, int32_t xShift, int32_t yShift) {
    std::vector<uint32_t> out(size_t(pitch4) * src.height);
    const int32_t texels = (src.width + 3) / 4;
    // Rounds down to whole words, below zero too: 5 gives 1 and -1 gives -1.
    const int32_t groups = int32_t(std::floor(xShift / 4.0));
    for (int32_t y = 0; y < src.height; ++y)
        for (int32_t x = 0; x < pitch4; ++x) {
            const int32_t tx = x + groups, ty = y + yShift;
            uint32_t word = 0;
            if (tx >= 0 && tx < texels && ty >= 0 && ty < src.height)
                for (int b = 0; b < 4; ++b)
                    if (4 * tx + b < src.width) word |= uint32_t(src.At(4 * tx + b, ty)) << (8 * b);
            out[size_t(y) * pitch4 + x] = word;
        }
    return out;
}

}  // namespace neb_test
