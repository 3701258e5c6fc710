// The blit's colour matrices.
#include "BLT/bltcolormatrices.h"

#include <cmath>

#include "platform/trace.h"

namespace neb {

namespace {

// YUV to RGB per dynamic range: offsets in code values, then the R, G and B rows.
struct InverseTable {
    float offset[3];
    float rows[3][3];
};
const InverseTable kInverseTables[4] = {
    {{-16.0f, -128.0f, -128.0f},
     {{1.1643835f, 0.0f, 1.5960271f}, {1.1643835f, -0.3917616f, -0.812968f}, {1.1643835f, 2.017231f, 0.0f}}},
    {{0.0f, -128.0f, -128.0f},
     {{1.0000002f, 0.0f, 1.3709998f}, {1.0000002f, -0.33600074f, -0.69799876f}, {1.0000002f, 1.7320008f, 0.0f}}},
    {{-16.0f, -128.0f, -128.0f},
     {{1.1643835f, 0.0f, 1.7929994f}, {1.1643835f, -0.21299896f, -0.53299844f}, {1.1643835f, 2.1119993f, 0.0f}}},
    {{0.0f, -128.0f, -128.0f},
     {{1.0000002f, 0.0f, 1.540001f}, {1.0000002f, -0.18300074f, -0.45800042f}, {1.0000002f, 1.8140012f, 0.0f}}},
};

// RGB to YUV per dynamic range: the offset triple (Y, U, V, normalised), then the (Y, U, V)
// coefficients of the B, G and R inputs. The inverse tables of ranges 1 and 3 take luma without
// an offset, so their forward tables put none back: a round trip keeps grey where it was.
struct ForwardTable {
    float offset[3];
    float inputs[3][3];
};
const ForwardTable kForwardTables[4] = {
    {{0.062f, 0.5f, 0.5f}, {{0.098f, 0.439f, -0.071f}, {0.504f, -0.291f, -0.368f}, {0.257f, -0.148f, 0.439f}}},
    {{0.0f, 0.5f, 0.5f}, {{0.114f, 0.511f, -0.083f}, {0.587f, -0.339f, -0.428f}, {0.299f, -0.172f, 0.511f}}},
    {{0.062f, 0.5f, 0.5f}, {{0.062f, 0.439f, -0.04f}, {0.614f, -0.338f, -0.399f}, {0.183f, -0.101f, 0.439f}}},
    {{0.0f, 0.5f, 0.5f}, {{0.072f, 0.511f, -0.047f}, {0.715f, -0.394f, -0.464f}, {0.213f, -0.117f, 0.511f}}},
};

bool ValidRange(int32_t range) {
    if (range >= 0 && range <= 3) return true;
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, L"BltKernels", L"Invalid dynamic range %d.", range);
    return false;
}

}  // namespace

NEB_ERROR BuildYuvToRgbMatrix(const BltColorAdjustment& adjustment, BltYuvToRgbTriples* out) {
    const int32_t range = adjustment.dynamicRange.Get();
    if (!ValidRange(range)) return NEB_INVALID_PARAM;
    const InverseTable& table = kInverseTables[range];
    const float h = adjustment.hue * 0.017453292f;
    const float s = static_cast<float>(std::sin(static_cast<double>(h)));
    const float c = static_cast<float>(std::cos(static_cast<double>(h)));
    const float k = adjustment.contrast * adjustment.saturation;

    out->offset[0] = adjustment.brightness + table.offset[0];
    out->offset[1] = table.offset[1];
    out->offset[2] = table.offset[2];
    for (int row = 0; row < 3; ++row) {
        const float tY = table.rows[row][0], tU = table.rows[row][1], tV = table.rows[row][2];
        out->rows[row][0] = adjustment.contrast * tY;
        out->rows[row][1] = (c * tU - s * tV) * k;
        out->rows[row][2] = (s * tU + c * tV) * k;
    }
    return NEB_OK;
}

void ToMatrix3x4(const BltYuvToRgbTriples& triples, float a[12]) {
    for (int row = 0; row < 3; ++row) {
        double dot = 0.0;
        for (int j = 0; j < 3; ++j) {
            a[4 * row + j] = triples.rows[row][j];
            dot += static_cast<double>(triples.offset[j]) * static_cast<double>(triples.rows[row][j]);
        }
        a[4 * row + 3] = static_cast<float>(dot) / 255.0f;
    }
}

NEB_ERROR BuildRgbToYuvMatrix(const BltColorAdjustment& adjustment, float d[12]) {
    const int32_t range = adjustment.dynamicRange.Get();
    if (!ValidRange(range)) return NEB_INVALID_PARAM;
    const ForwardTable& table = kForwardTables[range];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) d[4 * (2 - j) + i] = table.inputs[i][j];
    }
    for (int k = 0; k < 3; ++k) d[4 * k + 3] = table.offset[2 - k];
    return NEB_OK;
}

void ComposeColorMatrix(const float d[12], const float a[12], float c[12]) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k) sum += d[4 * i + k] * a[4 * (2 - k) + j];
            if (j == 3) sum += d[4 * i + 3];
            c[4 * i + j] = sum;
        }
    }
}

}  // namespace neb
