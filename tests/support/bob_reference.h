#pragma once
// CPU reference of bob deinterlacing, on one 8-bit plane (luma, or an NV12 chroma plane seen as
// bytes: pairs of U and V, twice as many bytes as texels a row). Written from the description
// of the algorithm, sample by sample, for comparison with the kernel byte for byte.
#include "test_clips.h"

namespace cliptest {

// The progressive frame made from one field of `frame`: the even field (rows 0, 2, ...) or the
// odd one. The field's rows are copied; each other row r gets (a + b) / 2, truncated, of the
// field row next to it and the field row on its far side: for the even field the rows r - 1 and
// min(r + 1, its last row), for the odd field the rows r + 1 and max(r - 1, 1). So the odd
// field's row 0 and the even field's last row repeat their neighbour. At an odd height the last
// row is the even field's own, and for the odd field a copy of its last row (height - 2).
Plane BobReference(const Plane& frame, bool isOdd);

}  // namespace cliptest
