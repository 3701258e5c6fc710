// Kernels that change every pixel of an NV12 frame in a way the host can compute: the chroma
// pair of each 2 x 2 block becomes (Y, 255 - Y) of the block's top-left luma sample, then every
// luma sample is inverted. Luma is read and written through a buffer over the plane's memory,
// chroma written through the two-channel image helpers.
#include "neb_chroma.h"

kernel void chroma_from_luma(global const uchar* luma, int pitch, write_only image2d_t chroma) {
    const int2 pos = (int2)(get_global_id(0), get_global_id(1));
    const uchar y = luma[(2 * pos.y) * pitch + 2 * pos.x];
    neb_write_chroma(chroma, pos, (uchar2)(y, (uchar)(255 - y)));
}

kernel void invert_luma(global uchar* luma, int pitch) {
    const size_t at = get_global_id(1) * pitch + get_global_id(0);
    luma[at] = (uchar)(255 - luma[at]);
}
