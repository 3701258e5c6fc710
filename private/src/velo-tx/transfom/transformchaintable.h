#pragma once
// The transform's fixed chain, in order: every primitive by the name it is registered under,
// each linked synchronously (thread mode 0, queue size 1) to the one before it. Only the
// transform pipeline reads it.
#include <cstdint>

struct TransformChainRow {
    const wchar_t* name;
    int32_t threadMode;
    int32_t queueSize;
};

inline const TransformChainRow TransformChainTable[] = {
    {L"VELO-TX|In stream", 0, 1},
    {L"Nebwork VQ-Filters|Cadence Detection Filter", 0, 1},
    {L"Nebwork VQ-Filters|Deinterlace Filter", 0, 1},
    {L"VELO-TX|Demo mode", 0, 1},
    {L"Nebwork VQ-Filters|Still Pix Ver.2 Filter", 0, 1},
    {L"Nebwork VQ-Filters|Denoise Filter", 0, 1},
    {L"Nebwork VQ-Filters|Deblocking Filter", 0, 1},
    {L"Nebwork VQ-Filters|Mosquito Noise Removal Filter", 0, 1},
    {L"Nebwork VQ-Filters|False Contour Removal Filter", 0, 1},
    {L"Nebwork VQ-Filters|Color Management Filter", 0, 1},
    {L"Nebwork VQ-Filters|Edge Enhancement Filter", 0, 1},
    {L"Nebwork VQ-Filters|Dynamic Contrast Filter", 0, 1},
    {L"Nebwork VQ-Filters|BLT Filter", 0, 1},
    {L"VELO-TX|Out stream", 0, 1},
};

constexpr size_t kTransformChainLength = sizeof(TransformChainTable) / sizeof(TransformChainTable[0]);
