#pragma once
// The image stabilization model: from one frame's block motion vectors it estimates the frame's
// global motion as up to four motion objects, keeps up to 256 frames of that motion, fits a
// smooth camera path through the history around the frame being output and writes seven
// correction transforms into the frame's MotionModelOutput.
//
// Positions and motions are normalised by the width of the analysed level: x runs from -0.5 to
// +0.5 across the frame, y from -h/(2w) to +h/(2w), so both axes share one unit, the frame width.
// Search vectors are in half pixels of the level.
//
// Written in the form of the display-driver code it comes from: every operation takes the device
// handle first, tuning keys are read through TweakingParams, diagnostics go through ImstPrint.
// The state is open to its owner (the global motion model driver) and to tests, as a driver's
// context record is; only the model's own operations change it. Single-threaded: the pipeline
// thread calls it.
#include <cstdint>

#include "../../../stabilizationrecords.h"
#include "driverdevice.h"

namespace neb {
namespace compute {

const uint32_t kImstHistory = 256;    // frames of motion history
const uint32_t kImstObjects = 4;      // motion objects per frame
const uint32_t kImstParameters = 4;   // zoom (scale - 1), angle (radians), tx, ty
const uint32_t kImstOutputs = 7;      // correction transforms per frame
const int32_t kImstVoteMapSize = 64;  // vote map cells per axis; cell = vector + 32
const uint32_t kImstExpTableSize = 3200;

// One block's motion vector as the model fits it.
struct MotionVectorRecord {
    bool valid;        // usable for fitting
    float x0, y0;      // block position in the current frame, normalised
    float x1, y1;      // the same block displaced by its vector, normalised
    int32_t dx, dy;    // the vector, half pixels of the level
    float confidence;  // reliability weight; 0 ignores the vector
    uint32_t objectMask;  // bit k: the record belongs to motion object k
    float residual;       // squared fit residual of the last outlier test
};

// One motion object's fitted motion for the frame.
struct ObjectMotion {
    float zoom;  // scale - 1
    float angle;
    float tx, ty;
    float weight;     // sum of the confidences used
    int32_t count;    // records with confidence above 0.05 used
    bool invalid;     // the fit failed
    bool enoughData;  // weight above gooddatapercentage x record count
};

// One frame of global motion: the motion from that frame to the next newer one.
struct MotionHistoryEntry {
    float params[kImstParameters];  // zoom, angle, tx, ty
    float weight;
    bool valid;
};

struct MotionHistory {
    uint32_t count;
    MotionHistoryEntry entries[kImstHistory];  // 0: newest frame
};

struct FrameFlags {
    bool borderFound;
    bool analysedValid;
    float borderHold;
};

// Weighted sums of the records of one object (w = confidence).
struct MomentSums {
    int32_t n;  // records with w > 0.05
    float W;
    float Sx, Sy;  // of x0, y0
    float Su, Sv;  // of x1, y1
    float Sxx, Syy, Sxy;
    float Sxu, Syu;
    float Sxv, Syv;
};

// (x0, y0) -> (m00 x0 + m01 y0 + tx, m10 x0 + m11 y0 + ty), a scaled rotation.
struct SimilarityTransform {
    float tx, ty;
    float m00, m10, m01, m11;
    float scale, angle;
};

// A predicted search location of one block: position and candidate vector in level pixels.
struct PredictedLocation {
    int32_t x, y;
    int32_t dx, dy;
    int32_t count;  // candidate vectors, 1
    int32_t id;
};

// A location list: one entry per block of a plan, row by row. `entries` holds at least
// blockCountTotal entries (and (blockCountX + 1) x (blockCountY + 1) for BuildBlockGrid).
struct PredictedLocationList {
    PredictedLocation* entries;
    uint32_t capacity;
    uint32_t columns;
    uint32_t rows;
};

// The older predictor's list: search locations (x, y, dx, dy) on a fixed 32-pixel grid, row by
// row, at most as many as a full-HD frame of 32-pixel blocks has, their count after them.
const uint32_t kFixedGridCapacity = 1920 * 1088 / 32 / 32;
struct FixedGridLocationList {
    MELocation entries[kFixedGridCapacity];
    uint32_t count;
};
static_assert(sizeof(FixedGridLocationList) == kFixedGridCapacity * 16 + 4, "16-byte entries, then the count");

// Adds every valid record of `records[0 .. count)` that shares a bit with `mask` to `out`
// (zeroed first).
void AccumulateMoments(const MotionVectorRecord* records, uint32_t count, uint32_t mask, MomentSums* out);
// Takes one record's terms out of the sums.
void SubtractRecord(MomentSums* sums, const MotionVectorRecord& record);
// The least-squares similarity of the sums; the identity when their weight is 0.
void SolveSimilarity(const MomentSums* in, SimilarityTransform* out, bool translationOnly);
void IdentityTransform(SimilarityTransform* out);

// Parameter c (zoom, angle, tx, ty) of an object.
float& ObjectParameter(ObjectMotion& object, uint32_t c);

// Exponential smoothing of n samples: s_0 = x_0, s_i = a x_(i-1) + (1 - a) s_(i-1); r = x - s.
void SmoothExponential(const float* x, float* smoothed, float* residual, uint32_t n, float a);
// h_0 = 0, h_i = (h_(i-1) + x_i - x_(i-1)) a.
void HighPass(const float* x, float* out, uint32_t n, float a);
float MedianOfThree(float a, float b, float c);

class Filter : public BaseClass {
public:
    virtual void ReleaseBuffers(DriverDevice* device) = 0;
};

// The version-1 model; also the base of version 2, which the driver always creates.
class TalvorImageStabilizationFilter : public Filter {
public:
    TalvorImageStabilizationFilter();
    // Does not free the record buffers: the owner calls ReleaseBuffers first.
    ~TalvorImageStabilizationFilter() override = default;

