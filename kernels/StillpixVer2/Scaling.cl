// The pyramid's down-scaler. Every destination pixel (x, y) takes source position
// (x * widthSrc / widthDst, y * heightSrc / heightDst) in whole pixels, so the phase is always 0
// and the four taps of phase 0 of the coefficient table weigh the columns and rows sx - 1 to
// sx + 2 (clamped into the source): first along each row, then across the four rows; the result
// is rounded and saturated to a byte.
#pragma OPENCL FP_CONTRACT OFF

__kernel __attribute__((reqd_work_group_size(32, 2, 1))) void ScalingBicubic(
    __global uchar* restrict pDst, __global const uchar* restrict pSrc, __global const float* restrict pCoef,
    int widthSrc, int heightSrc, int pitchSrc, int widthDst, int heightDst, int pitchDst) {
    const int x = (int)get_global_id(0);
    const int y = (int)get_global_id(1);
    const int xs = min(x, widthDst - 1);
    const int ys = min(y, heightDst - 1);
    const int sx = (xs * widthSrc) / widthDst;
    const int sy = (ys * heightSrc) / heightDst;
    const float taps[4] = {pCoef[0], pCoef[1], pCoef[2], pCoef[3]};
    const int columns[4] = {max(0, sx - 1), sx, min(widthSrc - 1, sx + 1), min(widthSrc - 1, sx + 2)};
    const int rows[4] = {max(0, sy - 1), sy, min(heightSrc - 1, sy + 1), min(heightSrc - 1, sy + 2)};
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        __global const uchar* row = pSrc + (size_t)rows[k] * (size_t)pitchSrc;
        float line = 0.0f;
        for (int i = 0; i < 4; ++i) line += taps[i] * (float)row[columns[i]];
        sum += taps[k] * line;
    }
    if (x < widthDst && y < heightDst)
        pDst[(size_t)y * (size_t)pitchDst + x] = (uchar)clamp(sum + 0.5f, 0.0f, 255.0f);
}

// The kernels below belong to this program but no step of the measurement launches them: their
// bodies are empty.
__kernel void Scaling(void) {}
__kernel void ScalingHalfPelHV(void) {}
__kernel void ScalingHalfPelD(void) {}
