// Fills a 2-D range of a buffer with one value. Work item (x, y) with x < width and y < height
// stores `value` at element y * pitch + x; the rest of the launch does nothing. Built twice, with
// the work-group size LWS x LHS fixed at build time.
//
// The value arrives as a 32-bit integer for both element types: the host binds 8-bit and 32-bit
// values alike, and the 8-bit kernel keeps the low byte.

__kernel __attribute__((reqd_work_group_size(LWS, LHS, 1))) void FillBufferInt8(__global uchar* pBuffer, int width,
                                                                                  int height, int pitch, int value) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x < width && y < height) pBuffer[y * pitch + x] = (uchar)value;
}

__kernel __attribute__((reqd_work_group_size(LWS, LHS, 1))) void FillBufferInt32(__global int* pBuffer, int width,
                                                                                   int height, int pitch, int value) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x < width && y < height) pBuffer[y * pitch + x] = value;
}