    void ReleaseBuffers(DriverDevice* device) override;
    // One frame: reads the records of plans firstLevel .. lastLevel, reads the parameters and
    // runs Analyse. Always 0; the caller ignores it.
    virtual int32_t Process(DriverDevice* device, uint32_t width, uint32_t height, SADInfo* perLevel[],
                            MEPlan plans[], uint32_t firstLevel, uint32_t lastLevel, MotionModelOutput* output,
                            bool reset, bool borderFound, bool analysedValid, int32_t sceneValue, bool shakeDetect);
    virtual void ReadParams(DriverDevice* device);
    // Turns `count` search records into model records firstRecord .. firstRecord + count - 1.
    virtual int32_t ReadImstRawdataSW(DriverDevice* device, const SADInfo* records, uint32_t count,
                                      uint32_t firstRecord, bool scaleSads, bool useLimitConfidence,
                                      bool checkBorder, float borderY, float borderX, float* voteMap);
    virtual int32_t ReadLevel(DriverDevice* device, const SADInfo* records, uint32_t count, uint32_t firstRecord,
                              bool borderFound, float borderY, float borderX);
    virtual void Analyse(DriverDevice* device, MotionModelOutput* output, bool borderFound, bool analysedValid,
                         int32_t sceneValue, bool shakeDetect);

    void SetupBuffers(DriverDevice* device, uint32_t width, uint32_t height);
    void BuildTemporalWeights();
    float FastExp(float x) const;

    // The fitting kernels that need the model's level size and thresholds.
    bool RejectOutliers(MotionVectorRecord* records, const SimilarityTransform* t, uint32_t count, uint32_t mask,
                        MomentSums* sums);
    // Fits the records of `mask` (their sums given), dropping outliers while the worst lies off
    // and data and passes remain; zero motion for an object that is the still scene.
    ObjectMotion FitObject(uint32_t mask, bool zeroMotion, bool translationOnly, MomentSums* sums);
    void ClusterVectors(DriverDevice* device);
    // Weighted polynomial fit of history k's parameter c over positions start <= i < end;
    // `fitted` is the fit at position o, `cum` the unsmoothed position of o relative to start.
    void FitTemporalPath(uint32_t k, uint32_t c, int32_t start, int32_t end, int32_t o, float* fitted, float* cum);
    void SmoothAndOutput(DriverDevice* device, MotionModelOutput* output, bool borderFound, bool analysedValid,
                         int32_t sceneValue);

    // Sets the level size the records are read and normalised with.
    void SetLevelSize(int32_t width, int32_t height);

