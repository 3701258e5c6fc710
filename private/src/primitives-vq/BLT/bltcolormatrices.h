#pragma once
// The blit's colour matrices, built on the host from a colour record: the adjusted YUV-to-RGB
// matrix A, the RGB-to-YUV matrix D of a dynamic range, and the composite C = D ∘ A of the fast
// adjustment. A matrix is three rows of four floats (the fourth column an additive offset) and
// works on normalised values (code / 255).
#include "BLT/bltcommon.h"
#include "platform/error.h"

namespace neb {

// The adjusted inverse table: the offset triple in code values (brightness added to luma) and
// the R, G and B rows as coefficients of (Y, U, V).
struct BltYuvToRgbTriples {
    float offset[3];
    float rows[3][3];
};

// A dynamic range outside 0 to 3 (Auto included: requests carry a deduced range) is traced as
// "Invalid dynamic range %d." and gives NEB_INVALID_PARAM without reading a table; the output is
// left as it was, so the pass that asked fails rather than converting with a wrong standard.
NEB_ERROR BuildYuvToRgbMatrix(const BltColorAdjustment& adjustment, BltYuvToRgbTriples* out);
// Rows R, G, B; the fourth column is (offset · row) / 255.
void ToMatrix3x4(const BltYuvToRgbTriples& triples, float a[12]);
// Rows V, U, Y; columns B, G, R, offset.
NEB_ERROR BuildRgbToYuvMatrix(const BltColorAdjustment& adjustment, float d[12]);
// C[i][j] = Σk D[i][k] × A[2 − k][j] (+ D[i][3] in the last column): normalised (Y, U, V, 1) to
// (V, U, Y).
void ComposeColorMatrix(const float d[12], const float a[12], float c[12]);

}  // namespace neb
