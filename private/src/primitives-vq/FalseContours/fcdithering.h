#pragma once
// The banding removal's dithering table (see fcdithering.cpp).
#include <cstddef>

namespace neb {

constexpr size_t kFCDitheringTableSize = 256;
extern const float kFCDitheringTable[kFCDitheringTableSize];

}  // namespace neb
