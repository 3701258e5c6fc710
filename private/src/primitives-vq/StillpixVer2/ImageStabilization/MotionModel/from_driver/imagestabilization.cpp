// The model's frame entry, its parameters and the reading of the search records.
#include "imagestabilization.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace neb {
namespace compute {

namespace {

// One SAD scaled for version 1: v / 64 held between v - 512 and v / 16 + 8192.
int64_t ScaleSad(int64_t v) {
    const int64_t a = v - 512, b = v / 16 + 8192;
    return std::min(std::max(v / 64, std::min(a, b)), std::max(a, b));
}

int32_t VoteCell(int32_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(int64_t(v) + 32, 0), kImstVoteMapSize - 1));
}

}  // namespace

TalvorImageStabilizationFilter::TalvorImageStabilizationFilter() {
    for (uint32_t i = 0; i < kImstExpTableSize; ++i) m_expTable[i] = std::exp(-float(i) * m_expStep);
}

TalvorImageStabilizationFilterVer2::TalvorImageStabilizationFilterVer2() {
    std::memset(m_voteMap, 0, sizeof(m_voteMap));
    for (uint32_t c = 0; c < kImstParameters; ++c)
        ImstPrint(0, 0, "TalvorImageStabilizationFilterVer2:: Init %d = %f", int(c), double(m_gains[c]));
}

void TalvorImageStabilizationFilter::ReleaseBuffers(DriverDevice* device) {
    if (!IMST_CHECK(device, "pDevice")) return;
    m_records.reset();
    m_prevRecords.reset();
    m_prevRecordCount = 0;
}

void TalvorImageStabilizationFilter::SetLevelSize(int32_t width, int32_t height) {
    m_levelWidth = m_normWidth = width;
    m_levelHeight = m_normHeight = height;
}

void TalvorImageStabilizationFilter::SetupBuffers(DriverDevice*, uint32_t width, uint32_t height) {
    SetLevelSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (!m_records) {
        m_records.reset(new MotionVectorRecord[m_recordCount]());
        m_recordCapacity = m_recordCount;
        // New buffers restart the history.
        m_frameCount = 0;
        std::memset(m_objectHistory, 0, sizeof(m_objectHistory));
        std::memset(m_frameFlags, 0, sizeof(m_frameFlags));
        std::memset(m_duplicate, 0, sizeof(m_duplicate));
        std::memset(m_validObjects, 0, sizeof(m_validObjects));
        std::memset(m_signAgreement, 0, sizeof(m_signAgreement));
    }
    if (!m_prevRecords) {
        m_prevRecords.reset(new MotionVectorRecord[m_recordCount]());
        // The fresh array holds no previous frame: the version-1 prior must not read it.
        m_prevRecordCount = 0;
    }
}

void TalvorImageStabilizationFilter::TimeConstants(int32_t tc[kImstParameters]) const {
    tc[0] = zoomshaketimeconstant;
    tc[1] = rotationalshaketimeconstant;
    tc[2] = xshaketimeconstant;
    tc[3] = yshaketimeconstant;
}

void TalvorImageStabilizationFilter::BuildTemporalWeights() {
    for (uint32_t c = 0; c < kImstParameters; ++c) {
        const float tc = float(m_weightsTc[c]);
        for (uint32_t k = 0; k < kImstHistory; ++k) {
            const float t = (float(int32_t(k) - m_weightsDelay)) / tc;
            // A time constant of 0 would divide by zero: only the output position weighs then.
            m_weights[k][c] = tc != 0 ? std::exp(-t * t) : (int32_t(k) == m_weightsDelay ? 1.0f : 0.0f);
        }
    }
}

float TalvorImageStabilizationFilter::FastExp(float x) const {
    if (std::isnan(x)) return 0;  // no table entry answers for it
    if (x <= -m_expRange) return 0;
    if (x > 0) return std::exp(x);
    const uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(-x / m_expStep), kImstExpTableSize - 1);
    return m_expTable[i];
}

