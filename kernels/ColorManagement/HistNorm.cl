// The normalised skin-tone histograms: hue and saturation counters divided by the
// normalisation factor into 16-bit bins (hue 0-255, saturation 256-511), and every counter
// cleared for the next frame. The square-weighted mean of the luma histogram is not stored: it
// would overwrite hue bins 0 and 1, which the host's running update sums. A factor below 1
// counts as 1.
#include "neb_cm.h"

__kernel __attribute__((reqd_work_group_size(256, 1, 1))) void HistNorm(__global uint* restrict input,
                                                                       __global ushort* restrict output,
                                                                       int scaleFactor) {
    const int id = (int)get_global_id(0);
    const uint factor = (uint)max(scaleFactor, 1);
    if (id >= 256 && id < 768) {
        const int i = id - 256;
        output[i] = (ushort)(input[i] / factor);
        input[i] = 0u;
    }
    if (id < 256) input[512 + id] = 0u;
}