    uint32_t m_recordCount = 0;
    uint32_t m_recordCapacity = 0;
    int32_t m_levelWidth = 0;
    int32_t m_levelHeight = 0;
    // The analysed level's size for the frame's fitting. Process sets m_levelWidth and
    // m_levelHeight back to plan 0's size after reading, but these keep the level's: the records
    // are normalised by the level width, and the outlier test counts pixels of the level.
    int32_t m_normWidth = 0;
    int32_t m_normHeight = 0;
    float m_cameraModel[6] = {};  // tx, ty, m00, m10, m01, m11; written only by FitCameraModel
    ObjectMotion m_objects[kImstObjects] = {};
    uint32_t m_frameCount = 0;
    MotionHistory m_objectHistory[kImstObjects] = {};
    FrameFlags m_frameFlags[kImstHistory] = {};
    bool m_duplicate[kImstHistory] = {};
    uint32_t m_validObjects[kImstHistory] = {};
    int32_t m_signAgreement[kImstHistory][kImstParameters] = {};
    std::unique_ptr<MotionVectorRecord[]> m_records;
    std::unique_ptr<MotionVectorRecord[]> m_prevRecords;
    uint32_t m_prevRecordCount = 0;
    float m_totalWeight = 0;
    float m_lastFitted[kImstObjects][kImstParameters] = {};
    float m_gain = 0;
    int32_t m_weightsDelay = 7;
    int32_t m_weightsTc[kImstParameters] = {};
    float m_weights[kImstHistory][kImstParameters] = {};

    // Tuning parameters, one per key; the constructor gives each its effective value for a
    // strength other than 2 and 3, Process reads them again every frame.
    float camerashakezoomfactor = 1.0f;
    int32_t videodelay = 0;
    int32_t strength = 0;
    uint32_t numobjects = 2;
    int32_t minmaxsad = 8196;
    float dxdyatlimitconfidence = 0.0f;
    float pastmvproximity = 0.01f;
    float clumpingfactor = 0.005f;
    float scenecutsensitivity = 4.0f;
    float gooddatapercentage = 0.003125f;
    float outliersdthreshold = 3.0f;
    int32_t transformiterationlimit = 0;
    uint32_t kmeaniterationlimit = 16;
    float usersdesiredrotation = 0.0f;
    float modelcertaintythreshold = 0.01f;
    float minoutlierdistance = 0.05f;
    float amountofsamplesratio = 1.0f;
    uint32_t vectorselectionmode = 1;
    float duplicatethreshold = 0.0f;
    bool usetemporalconfweights = true;
    float multipleobjectmergethreshold = 2.5f / 1920;
    bool multipleobjectforcezero = true;
    float multipleobjectincrement = 0.05f;
    float multipleobjectdecrement = 0.05f;
    float multipleobjectovershoot = 0.25f;
    float validobjectpercent = 2.0f;
    float remainingobjectpercent = 80.0f;
    bool singleobjectzero = true;
    float singleobjectzeropercent = 1.0f / 1920;
    int32_t zoomshaketimeconstant = 8;
    int32_t rotationalshaketimeconstant = 16;
    int32_t xshaketimeconstant = 16;
    int32_t yshaketimeconstant = 16;
    uint32_t TemporalFit = 2;
    uint32_t temporalfiltertechnique = 1;
    int32_t temporaliterationlimit = 813;
    uint32_t onBorderDisableFilterLen = 30;
    bool useXfitForSC = false;
    uint32_t PSC_Threshold = 211;
    bool clampenable = true;
    float clampzoom = 0.1f;
    float clamprotation = 0.1f;
    float clampdx = 1.0f;
    float clampdy = 1.0f;
    float clampmargin = 0.0f;
    bool m_reset = false;