int32_t TalvorImageStabilizationFilter::Process(DriverDevice* device, uint32_t width, uint32_t height,
                                                SADInfo* perLevel[], MEPlan plans[], uint32_t firstLevel,
                                                uint32_t lastLevel, MotionModelOutput* output, bool reset,
                                                bool borderFound, bool analysedValid, int32_t sceneValue,
                                                bool shakeDetect) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(perLevel, "pSadInfo") || !IMST_CHECK(plans, "pMEPlan") ||
        !IMST_CHECK(output, "pOutput") || !IMST_CHECK(lastLevel < uint32_t(kMELevelCount), "lastLevel < 10") ||
        !IMST_CHECK((plans[0].width > 0) && (plans[0].height > 0), "(pMEPlan[0].width > 0) && (pMEPlan[0].height > 0)"))
        return 0;
    for (uint32_t l = firstLevel; l <= lastLevel; ++l) {
        if (!IMST_CHECK(perLevel[l] != nullptr, "pSadInfo")) return 0;
    }

    uint64_t total = 0;
    for (uint32_t l = firstLevel; l <= lastLevel; ++l) total += plans[l].blockCountTotal;
    if (!IMST_CHECK(total <= UINT32_MAX / 2, "recordCount")) return 0;
    m_recordCount = static_cast<uint32_t>(total);
    if (m_recordCount > m_recordCapacity) ReleaseBuffers(device);
    SetupBuffers(device, width, height);

    TweakingParams* tweaks = device->GetTweakingParams();
    minmaxsad = tweaks->GetInt(TWEAK_KEY("IMST_minmaxsad"), 8196);
    dxdyatlimitconfidence = tweaks->GetFloat(TWEAK_KEY("IMST_dxdyatlimitconfidence"), 0.0f);

    int32_t result = 0;
    uint32_t first = 0;
    for (uint32_t l = firstLevel; l <= lastLevel && result == 0; ++l) {
        const MEPlan& plan = plans[l];
        SetLevelSize(static_cast<int32_t>(plan.width), static_cast<int32_t>(plan.height));
        const float borderX = float(plan.width) * output->borderLeft / float(plans[0].width) + float(plan.blockSizeX / 2);
        const float borderY = float(plan.height) * output->borderTop / float(plans[0].height) + float(plan.blockSizeY / 2);
        result = ReadLevel(device, perLevel[l], plan.blockCountTotal, first, output->borderFound != 0, borderY, borderX);
        first += plan.blockCountTotal;
    }
    // Only the level size goes back to plan 0's: m_normWidth and m_normHeight keep the analysed
    // level's, which the records are normalised by and the outlier test counts pixels of.
    m_levelWidth = static_cast<int32_t>(plans[0].width);
    m_levelHeight = static_cast<int32_t>(plans[0].height);
    if (result != 0) return 0;

    ReadParams(device);
    if (strength == 2) {
        zoomshaketimeconstant = 8, rotationalshaketimeconstant = xshaketimeconstant = yshaketimeconstant = 32;
        clampzoom = clamprotation = 0.2f, clampmargin = 0.05f;
    } else if (strength == 3) {
        zoomshaketimeconstant = 8, rotationalshaketimeconstant = xshaketimeconstant = yshaketimeconstant = 48;
        clampzoom = clamprotation = 0.2f, clampmargin = 0.1f;
    } else {
        zoomshaketimeconstant = 8, rotationalshaketimeconstant = xshaketimeconstant = yshaketimeconstant = 16;
        clampzoom = clamprotation = 0.1f, clampmargin = 0.0f;
    }
    clampenable = true;
    clampdx = clampdy = 1.0f;
    ReadTableParams(device);
    m_reset = reset;

    ImstPrint(0, 0, "strength=%d zoomtc=%d rotatetc=%d xytc=%d", strength, zoomshaketimeconstant,
              rotationalshaketimeconstant, xshaketimeconstant);
    ImstPrint(0, 0, "enable=%d zoomclamp=%f rotateclamp=%f xclamp=%f yclamp=%f margin=%f", int(clampenable),
              double(clampzoom), double(clamprotation), double(clampdx), double(clampdy), double(clampmargin));
    ImstPrint(0, 0, "delay=%d", videodelay);

    int32_t tc[kImstParameters];
    TimeConstants(tc);
    if (videodelay != m_weightsDelay || !std::equal(tc, tc + kImstParameters, m_weightsTc)) {
        m_weightsDelay = videodelay;
        std::copy(tc, tc + kImstParameters, m_weightsTc);
        BuildTemporalWeights();
    }
    Analyse(device, output, borderFound, analysedValid, sceneValue, shakeDetect);
    return 0;
}

