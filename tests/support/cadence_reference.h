#pragma once
// CPU reference of the cadence detection kernels, written from their description rather than
// from the kernels: the measurement of three fields and the weave of two fields into a frame.
// Fields are given as the frames they belong to and their parity.
#include <cstdint>

#include "test_clips.h"

namespace cadenceref {

struct Field {
    const cliptest::Plane* frame;
    bool isOdd;  // the bottom field: the frame's odd rows
};

// The four result words of the measurement: [0] largest difference, [1] samples whose
// difference is at least 20, [2] wave count, [3] 0. `prev` and `next` have the same parity,
// `curr` the other one.
struct Measurement {
    uint32_t words[4] = {0, 0, 0, 0};
};
Measurement CalcDiffAndWave(const Field& prev, const Field& curr, const Field& next);

// The even rows of `top` and the odd rows of `bottom`: planes of equal size, as bytes.
cliptest::Plane Reconstruct(const cliptest::Plane& top, const cliptest::Plane& bottom);

}  // namespace cadenceref
