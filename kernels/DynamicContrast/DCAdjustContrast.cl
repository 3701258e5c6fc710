// DCAdjustContrast: registered with the dynamic-contrast programs and built by the cache build,
// but no filter runs it, so its body is only a plain stand-in: luma bytes stretched around
// mid-grey by `gain`, saturating.
__kernel void DCAdjustContrast(__global uchar* luma, uint count, float gain) {
    const size_t i = get_global_id(0);
    if (i >= count) return;
    const float stretched = ((float)luma[i] - 128.0f) * gain + 128.0f;
    luma[i] = convert_uchar_sat_rte(stretched);
}