void TalvorImageStabilizationFilter::ReadCommonParams(DriverDevice* device) {
    TweakingParams* tweaks = device->GetTweakingParams();
    Events* events = device->GetEvents();
    const float zoom = events->GetZoomFactor() / 100;
    camerashakezoomfactor = std::min(std::max(tweaks->GetFloat(TWEAK_KEY("IMST_camerashakezoomfactor"), zoom), 0.1f), 100.0f);
    // NaN or out-of-range settings would make the truncation undefined: they count as 0.
    auto truncate = [](float v) {
        return (v > -2147483648.0f && v < 2147483648.0f) ? static_cast<int32_t>(v) : 0;
    };
    videodelay = tweaks->GetInt(TWEAK_KEY("IMST_videodelay"), truncate(events->GetVideoDelay()));
    strength = tweaks->GetInt(TWEAK_KEY("IMST_strength"), truncate(events->GetShakeStrength()));
}

void TalvorImageStabilizationFilter::ReadParams(DriverDevice* device) {
    if (!IMST_CHECK(device, "pDevice")) return;
    ReadCommonParams(device);
    const uint32_t objects = static_cast<uint32_t>(device->GetTweakingParams()->GetInt(TWEAK_KEY("IMST_numobjects"), 2));
    numobjects = std::min(std::max(objects, 1u), kImstObjects);
}

void TalvorImageStabilizationFilterVer2::ReadParams(DriverDevice* device) {
    if (!IMST_CHECK(device, "pDevice")) return;
    ReadCommonParams(device);
    TweakingParams* tweaks = device->GetTweakingParams();
    m_version = tweaks->GetInt(TWEAK_KEY("IMST_version"), 2);
    m_validPeakDistance = tweaks->GetUInt(TWEAK_KEY("IMST_validpeakdistance"), 2);
    m_temporalWeightedAverage = tweaks->GetBool(TWEAK_KEY("IMST_temporalweightedaverage"), false);
    const uint32_t objects = static_cast<uint32_t>(tweaks->GetInt(TWEAK_KEY("IMST_numobjects"), m_version == 1 ? 2 : 4));
    numobjects = std::min(std::max(objects, 1u), kImstObjects);
}

