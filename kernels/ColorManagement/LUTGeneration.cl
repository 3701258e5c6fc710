// The colour-stretch tables: for every chroma pair (U, V) = (global x, global y), the pair that
// the six regions of `regions` make of it, rounded to the nearest byte, in `outputLUT` (two
// bytes an entry), and its companion entry (strongest and second region, blending factor,
// luma-boost code) in `outputAddLUT`; both indexed by U * 256 + V.
#include "neb_cm.h"

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void LUTGeneration(__global uchar2* restrict outputLUT,
                                                                          __global uchar4* restrict outputAddLUT,
                                                                          __global const float* restrict regions) {
    const int U = (int)get_global_id(0), V = (int)get_global_id(1);
    float outU, outV;
    uchar4 companion;
    Correction((float)U, (float)V, regions, &outU, &outV, &companion);
    const int entry = U * 256 + V;
    outputLUT[entry] = (uchar2)((uchar)(outU + 0.5f), (uchar)(outV + 0.5f));
    outputAddLUT[entry] = companion;
}
