// The prediction of search locations, one item per block, with the same records and formulas as
// the host implementation of the motion model:
//  - GenInitialMEPredictedLocations: every block of the start level at its origin, no displacement;
//  - FitToMotionVectorField: each block's vector of the coarser level, normalised by the level's
//    width and centred on the picture, with a weight from the depth of its SAD minimum;
//  - GenMEPredictedLocationsSimplified: each block of the finer level, shifted by half the search
//    range, takes the vector of the coarser block over it. At the right and bottom edges the
//    block over it can lie past the coarser grid, whose vectors were never written: it is clamped
//    into the grid, for which the coarser row count comes last.
// Records: MELocation (x, y, dx, dy) and MVELEMENT (ten 32-bit fields: weight, x0, y0, x1, y1,
// two reserved, valid, atLimit, one reserved; reserved fields are not written).
#pragma OPENCL FP_CONTRACT OFF

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void GenInitialMEPredictedLocations(
    int width, int height, int blockCountX, int blockCountY, int blockSizeX, int blockSizeY,
    __global int4* restrict locations) {
    const int bx = (int)get_global_id(0);
    const int by = (int)get_global_id(1);
    if (bx < blockCountX && by < blockCountY)
        locations[by * blockCountX + bx] = (int4)(bx * blockSizeX, by * blockSizeY, 0, 0);
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void FitToMotionVectorField(
    int width, int height, int blockCountX, int blockCountY, int deepnessFloor, __global const int* restrict sadInfo,
    __global float* restrict list) {
    const int bx = (int)get_global_id(0);
    const int by = (int)get_global_id(1);
    if (bx >= blockCountX || by >= blockCountY) return;
    const int i = by * blockCountX + bx;
    __global const int* s = sadInfo + 8 * i;
    const int bestSAD = s[0], nextBestSAD = s[1], maxSAD = s[2], atLimit = s[3];
    const float w = (float)width, h = (float)height;
    int deepness = maxSAD - bestSAD;
    if (deepnessFloor > deepness) deepness = deepnessFloor;
    float weight = (float)(nextBestSAD - bestSAD) / (float)deepness;
    if (atLimit != 0) weight = fmin(weight, 1.0e-7f);
    const float x0 = (float)s[6] / w - 0.5f;
    const float y0 = (float)s[7] / w - (h * 0.5f) / w;
    const float x1 = (float)s[4] / 2.0f / w + x0;
    const float y1 = (float)s[5] / 2.0f / w + y0;
    __global float* e = list + 10 * i;
    e[0] = weight;
    e[1] = x0;
    e[2] = y0;
    e[3] = x1;
    e[4] = y1;
    __global int* flags = (__global int*)e;
    flags[7] = 1;
    flags[8] = atLimit != 0 ? 1 : 0;
}

__kernel __attribute__((reqd_work_group_size(8, 8, 1))) void GenMEPredictedLocationsSimplified(
    int width, int height, int blockCountX, int blockCountY, int blockSizeX, int blockSizeY, int hsr, int vsr,
    int coarserWidth, int coarserHeight, int coarserBlockCountX, __global int4* restrict locations,
    __global const float* restrict list, int coarserBlockCountY) {
    const int bx = (int)get_global_id(0);
    const int by = (int)get_global_id(1);
    if (bx >= blockCountX || by >= blockCountY) return;
    const int x = bx * blockSizeX + hsr / 2;
    const int y = by * blockSizeY + vsr / 2;
    const int pbx = min((bx * coarserWidth) / width, coarserBlockCountX - 1);
    const int pby = min((by * coarserHeight) / height, coarserBlockCountY - 1);
    __global const float* e = list + 10 * (pby * coarserBlockCountX + pbx);
    const float w = (float)width;
    locations[by * blockCountX + bx] = (int4)(x, y, (int)((e[3] - e[1]) * w), (int)((e[4] - e[2]) * w));
}