void TalvorImageStabilizationFilter::ReadTableParams(DriverDevice* device) {
    TweakingParams* t = device->GetTweakingParams();
    pastmvproximity = t->GetFloat(TWEAK_KEY("IMST_pastmvproximity"), 0.01f);
    clumpingfactor = t->GetFloat(TWEAK_KEY("IMST_clumpingfactor"), 0.005f);
    scenecutsensitivity = t->GetFloat(TWEAK_KEY("IMST_scenecutsensitivity"), 4.0f);
    gooddatapercentage = t->GetFloat(TWEAK_KEY("IMST_gooddatapercentage"), 0.003125f);
    outliersdthreshold = t->GetFloat(TWEAK_KEY("IMST_outliersdthreshold"), 3.0f);
    // Without records the limit does not matter (nothing to fit); 0 keeps 500 / 0 out.
    const int32_t iterations =
        m_recordCount ? static_cast<int32_t>(std::floor(500.0f / (float(m_recordCount) * 0.008f))) : 0;
    transformiterationlimit = t->GetInt(TWEAK_KEY("IMST_transformiterationlimit"), iterations);
    kmeaniterationlimit = t->GetUInt(TWEAK_KEY("IMST_kmeaniterationlimit"), 16);
    usersdesiredrotation = t->GetFloat(TWEAK_KEY("IMST_usersdesiredrotation"), 0.0f);
    modelcertaintythreshold = t->GetFloat(TWEAK_KEY("IMST_modelcertaintythreshold"), 0.01f);
    minoutlierdistance = t->GetFloat(TWEAK_KEY("IMST_minoutlierdistance"), 0.05f);
    amountofsamplesratio = t->GetFloat(TWEAK_KEY("IMST_amountofsamplesratio"), 1.0f);
    vectorselectionmode = t->GetUInt(TWEAK_KEY("IMST_vectorselectionmode"), 1) != 0 ? 1 : 0;
    // The pixel thresholds are of a 1920-wide frame; the model's unit is the frame width.
    duplicatethreshold = t->GetFloat(TWEAK_KEY("IMST_duplicatethreshold"), 0.0f) / 1920;
    usetemporalconfweights = t->GetBool(TWEAK_KEY("IMST_usetemporalconfweights"), true);
    multipleobjectmergethreshold = t->GetFloat(TWEAK_KEY("IMST_multipleobjectmergethreshold"), 2.5f) / 1920;
    multipleobjectforcezero = t->GetBool(TWEAK_KEY("IMST_multipleobjectforcezero"), true);
    multipleobjectincrement = t->GetFloat(TWEAK_KEY("IMST_multipleobjectincrement"), 0.05f);
    multipleobjectdecrement = t->GetFloat(TWEAK_KEY("IMST_multipleobjectdecrement"), 0.05f);
    multipleobjectovershoot = t->GetFloat(TWEAK_KEY("IMST_multipleobjectovershoot"), 0.25f);
    validobjectpercent = t->GetFloat(TWEAK_KEY("IMST_validobjectpercent"), 2.0f);
    remainingobjectpercent = t->GetFloat(TWEAK_KEY("IMST_remainingobjectpercent"), 80.0f);
    singleobjectzero = t->GetBool(TWEAK_KEY("IMST_singleobjectzero"), true);
    singleobjectzeropercent = t->GetFloat(TWEAK_KEY("IMST_singleobjectzeropercent"), 1.0f) / 1920;
    zoomshaketimeconstant = t->GetInt(TWEAK_KEY("IMST_zoomshaketimeconstant"), zoomshaketimeconstant);
    rotationalshaketimeconstant = t->GetInt(TWEAK_KEY("IMST_rotationalshaketimeconstant"), rotationalshaketimeconstant);
    xshaketimeconstant = t->GetInt(TWEAK_KEY("IMST_xyshaketimeconstant"), xshaketimeconstant);
    yshaketimeconstant = t->GetInt(TWEAK_KEY("IMST_xyshaketimeconstant"), yshaketimeconstant);
    TemporalFit = t->GetUInt(TWEAK_KEY("IMST_TemporalFit"), 2);
    temporalfiltertechnique = t->GetUInt(TWEAK_KEY("IMST_temporalfiltertechnique"), 1);
    temporaliterationlimit = t->GetInt(TWEAK_KEY("IMST_temporaliterationlimit"), 813);
    onBorderDisableFilterLen = t->GetUInt(TWEAK_KEY("IMST_onBorderDisableFilterLen"), 30);
    useXfitForSC = t->GetBool(TWEAK_KEY("IMST_useXfitForSC"), false);
    PSC_Threshold = t->GetUInt(TWEAK_KEY("IMST_PSC_Threshold"), 211);
    clampenable = t->GetBool(TWEAK_KEY("IMST_clampenable"), clampenable);
    clampzoom = t->GetFloat(TWEAK_KEY("IMST_clampzoom"), clampzoom);
    clamprotation = t->GetFloat(TWEAK_KEY("IMST_clamprotation"), clamprotation);
    clampdx = t->GetFloat(TWEAK_KEY("IMST_clampdx"), clampdx);
    clampdy = t->GetFloat(TWEAK_KEY("IMST_clampdy"), clampdy);
    clampmargin = t->GetFloat(TWEAK_KEY("IMST_clampmargin"), clampmargin);
}