    float m_expRange = 2.0f;
    float m_expStep = 2.0f / kImstExpTableSize;
    float m_expTable[kImstExpTableSize];

protected:
    void ReadCommonParams(DriverDevice* device);
    void ReadTableParams(DriverDevice* device);
    // Moves the frame-indexed state (flags, duplicates, valid-object counts, sign agreements)
    // one frame older for a history of `frames` frames; ShiftHistory does so for one history.
    void ShiftFrames(uint32_t frames);
    static void ShiftHistory(MotionHistory* history, uint32_t frames);
    // The time constants of the weight table, in parameter order.
    void TimeConstants(int32_t tc[kImstParameters]) const;
    // Merges objects 0 .. K-1 that move alike into the later one of each pair.
    void MergeObjects(uint32_t K);
    // Gain, border blend, clamp and outputs of parameter c over `history`; `p` receives the seven
    // positions' values. Answers the final smoothed value.
    float FinishParameter(uint32_t c, uint32_t history, int32_t start, int32_t end, int32_t o, float fitted,
                          float cum, float gain, float borderBlend, float p[kImstOutputs][kImstParameters]);
    // The run of valid entries around the output position o; empty (start = end = o) when o is
    // not valid.
    void ValidRun(const MotionHistoryEntry* entries, uint32_t frames, int32_t o, int32_t* start, int32_t* end) const;
    // The seven transforms from the positions' values; positions past the end of the valid run
    // around the output position o carry element 15 = 0 (not to be fused), as every position of
    // a reset frame does.
    void WriteTransforms(MotionModelOutput* output, int32_t o, int32_t start, int32_t end,
                         const float p[kImstOutputs][kImstParameters]);
};

// The version-2 model, the one that runs: the frame's motion comes from the peaks of a vote map
// of its vectors.
class TalvorImageStabilizationFilterVer2 : public TalvorImageStabilizationFilter {
public:
    TalvorImageStabilizationFilterVer2();

    void ReadParams(DriverDevice* device) override;
    int32_t ReadLevel(DriverDevice* device, const SADInfo* records, uint32_t count, uint32_t firstRecord,
                      bool borderFound, float borderY, float borderX) override;
    void Analyse(DriverDevice* device, MotionModelOutput* output, bool borderFound, bool analysedValid,
                 int32_t sceneValue, bool shakeDetect) override;

    // Predicted search locations for one plan; nothing in the system calls them.
    virtual void BuildBlockGrid(DriverDevice* device, const MEPlan* plan, bool exactGrid,
                                PredictedLocationList* list);
    virtual void PredictFromVotes(DriverDevice* device, const MEPlan* plan, const void* unused1, const void* unused2,
                                  PredictedLocationList* list);
    virtual void PredictFromRecords(DriverDevice* device, const MEPlan* plan, const MEPlan* coarser,
                                    const void* unused, PredictedLocationList* list);
    virtual void PredictFromModel(DriverDevice* device, const MEPlan* plan, const MEPlan* coarser,
                                  PredictedLocationList* list);
    virtual void PredictFromRecordsAligned(DriverDevice* device, const MEPlan* plan, const MEPlan* coarser,
                                           const void* unused, PredictedLocationList* list);

    void EstimateObjects(DriverDevice* device);
    using TalvorImageStabilizationFilter::SmoothAndOutput;
    void SmoothAndOutput(DriverDevice* device, MotionModelOutput* output, bool borderFound, int32_t sceneValue,
                         bool shakeDetect);
    // Fits m_cameraModel to all valid records, dropping the worst record while it lies more than
    // 4 pixels off; nothing in the system calls it.
    void FitCameraModel(DriverDevice* device);
    // The older predictor, which nothing in the system calls either: a location at (32 column,
    // 32 row) for every whole 32 x 32 block of `plan`, up to the list's capacity. Its vector is 0
    // without a previous plan; else it is the displacement that m_cameraModel gives the block's
    // centre (the difference of the rounded pixel positions, the model fitted on `previous`):
    // halved (toward zero) when `previous` has the plan's size, held to -16 .. 15 otherwise.
    virtual void PredictOnFixedGrid(DriverDevice* device, const MEPlan* plan, const MEPlan* previous,
                                    FixedGridLocationList* list);

    // Both record predictors: the vector of the coarser cell covering each block, the block moved
    // by it or (aligned) on the plain grid and left in place.
    void PredictFromCoarserRecords(const MEPlan* plan, const MEPlan* coarser, bool aligned,
                                   PredictedLocationList* list);

    float m_voteMap[kImstVoteMapSize][kImstVoteMapSize];  // [dx + 32][dy + 32]
    float m_gains[kImstParameters] = {};
    int32_t m_version = 0;
    uint32_t m_validPeakDistance = 0;
    bool m_temporalWeightedAverage = false;
    int32_t m_shakeCount = 0;
    float m_shakeRatio = 0;
    float m_shakeSumResidual = 0;
    float m_shakeSumHighPass = 0;
    float m_shakeX[10] = {};
    float m_shakeY[10] = {};
};

}  // namespace compute
}  // namespace neb
