// Edge enhancement of a luma plane: every sample moves away from each of its eight neighbours
// by their pairwise term, scaled by the strength Ge. A work item writes one unit of four
// samples; the units of a row are ceil(width / 4), so a width that is not a multiple of 4 gets
// its last columns too. A neighbour outside the picture is the nearest sample inside it.
// width, strideSrc and strideDst are in bytes.
#include "neb_ee.h"

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void EdgeEnhancement(__global const uchar* restrict src,
                                                                            __global uchar* restrict dst, float Ge,
                                                                            int width, int height, int strideSrc,
                                                                            int strideDst) {
    const int unit = (int)get_global_id(0), y = (int)get_global_id(1);
    const int units = (width + 3) >> 2;
    if (unit >= units || y >= height) return;
    // The three rows of columns 4 unit - 1 to 4 unit + 4, each position clamped into the picture.
    int s[3][6];
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 6; ++i) s[r][i] = ee_sample(src, strideSrc, width, height, 4 * unit - 1 + i, y - 1 + r);
    float result[4];
    for (int i = 1; i <= 4; ++i) {
        const int left = i - 1, right = i + 1;
        const int c = s[1][i];
        const int sum = ee_term(c, s[0][left]) + ee_term(c, s[0][i]) + ee_term(c, s[0][right]) +
                        ee_term(c, s[1][left]) + ee_term(c, s[1][right]) + ee_term(c, s[2][left]) +
                        ee_term(c, s[2][i]) + ee_term(c, s[2][right]);
        result[i - 1] = (float)c + Ge * (float)sum;
    }
    ee_store(dst + y * strideDst, unit, width, strideDst, (float4)(result[0], result[1], result[2], result[3]));
}
