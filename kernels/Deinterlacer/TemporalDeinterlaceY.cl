// The missing luma line: motion-adaptive choice between the spatial value along the edge
// direction and the neighbouring fields in time.
//
// Work item (j, i) handles the four pixels of texel j of the missing line next to field row i.
// It picks a direction code per pixel (HD=0: the second choice where few neighbours agree in
// sign with the first), interpolates the spatial value S along it, measures the activity of the
// same-parity fields around the pixel (written to the future difference map, read back as the
// past one two fields later), decides per pixel whether the picture is static towards the
// future and the past, and writes the median of S and the temporal value's tolerance band
// where it is static, S elsewhere. The static decisions go to the motion map, two bits per
// pixel (future in the upper, past in the lower bit).
//
// The pull-down statistics of the current parity steer the decisions; work item (0, 0) ages
// those of the other parity, which no work item of this launch reads.
//
// Reads beyond the field give 0, except for the missing line that has a field line on one side
// only: there every field is read as if its nearest row went on, so that where the picture
// moves the line is the field's own line.
#include "neb_deinterlace_dir.h"

inline int Sign3(int v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
// The signed direction of a code byte.
inline int CodeDirection(uint code) { return ((int)(char)(uchar)code) >> 2; }
inline uint CodeByte(uint word, int k) { return (word >> (8 * k)) & 255; }

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void temporalDeinterlaceY(
    __global uint* frameOut, __global const uint* frameIn, __global uint* motionMapOutUint,
    __global const uint* pastDiff, __global uint* futrDiff, __global int* pullDownInfo,
    __global const uint* restrict currField, __global const uint* restrict prevField1,
    __global const uint* restrict prevField2, __global const uint* restrict nextField1,
    __global const uint* restrict nextField2, int outputPitch, int inFieldTop0Bot1, int4 currShape,
    int4 prevShape1, int4 nextShape1, int4 nextShape2) {
    __local uint tileCurr[DD_TILE_W * DD_TILE_H];
    __local uint tileNext2[DD_TILE_W * DD_TILE_H];
    __local uint tileNext1[DD_TILE_W * DD_TILE_H];
    __local uint tilePrev1[DD_TILE_W * DD_TILE_H];
    __local uchar motionBytes[64];
    DDLoadTile(tileCurr, currField, currShape);
    DDLoadTile(tileNext2, nextField2, nextShape2);
    DDLoadTile(tileNext1, nextField1, nextShape1);
    DDLoadTile(tilePrev1, prevField1, prevShape1);
    barrier(CLK_LOCAL_MEM_FENCE);

    const int j = get_global_id(0);
    const int i = get_global_id(1);
    const int lid = get_local_id(1) * 8 + get_local_id(0);
    const int t = inFieldTop0Bot1 & 1;
    int pullDownType = inFieldTop0Bot1 >> 1;
    const int height = currShape.z;
    const int width = currShape.y;
    const bool active = j < outputPitch && 2 * i + t < 2 * height;

    // ---- pull-down state of this parity ----
    const int blocks = ((int)get_global_size(1) + 31) / 32 * ((int)get_global_size(0) / 8);
    const int previousSum = pullDownInfo[4 * t] / (32 * blocks);
    const int currentSum = pullDownInfo[4 * t + 1] / (32 * blocks);
    int counter = pullDownInfo[4 * t + 2];
    if (pullDownType != 4) {
        if ((previousSum <= 0) != (currentSum <= 0)) {
            counter = 3;
            pullDownType = 3;
        } else if (counter > 0) {
            pullDownType = counter;
        }
    }
    if (j == 0 && i == 0) {
        const int o = 4 * (1 - t);
        pullDownInfo[o] = pullDownInfo[o + 1];
        pullDownInfo[o + 1] = 0;
        pullDownInfo[o + 2] = counter - 1;
        pullDownInfo[o + 3] = 0;
    }

    uchar motion = 0;
    if (active) {
        // Rows R0, U, L, R2 of the current field and of the field two later; rows i - 1, i, i + 1
        // of the opposite-parity fields before and after.
        uchar cur[4][DD_ROW_PIXELS], nx2[4][DD_ROW_PIXELS], nx1[3][DD_ROW_PIXELS], pv1[3][DD_ROW_PIXELS];
        const int r0 = i - 1 - t;
        // The missing line beside one field line only (frame row 0 of a bottom field, the last
        // frame row of a top field) reads the rows beyond the field as the field's nearest row,
        // in every field: read as 0 they would halve its spatial value. Other lines read them as
        // they are (0 beyond the field); the clamp leaves their rows alone.
        const bool oneSided = (t == 1 && i == 0) || (t == 0 && i == height - 1);
        const int firstRow = oneSided ? 0 : i - 2;
        const int lastRow = oneSided ? height - 1 : i + 2;
        for (int r = 0; r < 4; ++r) {
            DDTileRow(tileCurr, clamp(r0 + r, firstRow, lastRow), cur[r]);
            DDTileRow(tileNext2, clamp(r0 + r, firstRow, lastRow), nx2[r]);
        }
        for (int r = 0; r < 3; ++r) {
            DDTileRow(tileNext1, clamp(i - 1 + r, firstRow, lastRow), nx1[r]);
            DDTileRow(tilePrev1, clamp(i - 1 + r, firstRow, lastRow), pv1[r]);
        }
        const uint bestAngles = frameIn[(2 * i) * outputPitch + j];
        const uint alterAngles = frameIn[(2 * i + 1) * outputPitch + j];
#if !HD
        const bool interior = i > 0 && i < height - 1 && j > 0 && j < width - 1;
        uint rowAbove[3] = {0, 0, 0}, rowSame[3] = {0, 0, 0}, rowBelow[3] = {0, 0, 0};
        if (interior) {
            for (int m = 0; m < 3; ++m) {
                rowAbove[m] = frameIn[(2 * (i - 1)) * outputPitch + j - 1 + m];
                rowSame[m] = frameIn[(2 * i) * outputPitch + j - 1 + m];
                rowBelow[m] = frameIn[(2 * (i + 1)) * outputPitch + j - 1 + m];
            }
        }
#endif
        const uint pastWord = pastDiff[i * outputPitch + j];
        uchar outBytes[4], futrBytes[4];
        for (int px = 0; px < 4; ++px) {
            const int c = DD_ROW_ORIGIN + px;
#define R0(o) ((int)cur[0][c + (o)])
#define U(o) ((int)cur[1][c + (o)])
#define L(o) ((int)cur[2][c + (o)])
#define R2(o) ((int)cur[3][c + (o)])
            // ---- 1. direction ----
            uint code = CodeByte(bestAngles, px);
#if !HD
            if (interior) {
                const int s = Sign3(CodeDirection(code));
                int vote = 1;
                // Pixel px of the word triple sits at 4 + px; neighbours at 3 + px and 5 + px.
                for (int q = 3 + px; q <= 5 + px; ++q) {
                    const uint above = CodeByte(rowAbove[q / 4], q % 4);
                    const uint below = CodeByte(rowBelow[q / 4], q % 4);
                    vote += Sign3(CodeDirection(above)) == s;
                    vote += Sign3(CodeDirection(below)) == s;
                    if (q != 4 + px) vote += Sign3(CodeDirection(CodeByte(rowSame[q / 4], q % 4))) == s;
                }
                if (vote <= 2) code = CodeByte(alterAngles, px);
            }
#endif
            const int a = CodeDirection(code);
            const int kind = code & 3;
            // ---- 2. directional sample ----
            const int h = abs(a) / 2;
            const int o = abs(a) % 2;
            int pUp, pDn;
            if (a >= 0) {
                pUp = U(h) + U(h + o);
                pDn = L(-h) + L(-h - o);
            } else {
                pUp = L(h) + L(h + o);
                pDn = U(-h) + U(-h - o);
            }
            if (a != 0 && kind == 1) pUp = pDn;
            if (a != 0 && kind == 2) pDn = pUp;
            // ---- 3. spatial value ----
            const int vUp = 2 * U(0), vDn = 2 * L(0);
            const int cUL = min(abs(U(h) - L(h)), abs(U(-h) - L(-h)));
            int S;
            if (abs(a) < 11 && cUL > 16) {
                S = ((pUp + pDn) * 4 + 2) / 16;
            } else {
                const int lo = min(min(vUp, vDn), min(pUp, pDn));
                const int hi = max(max(vUp, vDn), max(pUp, pDn));
                S = ((vUp + vDn + pUp + pDn - lo - hi) * 4 + 2) / 16;
            }
            // ---- 5. motion statistics ----
            const int prev = pv1[1][c], next = nx1[1][c];
            int sum = 0, minPix = 255, maxPix = 0, fd = 0;
            for (int r = 0; r < 4; ++r) {
                for (int dx = -3; dx <= 3; ++dx) {
                    const int v = cur[r][c + dx];
                    sum += v;
                    minPix = min(minPix, v);
                    maxPix = max(maxPix, v);
                    fd += abs((int)nx2[r][c + dx] - v) / 4;
                }
            }
            const int lum = (sum + prev + next) / 30;
            const int blockRange = max(maxPix, min(prev, next)) - min(minPix, max(prev, next));
            const int futr = min(fd, 255);
            const int past = (int)CodeByte(pastWord, px);
            int futr2 = 0, past2 = 0;
            for (int r = 0; r < 2; ++r) {
                // Row U (r = 0) or L (r = 1) against the mean of the opposite-parity lines around it:
                // rows i + r - 1 and i + r, which are nx1/pv1 rows r and r + 1.
                for (int dx = -3; dx <= 3; ++dx) {
                    const int v = cur[1 + r][c + dx];
                    const int mn = ((int)nx1[r][c + dx] + (int)nx1[r + 1][c + dx] + 1) / 2;
                    const int mp = ((int)pv1[r][c + dx] + (int)pv1[r + 1][c + dx] + 1) / 2;
                    futr2 += abs(mn - v) / 4;
                    past2 += abs(mp - v) / 4;
                }
            }
            futr2 = futr2 / 4 + futr;
            past2 = past2 / 4 + past;
            float dhdv = 1.0f;
#if !HD
            {
                int col[7];
                for (int dx = -3; dx <= 3; ++dx)
                    col[dx + 3] = R0(dx) + U(dx) + L(dx) + R2(dx);
                int dh = 0;
                for (int m = 0; m < 6; ++m) dh += abs(col[m + 1] - col[m]);
                int dv = 0;
                for (int dx = -3; dx <= 2; ++dx)
                    dv += abs(R0(dx) - U(dx)) + abs(U(dx) - L(dx)) + abs(L(dx) - R2(dx));
                if (dv == 0) dv = 1;
                dhdv = (float)dh / (float)dv;
            }
#endif
            float contrast = (float)(1 + blockRange / 28);
            float coeff = (float)(lum + minPix) / 512.0f;
            if (coeff < 0.1f) coeff = 2.0f;
            int thrMotion = (int)floor(coeff * contrast * 32.0f);
            // ---- 6. static decisions ----
            int F, P;
            if (pullDownType > 0) {
                const int small2 = (int)floor(contrast * 16.0f / 2.0f);
                F = futr < thrMotion / 4 || futr2 < small2;
                P = past < thrMotion / 4 || past2 < small2;
                if (pullDownType == 4) F = P = 0;
                if (lum > 48) {
                    F = P = F && P;
                } else {
                    F = P = 1;
                }
            } else {
                if (dhdv > 2.0f) {
                    contrast = 0.5f;
                    thrMotion = thrMotion / 4;
                }
                const int small = (int)floor(contrast * 16.0f);
                F = futr < thrMotion || futr < small;
                P = past < thrMotion || past < small;
                const int range = maxPix - minPix;
                const bool calm = futr + past < 32;
                if (!(range > 16 || calm)) F = P = 0;
                if (!(F && P) && !(range > 64 || calm)) F = P = 0;
            }
            if (!(F && P)) {
                F = F && (futr2 < thrMotion || futr < 16);
                P = P && (past2 < thrMotion || past < 16);
            }
            // ---- 7. temporal value and tolerance ----
            int cc = 0;
            for (int dx = -1; dx <= 1; ++dx) cc = max(cc, (int)abs((int)nx1[1][c + dx] - (int)pv1[1][c + dx]));
            cc *= 4;
            const int fD = max(futr * 8 / 28, cc);
            const int pD = max(past * 8 / 28, cc);
            int T = 0, R = 0;
            if (F && P) {
                T = (prev + next + 1) / 2;
                R = (fD + pD) / 8;
            } else if (F) {
                T = next;
                R = fD / 4;
            } else if (P) {
                T = prev;
                R = pD / 4;
            }
            T = min(T, 255);
            R = min(R, 255);
            // ---- 8. output ----
            int value = S;
            if (F || P) value = clamp(S, T - R, T + R);
            outBytes[px] = (uchar)clamp(value, 0, 255);
            futrBytes[px] = (uchar)futr;
            motion |= (uchar)(((F << 1) | P) << (2 * px));
#undef R0
#undef U
#undef L
#undef R2
        }
        frameOut[(2 * i + t + 1 - 2 * t) * outputPitch + j] = DDPack(outBytes);
        futrDiff[i * outputPitch + j] = DDPack(futrBytes);
    }
    // ---- 9. motion map: every fourth work item of a row writes four texels' bytes ----
    motionBytes[lid] = motion;
    barrier(CLK_LOCAL_MEM_FENCE);
    if (active && (get_local_id(0) & 3) == 0) {
        uchar four[4];
        for (int m = 0; m < 4; ++m) four[m] = motionBytes[lid + m];
        motionMapOutUint[i * (outputPitch / 4) + j / 4] = DDPack(four);
    }
}
