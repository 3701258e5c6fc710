// Chroma of the directional deinterlacer, steered by the luma motion decision.
//
// Texel j of a chroma field row holds two U,V pairs. Work item (j, i) copies the field's own
// texel into its frame row and fills the missing row next to it: the byte-wise mean (rounded
// down) of the field rows around it, or, where the luma motion map calls the pair static, the
// texel of the neighbouring field(s) in time: the next field when only the future is static,
// the previous one when only the past is, their mean when both are. Only rows below
// `outputRows` are written: the field's rows and, for an output of odd chroma height, its last
// row, which lies below the field's and is filled by the same rules from the field's nearest rows
// (and the motion map's last row).

__constant sampler_t sampler = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

inline uint MeanDown(uint a, uint b) { return as_uint(hadd(as_uchar4(a), as_uchar4(b))); }

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void directionalDeinterlaceUV(
    __global uint* frameOut, __global const uchar* motionMap, read_only image2d_t currField,
    read_only image2d_t prevField1, read_only image2d_t nextField1, int outputPitch, int motionMapPitch,
    int fieldTop0Bot1, int outputRows) {
    const int j = get_global_id(0);
    const int i = get_global_id(1);
    const int t = fieldTop0Bot1 & 1;
    if (j >= outputPitch || 2 * i >= outputRows) return;
    const int own = 2 * i + t, missing = 2 * i + 1 - t;

    const uint above = read_imageui(currField, sampler, (int2)(j, i - t)).x;
    const uint below = read_imageui(currField, sampler, (int2)(j, i + 1 - t)).x;
    if (own < outputRows) frameOut[own * outputPitch + j] = t ? below : above;
    uint out = MeanDown(above, below);

    // The 2-bit codes of the four luma pixels under this texel, in both luma rows of the row.
    const int motionRow = min(2 * i + 1, outputRows - 1);
    const uint m = (uint)motionMap[(2 * i) * motionMapPitch + j] & (uint)motionMap[motionRow * motionMapPitch + j];
    const uint pair0 = (m & 3) & ((m >> 2) & 3);
    const uint pair1 = ((m >> 4) & 3) & ((m >> 6) & 3);
    if (pair0 | pair1) {
        const uint next = read_imageui(nextField1, sampler, (int2)(j, i)).x;
        const uint prev = read_imageui(prevField1, sampler, (int2)(j, i)).x;
        const uint both = MeanDown(next, prev);
        const uint codes[2] = {pair0, pair1};
        uint result = 0;
        for (int p = 0; p < 2; ++p) {
            const uint mask = 0xFFFFu << (16 * p);
            uint chosen = out;
            if (codes[p] == 2) chosen = next;
            else if (codes[p] == 1) chosen = prev;
            else if (codes[p] == 3) chosen = both;
            result |= chosen & mask;
        }
        out = result;
    }
    if (missing < outputRows) frameOut[missing * outputPitch + j] = out;
}
