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

// For each of four pixels, the differences at x - 2 ... x + 2 of its window weighed by 1, 2, 2,
// 2, 1, from the differences a and b make at the eight positions the windows cover.
inline uint4 WeighedSums(ushort8 e) {
    return convert_uint4(e.s0123 + (ushort4)(2) * (e.s1234 + e.s2345 + e.s3456) + e.s4567);
}
inline uint4 WeighedWindows(uchar8 a, uchar8 b) { return WeighedSums(convert_ushort8(abs_diff(a, b))); }
// The sum of two such window sums, weighed once over the added differences.
inline uint4 WeighedWindowPairs(uchar8 a, uchar8 b, uchar8 c, uchar8 d) {
    return WeighedSums(convert_ushort8(abs_diff(a, b)) + convert_ushort8(abs_diff(c, d)));
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void directionalDeinterlaceY(
    __global uint* frameOut, __global uint* frameIn, __global const uint* restrict currField, int outputPitch,
    int inFieldTop0Bot1, int4 currShape) {
    __local uint tile[DD_TILE_W * DD_TILE_H];
    DDLoadTile(tile, currField, currShape);
    barrier(CLK_LOCAL_MEM_FENCE);

    const int j = get_global_id(0);
    const int i = get_global_id(1);
    const int t = inFieldTop0Bot1 & 1;
    const int height = currShape.z;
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

    // The four pixels of the work item are the four lanes of every vector below: ROW4(r, o) holds
    // the pixels o to the right of each of them on row r. Every lane computes what a pixel's own
    // scalar search would, in the same order, so the vectors change no result.
#define ROW4(r, o) vload4(0, &rows[r][DD_ROW_ORIGIN + (o)])
#define IROW4(r, o) convert_int4(ROW4(r, o))

    // ---- local search ----
    // A family's sums weigh the absolute differences between one row at x and another at x -/+ k
    // over x = c - 2 ... c + 2 by 1, 2, 2, 2, 1. The eight differences the four pixels' windows
    // cover (x = -2 ... 5) are taken at once, and each window's sum is formed from them.
#define DIFFERENCES8(p, q, s) vload8(0, &rows[p][DD_ROW_ORIGIN - 2]), vload8(0, &rows[q][DD_ROW_ORIGIN - 2 + (s)])
#define WEIGHED4(p, q, s) WeighedWindows(DIFFERENCES8(p, q, s))
#define WEIGHED_PAIR4(p, q, s, p2, q2, s2) WeighedWindowPairs(DIFFERENCES8(p, q, s), DIFFERENCES8(p2, q2, s2))
    uint4 minFirst = (uint4)(0x7FFFF300u), minMirror = (uint4)(0x7FFFF300u);
    uint4 sL = (uint4)(0u), sR = (uint4)(0u), sULR = (uint4)(0u), sDLR = (uint4)(0u);
    float4 sumUR = (float4)(0.f), sumUL = (float4)(0.f), sumLR = (float4)(0.f), sumLL = (float4)(0.f);
#define SQUARE4(d) convert_float4((d) * (d))
    for (int k = 0; k <= LOCAL_LIMIT; ++k) {
        for (int fam = 0; fam < 2; ++fam) {
            // fam 0: the upper row shifted right of the lower one; fam 1 mirrored (U <-> L,
            // R0 <-> R2).
            const int a = fam ? 2 : 1;  // row index of "upper"
            const int b = fam ? 1 : 2;  // row index of "lower"
            const int ra = fam ? 3 : 0; // row beyond "upper"
            const int rb = fam ? 0 : 3; // row beyond "lower"
#if HD
            // Only the sums y + z and xy + zw count here: their windows are weighed once over
            // the added differences.
            const uint4 yz = WEIGHED_PAIR4(a, b, -k, b, a, k);
            const uint4 xyzw = WEIGHED_PAIR4(b, rb, -k, a, ra, k) + yz;
#else
            const uint4 z = WEIGHED4(a, b, -k);
            const uint4 zw = WEIGHED4(b, rb, -k) + z;
            const uint4 y = WEIGHED4(b, a, k);
            const uint4 xy = WEIGHED4(a, ra, k) + y;
            const uint4 yz = y + z;
            const uint4 xyzw = xy + zw;
#endif
            const uint dir = fam ? (uint)((-k) & 255) : (uint)k;
            const uint4 sm = fam ? sDLR : sULR;
            uint4 best = fam ? minMirror : minFirst;
#if !HD
            const int4 smooth = sm * (uint)k <= (uint4)(288u);
            const uint4 kind1 = select((uint4)(256u), (uint4)(768u), smooth);
            const uint4 kind2 = select((uint4)(512u), (uint4)(768u), smooth);
            best = min(best, ((dir + (sL << 16)) | kind1) + (zw << 12));
            best = min(best, ((dir + (sR << 16)) | kind2) + (xy << 12));
#endif
            best = min(best, ((dir + (sm << 15)) | 768u) + (xyzw << 10));
            best = min(best, ((dir + sm * 98304u) | 768u) + (yz << 11));
            if (fam) minMirror = best;
            else minFirst = best;
        }
        // Smoothness, after every second shift while a further shift follows, the four pixels
        // as lanes: each lane takes the same float steps a pixel's own computation took.
        if ((k & 1) && k + 1 <= LOCAL_LIMIT) {
            float4 ur, ul, lr, ll;
            if (k == 1) {
                ur = convert_float4(abs(IROW4(1, 1) - IROW4(0, 3)));
                ul = convert_float4(abs(IROW4(1, -1) - IROW4(0, -3)));
                lr = convert_float4(abs(IROW4(2, 1) - IROW4(3, 3)));
                ll = convert_float4(abs(IROW4(2, -1) - IROW4(3, -3)));
                sumUR = SQUARE4(IROW4(1, 2) - IROW4(1, 1));
                sumUL = SQUARE4(IROW4(1, -1) - IROW4(1, -2));
                sumLR = SQUARE4(IROW4(2, 2) - IROW4(2, 1));
                sumLL = SQUARE4(IROW4(2, -1) - IROW4(2, -2));
            } else {
                const int h = (k + 1) / 2;
                sumUR += SQUARE4(IROW4(1, h + 1) - IROW4(1, h));
                sumUL += SQUARE4(IROW4(1, -h) - IROW4(1, -h - 1));
                sumLR += SQUARE4(IROW4(2, h + 1) - IROW4(2, h));
                sumLL += SQUARE4(IROW4(2, -h) - IROW4(2, -h - 1));
                ur = sqrt(sumUR);
                ul = sqrt(sumUL);
                lr = sqrt(sumLR);
                ll = sqrt(sumLL);
            }
            sR = convert_uint4(floor(0.4f * fmax(ur, lr)));
            sL = convert_uint4(floor(0.4f * fmax(ul, ll)));
            sULR = convert_uint4(floor(0.4f * fmax(ur, ll)));
            sDLR = convert_uint4(floor(0.4f * fmax(lr, ul)));
        }
    }
#undef SQUARE4
#undef WEIGHED_PAIR4
#undef WEIGHED4
#undef DIFFERENCES8
    uint localBest[4], localSecond[4];
    vstore4(min(minFirst, minMirror), 0, localBest);
    vstore4(max(minFirst, minMirror), 0, localSecond);

    // ---- long-range search ----
    // The best candidates within two pixels and beyond, per lane.
    float4 nearRating = (float4)(25500.f), farRating = (float4)(25500.f);
    int4 nearD = (int4)(0), farD = (int4)(0);
    float4 nearDh = (float4)(0.f), farDh = (float4)(0.f);
    {
        // The largest step between neighbours on the three rows above the line (R0, U, L) and
        // on the three below it (U, L, R2), at every offset -12 ... 15 from the first pixel,
        // taken sixteen positions at a time: a candidate d reads the steps at d and at -d.
        uchar stepsAbove[28], stepsBelow[28];
        for (int h = 0; h < 2; ++h) {
            const int o = h ? 0 : -12;
#define STEPS16(r) abs_diff(vload16(0, &rows[r][DD_ROW_ORIGIN + o + 1]), vload16(0, &rows[r][DD_ROW_ORIGIN + o]))
            vstore16(max(STEPS16(0), max(STEPS16(1), STEPS16(2))), 0, &stepsAbove[12 + o]);
            vstore16(max(STEPS16(1), max(STEPS16(2), STEPS16(3))), 0, &stepsBelow[12 + o]);
#undef STEPS16
        }
#define STEPS4(steps, o) convert_int4(vload4(0, &steps[12 + (o)]))
        const int4 U0 = IROW4(1, 0), L0 = IROW4(2, 0);
        for (int sweep = 0; sweep < 3; ++sweep) {
            // Sweep 0 is d = 0 alone, sweep 1 runs d = -1 .. -12, sweep 2 d = 1 .. 12; the largest
            // steps start from those at x itself in every sweep.
            int4 tdhmax = STEPS4(stepsAbove, 0);
            int4 bdhmax = STEPS4(stepsBelow, 0);
#if HD
            if (sweep == 0) continue;
            const int step = 2;
#else
            const int step = 1;
#endif
            const int count = sweep == 0 ? 1 : 12 / step;
            for (int n = 0; n < count; ++n) {
                const int d = sweep == 0 ? 0 : (sweep == 1 ? -(n + 1) * step : (n + 1) * step);
                const int4 R0d = IROW4(0, d), Ud = IROW4(1, d), Ld = IROW4(2, d);
                const int4 Um = IROW4(1, -d), Lm = IROW4(2, -d), R2m = IROW4(3, -d);
                const float4 diff = convert_float4(abs(R0d - Um) + abs(Ud - Lm) + abs(Ld - R2m));
                const float4 tdiff = convert_float4(abs(Ud - U0) + abs(Ld - L0));
                const float4 bdiff = convert_float4(abs(Um - U0) + abs(Lm - L0));
                tdhmax = max(tdhmax, STEPS4(stepsAbove, d));
                bdhmax = max(bdhmax, STEPS4(stepsBelow, -d));
                // The steps are whole numbers: their largest in float is the float of their largest.
                const float4 dhmax = convert_float4(max(tdhmax, bdhmax));
                const float4 rating =
                    diff / 3.0f + dhmax + 0.205f * ((tdiff + bdiff) / 2.0f + convert_float4(tdhmax) + convert_float4(bdhmax));
                const bool isNear = abs(d) <= 2;
                const int4 takeNear = isNear ? rating <= nearRating : (int4)(0);
                const int4 takeFar = isNear ? (int4)(0) : rating <= farRating;
                nearRating = select(nearRating, rating, takeNear);
                nearD = select(nearD, (int4)(d), takeNear);
                nearDh = select(nearDh, dhmax, takeNear);
                farRating = select(farRating, rating, takeFar);
                farD = select(farD, (int4)(d), takeFar);
                farDh = select(farDh, dhmax, takeFar);
            }
        }
    }
#undef STEPS4
#undef IROW4
#undef ROW4
    float nearRatings[4], farRatings[4], nearDhs[4], farDhs[4];
    int nearDs[4], farDs[4];
    vstore4(nearRating, 0, nearRatings);
    vstore4(farRating, 0, farRatings);
    vstore4(nearDh, 0, nearDhs);
    vstore4(farDh, 0, farDhs);
    vstore4(nearD, 0, nearDs);
    vstore4(farD, 0, farDs);

    uchar firstCodes[4], secondCodes[4];
    for (int px = 0; px < 4; ++px) {
        const int c = DD_ROW_ORIGIN + px;
#define U(o) ((int)rows[1][c + (o)])
#define L(o) ((int)rows[2][c + (o)])
        const bool useFar = farRatings[px] <= nearRatings[px];
        const float chosenRating = useFar ? farRatings[px] : nearRatings[px];
        const int chosenD = useFar ? farDs[px] : nearDs[px];
        const float chosenDh = useFar ? farDhs[px] : nearDhs[px];
        const int ir = (int)chosenRating;
        const float dvNum = (float)max(abs(U(chosenD) - L(chosenD)), abs(U(-chosenD) - L(-chosenD)));
        const bool dvPass = ir < 1 || dvNum / (float)ir >= 1.4f;
        int longDir = 2 * chosenD;
        if (!(chosenDh <= 45.9f && abs(longDir) > 7 && dvPass)) longDir = 0;
        int farDir = 2 * farDs[px];
        if (!(farDhs[px] <= 45.9f && abs(farDir) > 7 && dvPass)) farDir = 0;

        // ---- choice and encoding ----
        uint first = longDir != 0 ? ((3u << 8) | (uint)(longDir & 255)) : localBest[px];
        const int localDir = (int)(char)(localBest[px] & 255);
        if (abs(localDir) >= 7 && abs(farDir) > abs(localDir) && (farDir > 0) == (localDir > 0) && longDir == 0)
            first = (3u << 8) | (uint)(farDir & 255);
        firstCodes[px] = (uchar)((((first & 255) << 2) | ((first >> 8) & 3)) & 255);
        secondCodes[px] =
            (uchar)((((localSecond[px] & 255) << 2) | ((localSecond[px] >> 8) & 3)) & 255);
#undef U
#undef L
    }
    frameIn[(2 * i) * outputPitch + j] = DDPack(firstCodes);
    frameIn[(2 * i + 1) * outputPitch + j] = DDPack(secondCodes);
}
