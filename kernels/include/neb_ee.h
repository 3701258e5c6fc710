// Shared pieces of the two edge-enhancement kernels: the pairwise term of two samples and the
// sample at a column and row clamped into the picture. Both kernels treat a position outside
// the picture as the nearest inside it, so they give the same bytes for every unit.
#ifndef NEB_EE_H
#define NEB_EE_H

#include "neb_cm.h"

// The push of a sample `c` away from its neighbour `n`: samples below 30 count as 30, and the
// difference beyond 10 counts up to 25, with the sign of c - n.
static inline int ee_term(int c, int n) {
    const int d = max(c, 30) - max(n, 30);
    const int m = clamp((int)abs(d) - 10, 0, 25);
    return d < 0 ? -m : m;
}

// The sample at column x and row y, both clamped into the width x height picture.
static inline int ee_sample(__global const uchar* restrict src, int pitch, int width, int height, int x, int y) {
    return (int)src[clamp(y, 0, height - 1) * pitch + clamp(x, 0, width - 1)];
}

// Writes the unit of four results at column 4 * unit of `row`: whole when it lies inside the row
// pitch, else only its samples inside the picture (a pitch narrower than the units of a row).
static inline void ee_store(__global uchar* restrict row, int unit, int width, int pitch, float4 value) {
    const uint packed = cm_pack(value.x, value.y, value.z, value.w);
    const int x = 4 * unit;
    if (x + 4 <= pitch) {
        vstore4(as_uchar4(packed), 0, row + x);
    } else {
        const uchar4 bytes = as_uchar4(packed);
        if (x < width) row[x] = bytes.x;
        if (x + 1 < width) row[x + 1] = bytes.y;
        if (x + 2 < width) row[x + 2] = bytes.z;
        if (x + 3 < width) row[x + 3] = bytes.w;
    }
}

#endif
