// Edge directions of the missing luma line next to each field row.
//
// Work item (j, i) copies texel j of field row i into its frame row and rates, for each of the
// four pixels of the missing line beside it, the direction of the local edge: a local search
// over small shifts of the rows around the line (step k of two mirrored families of sums of
// absolute differences, weighed by how smooth the rows are), and a long-range search over
// displacements up to 12 pixels, rated in floating point. A first and a second choice are
// written as code bytes ((direction & 63) << 2 | kind) to rows 2i and 2i + 1 of the direction
// map. A missing line with a field line on one side only (frame row 0 of a bottom field, the
// last frame row of a top field) gets the code 0x03.
//
// Built with HD=0 (directions up to 11, four candidate kinds, every displacement) and HD=1
// (frames of 1280 pixels and more: directions up to 7, two kinds, even displacements).
#include "neb_deinterlace_dir.h"

#if HD
#define LOCAL_LIMIT 7
#else
#define LOCAL_LIMIT 11
#endif

typedef struct {
    float rating;
    int d;
    float dhmax;
} Candidate;

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void directionalDeinterlaceY(
    __global uint* frameOut, __global uint* frameIn, read_only image2d_t currField, int outputPitch,
    int inFieldTop0Bot1) {
    __local uint tile[DD_TILE_W * DD_TILE_H];
    DDLoadTile(tile, currField);
    barrier(CLK_LOCAL_MEM_FENCE);

    const int j = get_global_id(0);
    const int i = get_global_id(1);
    const int t = inFieldTop0Bot1 & 1;
    const int height = get_image_height(currField);
    if (j >= outputPitch || 2 * i + t >= 2 * height) return;

    // Rows R0, U, L, R2 around the missing line.
    uchar rows[4][DD_ROW_PIXELS];
    const int r0 = i - 1 - t;
    for (int r = 0; r < 4; ++r) DDTileRow(tile, r0 + r, rows[r]);
    // The field texel: row U of a top field, row L of a bottom one.
    {
        uchar own[4];
        for (int k = 0; k < 4; ++k) own[k] = rows[1 + t][DD_ROW_ORIGIN + k];
        frameOut[(2 * i + t) * outputPitch + j] = DDPack(own);
    }
    if ((t == 1 && i == 0) || (t == 0 && i == height - 1)) {
        frameIn[(2 * i) * outputPitch + j] = 0x03030303u;
        frameIn[(2 * i + 1) * outputPitch + j] = 0x03030303u;
        return;
    }

    uchar firstCodes[4], secondCodes[4];
    for (int px = 0; px < 4; ++px) {
        const int c = DD_ROW_ORIGIN + px;
#define R0(o) ((int)rows[0][c + (o)])
#define U(o) ((int)rows[1][c + (o)])
#define L(o) ((int)rows[2][c + (o)])
#define R2(o) ((int)rows[3][c + (o)])
        // ---- local search ----
        uint minFirst = 0x7FFFF300u, minMirror = 0x7FFFF300u;
        uint sL = 0, sR = 0, sULR = 0, sDLR = 0;
        float sumUR = 0.f, sumUL = 0.f, sumLR = 0.f, sumLL = 0.f;
        for (int k = 0; k <= LOCAL_LIMIT; ++k) {
            for (int fam = 0; fam < 2; ++fam) {
                // fam 0: the upper row shifted right of the lower one; fam 1 mirrored (U <-> L,
                // R0 <-> R2).
                const int a = fam ? 2 : 1;  // row index of "upper"
                const int b = fam ? 1 : 2;  // row index of "lower"
                const int ra = fam ? 3 : 0; // row beyond "upper"
                const int rb = fam ? 0 : 3; // row beyond "lower"
                uint z = 0, zw = 0, y = 0, xy = 0;
                for (int m = 0; m < 4; ++m) {
                    z += abs((int)rows[a][c - 1 + m] - (int)rows[b][c - 1 - k + m]) +
                         abs((int)rows[a][c - 2 + m] - (int)rows[b][c - 2 - k + m]);
                    zw += abs((int)rows[b][c - 1 + m] - (int)rows[rb][c - 1 - k + m]) +
                          abs((int)rows[b][c - 2 + m] - (int)rows[rb][c - 2 - k + m]);
                    y += abs((int)rows[b][c - 2 + m] - (int)rows[a][c - 2 + k + m]) +
                         abs((int)rows[b][c - 1 + m] - (int)rows[a][c - 1 + k + m]);
                    xy += abs((int)rows[a][c - 2 + m] - (int)rows[ra][c - 2 + k + m]) +
                          abs((int)rows[a][c - 1 + m] - (int)rows[ra][c - 1 + k + m]);
                }
                zw += z;
                xy += y;
                const uint yz = y + z;
                const uint dir = fam ? (uint)((-k) & 255) : (uint)k;
                const uint sm = fam ? sDLR : sULR;
                uint best = fam ? minMirror : minFirst;
#if !HD
                const uint kind1 = sm * (uint)k <= 288u ? 768u : 256u;
                const uint kind2 = sm * (uint)k <= 288u ? 768u : 512u;
                best = min(best, ((dir + (sL << 16)) | kind1) + (zw << 12));
                best = min(best, ((dir + (sR << 16)) | kind2) + (xy << 12));
#endif
                best = min(best, ((dir + (sm << 15)) | 768u) + ((xy + zw) << 10));
                best = min(best, ((dir + sm * 98304u) | 768u) + (yz << 11));
                if (fam) minMirror = best;
                else minFirst = best;
            }
            // Smoothness, after every second shift while a further shift follows.
            if ((k & 1) && k + 1 <= LOCAL_LIMIT) {
                float ur, ul, lr, ll;
                if (k == 1) {
                    ur = (float)abs(U(1) - R0(3));
                    ul = (float)abs(U(-1) - R0(-3));
                    lr = (float)abs(L(1) - R2(3));
                    ll = (float)abs(L(-1) - R2(-3));
                    sumUR = (float)((U(2) - U(1)) * (U(2) - U(1)));
                    sumUL = (float)((U(-1) - U(-2)) * (U(-1) - U(-2)));
                    sumLR = (float)((L(2) - L(1)) * (L(2) - L(1)));
                    sumLL = (float)((L(-1) - L(-2)) * (L(-1) - L(-2)));
                } else {
                    const int h = (k + 1) / 2;
                    sumUR += (float)((U(h + 1) - U(h)) * (U(h + 1) - U(h)));
                    sumUL += (float)((U(-h) - U(-h - 1)) * (U(-h) - U(-h - 1)));
                    sumLR += (float)((L(h + 1) - L(h)) * (L(h + 1) - L(h)));
                    sumLL += (float)((L(-h) - L(-h - 1)) * (L(-h) - L(-h - 1)));
                    ur = sqrt(sumUR);
                    ul = sqrt(sumUL);
                    lr = sqrt(sumLR);
                    ll = sqrt(sumLL);
                }
                sR = (uint)floor(0.4f * fmax(ur, lr));
                sL = (uint)floor(0.4f * fmax(ul, ll));
                sULR = (uint)floor(0.4f * fmax(ur, ll));
                sDLR = (uint)floor(0.4f * fmax(lr, ul));
            }
        }
        const uint localBest = min(minFirst, minMirror);
        const uint localSecond = max(minFirst, minMirror);

        // ---- long-range search ----
        Candidate nearC = {25500.f, 0, 0.f}, farC = {25500.f, 0, 0.f};
        const float gR0 = (float)abs(R0(1) - R0(0));
        const float gU = (float)abs(U(1) - U(0));
        const float gL = (float)abs(L(1) - L(0));
        const float gR2 = (float)abs(R2(1) - R2(0));
        for (int sweep = 0; sweep < 3; ++sweep) {
            // Sweep 0 is d = 0 alone, sweep 1 runs d = -1 .. -12, sweep 2 d = 1 .. 12; the largest
            // gradients start from those at x itself in every sweep.
            float tdhmax = fmax(gR0, fmax(gU, gL));
            float bdhmax = fmax(gU, fmax(gL, gR2));
#if HD
            if (sweep == 0) continue;
            const int step = 2;
#else
            const int step = 1;
#endif
            const int count = sweep == 0 ? 1 : 12 / step;
            for (int n = 0; n < count; ++n) {
                const int d = sweep == 0 ? 0 : (sweep == 1 ? -(n + 1) * step : (n + 1) * step);
                const float diff = (float)(abs(R0(d) - U(-d)) + abs(U(d) - L(-d)) + abs(L(d) - R2(-d)));
                const float tdiff = (float)(abs(U(d) - U(0)) + abs(L(d) - L(0)));
                const float bdiff = (float)(abs(U(-d) - U(0)) + abs(L(-d) - L(0)));
                tdhmax = fmax(tdhmax, (float)max(abs(R0(d + 1) - R0(d)), max(abs(U(d + 1) - U(d)), abs(L(d + 1) - L(d)))));
                bdhmax = fmax(bdhmax, (float)max(abs(U(-d + 1) - U(-d)), max(abs(L(-d + 1) - L(-d)), abs(R2(-d + 1) - R2(-d)))));
                const float dhmax = fmax(tdhmax, bdhmax);
                const float rating = diff / 3.0f + dhmax + 0.205f * ((tdiff + bdiff) / 2.0f + tdhmax + bdhmax);
                Candidate* set = abs(d) <= 2 ? &nearC : &farC;
                if (rating <= set->rating) {
                    set->rating = rating;
                    set->d = d;
                    set->dhmax = dhmax;
                }
            }
        }
        const Candidate chosen = farC.rating <= nearC.rating ? farC : nearC;
        const int ir = (int)chosen.rating;
        const float dvNum = (float)max(abs(U(chosen.d) - L(chosen.d)), abs(U(-chosen.d) - L(-chosen.d)));
        const bool dvPass = ir < 1 || dvNum / (float)ir >= 1.4f;
        int longDir = 2 * chosen.d;
        if (!(chosen.dhmax <= 45.9f && abs(longDir) > 7 && dvPass)) longDir = 0;
        int farDir = 2 * farC.d;
        if (!(farC.dhmax <= 45.9f && abs(farDir) > 7 && dvPass)) farDir = 0;

        // ---- choice and encoding ----
        uint first = longDir != 0 ? ((3u << 8) | (uint)(longDir & 255)) : localBest;
        const int localDir = (int)(char)(localBest & 255);
        if (abs(localDir) >= 7 && abs(farDir) > abs(localDir) && (farDir > 0) == (localDir > 0) && longDir == 0)
            first = (3u << 8) | (uint)(farDir & 255);
        firstCodes[px] = (uchar)((((first & 255) << 2) | ((first >> 8) & 3)) & 255);
        secondCodes[px] = (uchar)((((localSecond & 255) << 2) | ((localSecond >> 8) & 3)) & 255);
#undef R0
#undef U
#undef L
#undef R2
    }
    frameIn[(2 * i) * outputPitch + j] = DDPack(firstCodes);
    frameIn[(2 * i + 1) * outputPitch + j] = DDPack(secondCodes);
}
