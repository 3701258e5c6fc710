#pragma once
// The records the stabilization subsystem shares: the settings handed to the global motion
// model, the per-frame output of that model, the parameter record of the motion estimation, the
// plan of one pyramid level, the block-search records that the kernels and the host exchange,
// and STRUCT_ME, the motion vectors that the motion estimation attaches to every frame.
//
// SADInfo, MELocation and MVELEMENT live in device buffers that the OpenCL kernels read and
// write, and the bicubic coefficient table is uploaded as it stands: their layouts are fixed and
// checked below.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/error.h"
#include "platform/interface.h"

namespace neb {
namespace compute {

// The stabilization settings: what the stabilization filter hands to the global motion model;
// inside MEParams the last five fields are set from the motion estimation's properties.
struct StabilizationSettings {
    int32_t reserved0 = 0;  // the filter's Init sets 1; read by nothing
    int32_t version = 2;    // non-zero selects the version-2 stabilization model
    int32_t videoDelay = 0;
    int32_t reserved3 = 0;  // the filter's Init sets 1; read by nothing
    float zoomFactor = 1.0f;
    float shakeStrength = 1.0f;
    int32_t PlotFlags = 0;
    int32_t translation_only = 0;
    int32_t tp_min_max_sad = 8192;
    int32_t prune_poor_fits = 1;
    float sceneCutSensitivity = 4.0f;
};
static_assert(sizeof(StabilizationSettings) == 44, "eleven 32-bit fields");
static_assert(offsetof(StabilizationSettings, tp_min_max_sad) == 32, "fields in their order");

// The global motion model's result for one frame. The filter resets it before every call of the
// model (ResetModelOutput) and reads it to drive the warp.
struct MotionModelOutput {
    // One correction transform per history position (0: the frame being output), 4 x 4
    // row-major; a position other than 0 whose element 15 is 0 is unusable.
    float transforms[7][16];
    uint8_t shakeDetected;
    float zoomFactor;
    int32_t videoDelay;
    float borderTop;
    float borderLeft;
    uint8_t borderFound;
    float borderValue;
};

// The motion estimation's own settings.
struct MESettings {
    int32_t reserved = 0;
    int32_t DebugWindow = 0;
    int32_t PlotFlags = 0;
    int32_t Version = 0;
    int32_t levelToStart = 0;
    int32_t levelsToSearch = 3;
    int32_t sadMin = 32;
    bool drawMV = false;
};

// The black-border detection switches kept with the motion estimation's parameters.
struct BBDSettings {
    int32_t Enable = 0;
    int32_t DebugWindow = 0;
    int32_t PlotFlags = 0;
};

// The parameter record of the motion estimation: its settings, the stabilization settings and
// the border-detection switches, every field 32 bits wide.
struct MEParams {
    MESettings me;
    StabilizationSettings stabilization;
    float reservedScale0 = 1.0f;
    float reservedScale1 = 1.0f;
    BBDSettings bbd;
};
static_assert(sizeof(MEParams) == 8 * 4 + 11 * 4 + 2 * 4 + 3 * 4, "every field 32 bits wide");

// The plan of one pyramid level. Every plan starts with the defaults below and nothing changes
// them: 32 x 32 blocks searched over 32 x 32 candidates by work-groups of 8 x 32 items.
struct MEPlan {
    int32_t level = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t blockCountX = 0;
    uint32_t blockCountY = 0;
    uint32_t blockCountTotal = 0;
    int32_t hsr = 32;
    int32_t vsr = 32;
    uint32_t blockSizeX = 32;
    uint32_t blockSizeY = 32;
    int32_t localSizeX = 8;
    int32_t localSizeY = 32;
    float scalingX = 1.0f;  // from this level to full resolution
    float scalingY = 1.0f;
    // Block origins are shifted by half the search range and the SAD map has one extra block
    // column and row.
    bool halfRangeOffset = true;
};

// The number of pyramid levels a measurement plans.
const int32_t kMELevelCount = 10;

// The search result of one block (row-major per level), written by the "MotionSearch" kernel.
// bestSAD <= nextBestSAD <= maxSAD always holds.
struct SADInfo {
    int32_t bestSAD;
    int32_t nextBestSAD;
    int32_t maxSAD;
    int32_t atLimit;  // non-zero when the best vector lies on the search window's edge
    int32_t dx;       // best displacement, half-pels of the level
    int32_t dy;
    int32_t x;  // the block's centre, pixels of the level
    int32_t y;
};
static_assert(sizeof(SADInfo) == 32, "the search kernel writes eight 32-bit fields a block");
static_assert(offsetof(SADInfo, atLimit) == 12 && offsetof(SADInfo, dx) == 16 && offsetof(SADInfo, y) == 28,
              "the search kernel's field order");

// Where the search of one block starts (row-major per level), pixels of the level.
struct MELocation {
    int32_t x;
    int32_t y;
    int32_t dx;
    int32_t dy;
};
static_assert(sizeof(MELocation) == 16, "the model and search kernels address four 32-bit fields");

// One block's vector of the coarser level of a prediction step, positions normalised by the
// level's width and centred on the picture's centre.
struct MVELEMENT {
    float weight;
    float x0;
    float y0;
    float x1;
    float y1;
    int32_t reserved5;  // never written
    int32_t reserved6;  // never written
    int32_t valid;
    int32_t atLimit;
    int32_t reserved9;  // never written
};
static_assert(sizeof(MVELEMENT) == 40, "the model kernels address ten 32-bit fields");
static_assert(offsetof(MVELEMENT, valid) == 28 && offsetof(MVELEMENT, atLimit) == 32, "the model kernels' order");

// The pyramid scaler's coefficient table: BicubicPhase phases of BicubicTaps floats, phase-major.
const int32_t BicubicPhase = 128;
const int32_t BicubicTaps = 4;
typedef float BicubicCoefficients[BicubicPhase * BicubicTaps];
static_assert(sizeof(BicubicCoefficients) == 2048, "the scaling kernel reads 512 floats");

// The motion vectors of one frame: the geometry of the measurement and a host copy of the
// finest searched level's SADInfo records. Immutable once attached to a frame.
class STRUCT_ME : public NEBInterfaceImpl<NEBInterface> {
public:
    NEB_DECLARE_IID(STRUCT_ME)

    // Answers "NEBUnknown" and "STRUCT_ME"; NEB_NO_INTERFACE for any other identifier.
    NEB_ERROR QueryInterface(NEBIID iid, void** out) override {
        if (iid && out && nebIIDEqual(iid, STRUCT_ME::IID())) return QueryInterfaceAs(this, out);
        return NEBInterfaceImpl<NEBInterface>::QueryInterface(iid, out);
    }

    int32_t blockWidth = 0;  // full-resolution pixels
    int32_t blockHeight = 0;
    int32_t blockCountX = 0;  // of the result level
    int32_t blockCountY = 0;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    int32_t levelWidth = 0;
    int32_t levelHeight = 0;
    int32_t frameType = 0;  // 0: single even field, 1: single odd field, 2: progressive
    int32_t hsr = 0;
    int32_t vsr = 0;
    int32_t minDx = 0;  // vector range, full-resolution half-pels
    int32_t maxDx = 0;
    int32_t minDy = 0;
    int32_t maxDy = 0;
    std::shared_ptr<SADInfo[]> saddata;  // blockCountX x blockCountY records
    int32_t startLevel = 0;              // coarsest searched level
    int32_t endLevel = 0;                // finest searched level: the result level
    MEPlan plans[kMELevelCount];
};

}  // namespace compute
}  // namespace neb
