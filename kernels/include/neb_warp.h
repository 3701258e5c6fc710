// Shared pieces of the stabilising warp's programs: the map from an output position to its
// source, the packing of four values into one output word and the source reads bounded by the
// rectangle that may be sampled.
#ifndef NEB_WARP_H
#define NEB_WARP_H

#include "neb_chroma.h"

// The normalised source position of the normalised output position `f` (0 to 1 across the
// plane): the 2 x 2 part acts on coordinates in units of the plane height.
static inline float2 neb_warp_source(float2 f, float ratio, float a11, float a12, float a21, float a22, float shx,
                              float shy) {
    const float2 c = f - 0.5f;
    return (float2)(dot(c, (float2)(ratio * a11, a21)) / ratio, dot(c, (float2)(ratio * a12, a22))) +
           (float2)(shx, shy) + 0.5f;
}

// Four values of 0.0 to 1.0 as bytes of one word, byte 0 the first: rounded to nearest and
// saturated, so that a filter's overshoot never wraps.
static inline uint neb_warp_pack(float4 v) {
    const uchar4 b = convert_uchar4_sat_rte(v * 255.0f);
    return (uint)b.x | ((uint)b.y << 8) | ((uint)b.z << 16) | ((uint)b.w << 24);
}

// The same for values already in 0 to 255.
static inline uint neb_warp_pack255(float4 v) {
    const uchar4 b = convert_uchar4_sat_rte(v);
    return (uint)b.x | ((uint)b.y << 8) | ((uint)b.z << 16) | ((uint)b.w << 24);
}

static inline float2 neb_warp_clamp_to_rect(float2 p, float4 rect) {
    if (p.x < rect.x) p.x = rect.x;
    if (p.x > rect.z) p.x = rect.z;
    if (p.y < rect.y) p.y = rect.y;
    if (p.y > rect.w) p.y = rect.w;
    return p;
}

// Positions beyond the rectangle reflected about its edges.
static inline float2 neb_warp_mirror_into_rect(float2 p, float4 rect) {
    if (p.x < rect.x) p.x = rect.x + fabs(p.x - rect.x);
    if (p.x > rect.z) p.x = rect.z - fabs(p.x - rect.z);
    if (p.y < rect.y) p.y = rect.y + fabs(p.y - rect.y);
    if (p.y > rect.w) p.y = rect.w - fabs(p.y - rect.w);
    return p;
}

#endif  // NEB_WARP_H