int32_t TalvorImageStabilizationFilter::ReadImstRawdataSW(DriverDevice* device, const SADInfo* records, uint32_t count,
                                                          uint32_t firstRecord, bool scaleSads,
                                                          bool useLimitConfidence, bool checkBorder, float borderY,
                                                          float borderX, float* voteMap) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(records, "pSadInfo") ||
        !IMST_CHECK(m_records && uint64_t(firstRecord) + count <= m_recordCapacity, "firstRecord + count <= capacity"))
        return 0;
    const float aspect = (float(m_normHeight) * float(m_levelWidth)) / (float(m_normWidth) * float(m_levelHeight));
    const float normWidth = float(m_normWidth);
    uint32_t limitCount = 0;
    int32_t dxMax = INT32_MIN, dyMax = INT32_MIN;
    for (uint32_t i = 0; i < count; ++i) {
        const SADInfo& in = records[i];
        MotionVectorRecord& out = m_records[firstRecord + i];
        int64_t bs = in.bestSAD, nbs = in.nextBestSAD, ms = in.maxSAD;
        if (bs > nbs)
            ImstPrint(0, 0, "%s (%d): Assertion failed: %s, %s", __FILE__, __LINE__, "(bs <= nbs)",
                      "bestSAD should be less or equal to than nextBestSAD!");
        if (nbs > ms)
            ImstPrint(0, 0, "%s (%d): Assertion failed: %s, %s", __FILE__, __LINE__, "(nbs <= ms)",
                      "nextBestSAD should be less or equal to than maxSAD!");
        if (scaleSads) {
            bs = ScaleSad(bs);
            nbs = ScaleSad(nbs);
            ms = ScaleSad(ms);
        }
        const int64_t spread = std::max<int64_t>(minmaxsad, ms - bs);
        float confidence = spread != 0 ? float(nbs - bs) / float(spread) : 0.0f;
        if (in.atLimit) {
            ++limitCount;
            dxMax = std::max(dxMax, in.dx);
            dyMax = std::max(dyMax, in.dy);
            if (useLimitConfidence) confidence = std::min(dxdyatlimitconfidence, confidence);
        }
        out.x0 = float(in.x) / normWidth - 0.5f;
        out.y0 = (float(in.y) / normWidth - 0.5f * float(m_normHeight) / normWidth) / aspect;
        // Half-pel vectors halve in floating point: an odd vector keeps its half pixel.
        out.x1 = (float(in.dx) / 2) / normWidth + out.x0;
        out.y1 = ((float(in.dy) / 2) / normWidth) / aspect + out.y0;
        out.dx = in.dx;
        out.dy = in.dy;
        out.objectMask = 1;
        out.confidence = confidence;
        out.residual = 0;
        out.valid = confidence > 0;
        if (checkBorder) {
            const float x = float(in.x), y = float(in.y);
            out.valid = out.valid && x > borderX && x < float(m_levelWidth) - borderX && y > borderY &&
                        y < float(m_levelHeight) - borderY;
        }
        if (voteMap) voteMap[VoteCell(in.dx) * kImstVoteMapSize + VoteCell(in.dy)] += confidence;
    }
    if (limitCount)
        ImstPrint(0, 0, "TalvorImageStabilizationFilter::ReadImstRawdataSW: dxdyLimitCount=%d, countSadInfo=%d, dxMax=%d, dyMax=%d",
                  int(limitCount), int(count), dxMax, dyMax);
    return 0;
}

int32_t TalvorImageStabilizationFilter::ReadLevel(DriverDevice* device, const SADInfo* records, uint32_t count,
                                                  uint32_t firstRecord, bool, float, float) {
    return ReadImstRawdataSW(device, records, count, firstRecord, true, false, false, 0, 0, nullptr);
}

int32_t TalvorImageStabilizationFilterVer2::ReadLevel(DriverDevice* device, const SADInfo* records, uint32_t count,
                                                      uint32_t firstRecord, bool, float borderY, float borderX) {
    std::memset(m_voteMap, 0, sizeof(m_voteMap));
    return ReadImstRawdataSW(device, records, count, firstRecord, false, true, true, borderY, borderX, &m_voteMap[0][0]);
}

void TalvorImageStabilizationFilter::Analyse(DriverDevice* device, MotionModelOutput* output, bool borderFound,
                                             bool analysedValid, int32_t sceneValue, bool) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(output, "pOutput")) return;
    ClusterVectors(device);
    SmoothAndOutput(device, output, borderFound, analysedValid, sceneValue);
}

void TalvorImageStabilizationFilterVer2::Analyse(DriverDevice* device, MotionModelOutput* output, bool borderFound,
                                                 bool analysedValid, int32_t sceneValue, bool shakeDetect) {
    if (!IMST_CHECK(device, "pDevice") || !IMST_CHECK(output, "pOutput")) return;
    if (m_version == 2) {
        EstimateObjects(device);
        SmoothAndOutput(device, output, borderFound, sceneValue, shakeDetect);
    } else {
        ClusterVectors(device);
        TalvorImageStabilizationFilter::SmoothAndOutput(device, output, borderFound, analysedValid, sceneValue);
    }
}

}  // namespace compute
}  // namespace neb
