// The mosquito-noise filter.
#include "MosquitoNoise/mosquitonoisefilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "framework/pictureformat.h"
#include "platform/trace.h"
#include "toolkit/compute.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"MosquitoNoiseFilter";
// Init registers this name with the counter and Execute opens its timed section under it, so both
// have to use the same constant.
const wchar_t kMetric[] = L"MNRAll";
// The frame types of a single field.
const int32_t kSingleFieldBit = 0x2000000;

// The entry with -1 and null texts ends the list, as a property receives only the pointer and no
// length. The value 0 is also the index of the holder in m_pKernels, so a new kernel type needs a
// slot there as well.
const NEBEnumDescriptionEntry kKernelTypes[] = {
    {0, "OpenCL kernel", nullptr},
    {-1, nullptr, nullptr},
};
// Auto takes the decision from the frame type of each input surface; Frames and Fields override
// it. Execute compares against these numbers directly.
const NEBEnumDescriptionEntry kFieldProcessing[] = {
    {0, "Auto", nullptr},
    {1, "Frames", nullptr},
    {2, "Fields", nullptr},
    {-1, nullptr, nullptr},
};
// ControlStrength acts on these values: Smooth lowers the strength gradually as the picture looks
// more synthetic, Strong sets it to 0 once both thresholds are met.
const NEBEnumDescriptionEntry kSynthDetection[] = {
    {0, "Off", nullptr},
    {1, "Smooth", nullptr},
    {2, "Strong", nullptr},
    {-1, nullptr, nullptr},
};

using vq::Failed;

// Supplies this filter's scope to the shared helper. The result says whether err is a failure, so
// a caller can trace and branch in one condition.
bool TraceFailure(NEB_ERROR err, const wchar_t* text) { return vq::TraceFailure(kScope, err, text); }

// Leaves multiples of 16 alone and lifts the rest: 1920 stays 1920, 1921 becomes 1936. It expects
// a value that is not negative.
int32_t AlignUp16(int32_t value) { return (value + 15) / 16 * 16; }

// Integer fields blend to the nearest integer (halves up), weights linearly.
int32_t BlendInt(int32_t a, int32_t b, float t) {
    // The cast cuts towards zero, so adding 0.5 rounds properly only for results that are not
    // negative, which the presets guarantee. b may be below a: from 45 to 30 at t = 0.36, 39.6 +
    // 0.5 is cut to 40.
    return static_cast<int32_t>(static_cast<float>(a) + static_cast<float>(b - a) * t + 0.5f);
}

// MakePresets fills these by position, so reordering the integers would silently swap settings. Of
// the weights, 0 to 5 serve the first filter pass and 6 and 7 the second.
struct Preset {
    int32_t highDetailThres, midDetailThres, absFlatnessThres, MNRCoeff, filterGain, filterOrder;
    float spatialWeights[8];
};

// The weak (A), medium (B) and strong (C) presets for resolution factor c.
void MakePresets(float c, Preset presets[3]) {
    // With c = 1.8, weights 3 to 5 come to 3.63, 1.14 and 0.75. The last two are 0 because the
    // weak and medium presets have a filterOrder of 0 and so ask for no second pass.
    const float lowWeights[8] = {0.8f, 0.0f, 1.0f, 0.35f * c + 3.0f, 0.3f * c + 0.6f,
                                 std::min(0.25f * c + 0.3f, 0.3f * c + 0.6f), 0.0f, 0.0f};
    presets[0] = {20, 45, 4, 3, 0, 0, {}};
    presets[1] = {30, 45, 7, 5, 30, 0, {}};
    // Weak and medium share their weights, so below a gain of 0.5 only the integer fields change
    // with the slider.
    std::copy(std::begin(lowWeights), std::end(lowWeights), presets[0].spatialWeights);
    std::copy(std::begin(lowWeights), std::end(lowWeights), presets[1].spatialWeights);
    // The flatness threshold falls as the picture grows: 11 - 2 = 9 at c = 0.8 and 11 - 5 = 6 at c
    // = 1.8, the fraction being cut before the subtraction. This is the only preset with a second
    // pass.
    presets[2] = {55, 30, 11 - static_cast<int32_t>(3.0f * c), 10, 66, 1,
                  {1.0f, 0.0f, 0.4f, 0.35f * c + 0.25f, 0.4f * c + 0.4f, std::min(0.75f * c + 0.25f, 0.4f * c + 0.4f),
                   0.4f * c + 0.4f, std::min(c, 0.4f * c + 0.4f)}};
}

}  // namespace

MosquitoNoiseFilter::MosquitoNoiseFilter(NEBCDevice* device) : NEBCFilterImpl(device), m_synthAnalyzer(device) {
    // The same strength as the SliderValue default of 68, so m_params holds sensible values before
    // the first frame; ReadParams derives them again with the real picture size.
    DeriveParams(0.68f, 1920, 1080, &m_params);
    // Static, so all filter objects register one table that outlives them; the entries must
    // therefore hold nothing that belongs to a single object.
    static NEBPropertyInfoImpl s_properties[] = {
        {L"pixelClassifyKernel", L"Pixel classify kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"sectorClassifyKernelType", L"Sector classify kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"blockClassifyKernel", L"Block classify kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"filteringKernelType", L"Filtering kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"maximumKernelType", L"Maximum search kernel type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kKernelTypes},
        {L"FieldProcessing", L"Frame/field process", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kFieldProcessing},
        {L"SliderValue", L"Filtration strength", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(int64_t{68}), NEBVariant(int64_t{-1}), NEBVariant(int64_t{100}), true, nullptr},
        {L"AdaptiveFiltration", L"Adaptive filtration strength", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(true), NEBVariant(), NEBVariant(), true, nullptr},
        {L"Synth_detection", L"Synthethic detection", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM,
         NEBVariant(int64_t{0}), NEBVariant(), NEBVariant(), true, kSynthDetection},
        {L"Skip", L"Skip", NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(false), NEBVariant(),
         NEBVariant(), true, nullptr},
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

MosquitoNoiseFilter::~MosquitoNoiseFilter() {
    // Queued kernels may still be using the holders and the buffers, so the queue is drained
    // before anything is released.
    FinishQueuedCommands();
    vq::ReleaseKernelHolders(m_pKernels, false);
}

// Turns a strength and a picture size into the full parameter set. A gain in (0, 1] blends two
// neighbouring presets: weak to medium below 0.5, medium to strong from there on. Any other gain
// switches the noise filtering terms off. The resolution factor and the weights depend on the
// shorter side of the picture.
void MosquitoNoiseFilter::DeriveParams(float gain, int32_t width, int32_t height, MosquitoNoiseParams* out) {
    // The shorter side is limited to 480..1080, so c stays between 0.8 and 1.8: 1920 x 1080 gives
    // 1080 / 600 = 1.8, and larger pictures give the same.
    const float c = static_cast<float>(std::clamp(std::min(width, height), 480, 1080)) / 600.0f;
    if (gain > 0.0f && gain <= 1.0f) {
        Preset presets[3];
        MakePresets(c, presets);
        const bool weak = gain < 0.5f;
        const Preset& a = weak ? presets[0] : presets[1];
        const Preset& b = weak ? presets[1] : presets[2];
        // Stretches each half of the gain range to 0..1. A gain of 0.68 lies between medium and
        // strong with t = 2 * 0.18 = 0.36; at exactly 0.5, t is 0 and the medium preset comes out
        // unchanged.
        const float t = weak ? 2.0f * gain : 2.0f * (gain - 0.5f);
        // With t = 0.36 this is 30 + 25 * 0.36 + 0.5 = 39.5, cut to 39. In the same way MNRCoeff
        // becomes 7 and filterGain 43.
        out->highDetailThres = BlendInt(a.highDetailThres, b.highDetailThres, t);
        out->midDetailThres = BlendInt(a.midDetailThres, b.midDetailThres, t);
        out->absFlatnessThres = BlendInt(a.absFlatnessThres, b.absFlatnessThres, t);
        out->MNRCoeff = BlendInt(a.MNRCoeff, b.MNRCoeff, t);
        out->filterGain = BlendInt(a.filterGain, b.filterGain, t);
        // Rounding makes this a switch: between 0 and 1 it becomes 1 only from t = 0.5, so the
        // second pass starts at a gain of 0.75 and is off at the default 0.68.
        out->filterOrder = BlendInt(a.filterOrder, b.filterOrder, t);
        // Weights are blended without rounding. At c = 1.8 and t = 0.36, weight 3 goes from 3.63
        // towards 0.88 and lands on 2.64.
        for (int i = 0; i < 8; ++i)
            out->spatialWeights[i] = (b.spatialWeights[i] - a.spatialWeights[i]) * t + a.spatialWeights[i];
    } else {
        // MNRCoeff 0 leaves the first half of the lookup table at zero and filterOrder 0 drops the
        // second pass. The other blended fields keep whatever *out held before.
        out->MNRCoeff = 0;
        out->filterOrder = 0;
    }
    // From here on the values depend on neither strength nor size and are set on both paths. The
    // four sectorProc thresholds go to SectorClassify, the remaining ones to BlockClassify.
    out->sectorProcEdgenessThres = 1;
    out->sectorProcFirstFlatnessThres = 7;
    out->sectorProcSecondFlatnessThres = 35;
    out->sectorProcThirdFlatnessThres = 78;
    out->detailThresh = 35.0f;
    out->flatThresh = 7.0f;
    out->edgeCountThreshold = 8;
    out->textureCountThreshold = 8;
    out->mosquitoToTextureThreshold = 1.0f;
    out->mosquitoToTextureDev = 0.3f;
    out->edgedBlocksCountThreshold = 8.0f;
    out->edgedBlocksCountDev = 4.0f;
}

// Builds the 64 floats the filtering kernels read: entries 0 to 31 are a falling weight curve, 32
// to 47 belong to the first pass and 48 to 63 to the second. RunKernels passes 32 and 48 as table
// offsets, so the layout here and the offsets there must change together.
void MosquitoNoiseFilter::FillLut(const MosquitoNoiseParams& params, float lut[64]) {
    // Clearing first gives the unused entries a fixed value (44 to 47, 60 to 63, and the curve
    // when it is switched off), which the byte comparison in UpdateLut relies on.
    std::fill_n(lut, 64, 0.0f);
    const float g = static_cast<float>(params.MNRCoeff) / 100.0f;
    // Keeps g = 0 out of the divisions below. As the test is strict, an MNRCoeff of 1 also leaves
    // the curve at zero; it starts with 2.
    if (g > 0.01f) {
        // The constant is 31 / 255, the last position of the curve. Subtracting this end value and
        // dividing by 1 - e31 stretches the curve to run from 1 at entry 0 down to about 0 at
        // entry 31; with g = 0.07, entry 10 is about 0.48.
        const float e31 = std::exp(-0.12156863f / g);
        for (int b = 0; b < 32; ++b)
            lut[b] = (std::exp(-(static_cast<float>(b) / 255.0f) / g) - e31) / (1.0f - e31);
    }
    const float* s = params.spatialWeights;
    // Each row is four groups of three that start with 1. The first pass uses weights 0 to 5 in
    // its last three groups; the second has weights 6 and 7 in its last group and zeros in the
    // others.
    const float first[12] = {1, 0, 0, 1, s[0], s[1], 1, s[2], s[3], 1, s[4], s[5]};
    const float second[12] = {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, s[6], s[7]};
    std::copy(std::begin(first), std::end(first), lut + 32);
    std::copy(std::begin(second), std::end(second), lut + 48);
}

NEB_ERROR MosquitoNoiseFilter::Init() {
    // Zero matches no real pitch, so the first frame after Init makes the maps anew.
    m_storedPitch = m_storedVPitch = 0;
    m_synthAnalyzer.Init();
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) counter->AddMetric(kMetric);
    // Init may run more than once; the old holder is deleted first so that it doesn't leak, and
    // deleting a null pointer does nothing.
    delete m_pKernels[0];
    m_pKernels[0] = new MosquitoNoiseKernelsGPU(GetDevice(), GetPerformanceCounter());
    m_pKernels[0]->Init();

    m_pLut = m_pTextureClassified = nullptr;
    // The new buffer holds no table yet. Without this reset, a table equal to the last one would
    // be taken as already uploaded and the kernels would read an unfilled buffer.
    m_lutUploaded = false;
    NEBRefPtr<NEBCMemoryFactory> memory = GetDevice() ? GetDevice()->GetMemoryFactory() : nullptr;
    if (!memory) return NEB_NOT_INITIALIZED;
    NEB_ERROR err = memory->CreateBuffer(sizeof(m_lut), nullptr, &m_pLut);
    if (Failed(err)) {
        m_pLut = nullptr;
        return err;
    }
    err = memory->CreateBuffer(sizeof(MosquitoAdaptiveState), nullptr, &m_pTextureClassified);
    if (TraceFailure(err, L"NEBMosquitoNoiseFilter::Execute - CreateBuffer m_pTextureClassified Failed")) {
        m_pTextureClassified = nullptr;
        return err;
    }
    // Starting contents for the device copy. ControlStrength later overwrites this host struct
    // with what the device buffer holds.
    m_adaptiveState = {0.5f, 0, 0, 0, 0, 0, {0.5f, 0.5f, 0.5f, 0.5f}};
    // Waited for: Execute rewrites the host state, and the filter may go before the device
    // would get to a queued copy.
    m_pTextureClassified->CopyFromSystemMemory(sizeof(m_adaptiveState), &m_adaptiveState, true);
    return NEB_OK;
}

NEB_ERROR MosquitoNoiseFilter::Terminate() {
    // Comes first for the same reason as in the destructor: work still queued may refer to what is
    // released below.
    FinishQueuedCommands();
    // Makes a later frame rebuild its maps instead of trusting the pitches of the ended session.
    m_storedPitch = m_storedVPitch = 0;
    m_synthAnalyzer.Terminate();
    vq::ReleaseKernelHolders(m_pKernels, true);
    return NEB_OK;
}

// Uploads the lookup table only when its contents have changed, so a steady slider and picture
// size cost one table build and one comparison per frame, not a blocking copy.
NEB_ERROR MosquitoNoiseFilter::UpdateLut(const MosquitoNoiseParams& params, NEBCBuffer* lut) {
    float table[64];
    FillLut(params, table);
    if (m_lutUploaded && std::memcmp(table, m_lut, sizeof(table)) == 0) return NEB_OK;
    if (!lut) return NEB_NOT_INITIALIZED;
    std::memcpy(m_lut, table, sizeof(table));
    // Waited for: the host table is compared and rewritten on the next frame.
    const NEB_ERROR err = lut->CopyFromSystemMemory(sizeof(m_lut), m_lut, true);
    // m_lut already holds the new table even when the copy failed. Clearing the flag makes the
    // next frame upload again although the tables compare equal.
    m_lutUploaded = !Failed(err);
    return err;
}

// Refreshes the settings from the properties, then derives the parameters and the table from them.
// It runs for every frame, so a changed slider takes effect on the next one.
NEB_ERROR MosquitoNoiseFilter::ReadParams(int32_t width, int32_t height) {
    int64_t value = 0;
    struct IntProperty {
        const wchar_t* name;
        int32_t* member;
    };
    const IntProperty ints[] = {
        {L"Synth_detection", &m_synthDetection},
        {L"pixelClassifyKernel", &m_pixelClassifyKernelType},
        {L"sectorClassifyKernelType", &m_sectorClassifyKernelType},
        {L"blockClassifyKernel", &m_blockClassifyKernelType},
        {L"filteringKernelType", &m_filteringKernelType},
        {L"maximumKernelType", &m_maximumKernelType},
        {L"FieldProcessing", &m_fieldProcessing},
        {L"SliderValue", &m_sliderValue},
    };
    for (const IntProperty& property : ints) {
        // A property that can't be read leaves the member at its last value; the error is not
        // reported.
        if (GetProperty(property.name, &value) == NEB_OK) *property.member = static_cast<int32_t>(value);
    }
    bool adaptive = m_adaptiveFiltration;
    if (GetProperty(L"AdaptiveFiltration", &adaptive) == NEB_OK) m_adaptiveFiltration = adaptive;
    // The slider's range of -1 to 100 becomes a gain of -0.01 to 1, so both -1 and 0 end in the
    // branch of DeriveParams that turns filtering off.
    DeriveParams(static_cast<float>(m_sliderValue) / 100.0f, width, height, &m_params);
    const NEB_ERROR err = UpdateLut(m_params, m_pLut);
    TraceFailure(err, L"NEBMosquitoNoiseFilter::ReadParams - UpdateLut failed");
    return err;
}

// Makes the working maps and the intermediate plane the kernels need, keeping them across frames
// while the geometry allows. The luma plane is used unchecked, because Execute has already made
// sure it exists.
NEB_ERROR MosquitoNoiseFilter::InitResource(NEBCSurface* in) {
    NEBRefPtr<NEBCPlane> luma = in->GetPlane(NEBC_PLANE_Y);
    const int32_t width = luma->GetWidth(), height = luma->GetHeight();
    const int32_t pitch = luma->GetHPitch(), vpitch = luma->GetVPitch();
    if (pitch != m_storedPitch || vpitch != m_storedVPitch) {
        // The old maps are released before new ones are requested, so the two sets needn't fit in
        // memory together.
        m_pEdgeMap = m_pFlagMap = m_pGainMap = m_pMosqMap = m_pBlockMap = nullptr;
        m_pInterm = nullptr;
        // Cleared until all maps exist; if an allocation below fails, the next frame sees a
        // mismatch and tries again.
        m_storedPitch = m_storedVPitch = 0;
        m_alignedPitch = AlignUp16(pitch);
        // The flag and mosquito maps cover the picture at half size in both directions: a pitch of
        // 2048 gives 1024 here, and 1088 rows give 544 half rows, or 557056 bytes a map.
        m_halfAlignedPitch = AlignUp16(pitch / 2);
        m_blocksPerRow = (width + 7) / 8;
        // Every frame of these pitches fits: a later frame may be taller, up to the vertical pitch.
        const uint32_t rows = static_cast<uint32_t>(std::max(height, vpitch));
        const uint32_t halfRows = (rows + 1) / 2;
        struct Map {
            NEBRefPtr<NEBCBuffer>* buffer;
            uint32_t size;
            const wchar_t* failure;
        };
        // std::addressof takes the address of the smart pointer itself; a plain & on NEBRefPtr
        // yields the raw pointer slot that CreateBuffer fills, which is what &*map.buffer asks for
        // in the loop.
        const Map maps[] = {
            {std::addressof(m_pGainMap), static_cast<uint32_t>(m_alignedPitch) * rows,
             L"NEBMosquitoNoiseFilter::Execute - CreateBuffer m_pGainMap Failed"},
            {std::addressof(m_pEdgeMap), static_cast<uint32_t>(m_alignedPitch) * rows,
             L"NEBMosquitoNoiseFilter::Execute - CreateBuffer m_pEdgeMap Failed"},
            {std::addressof(m_pFlagMap), static_cast<uint32_t>(m_halfAlignedPitch) * halfRows,
             L"NEBMosquitoNoiseFilter::Execute - CreateBuffer m_pFlagMap Failed"},
            {std::addressof(m_pBlockMap), static_cast<uint32_t>(m_blocksPerRow) * rows * 4u,
             L"NEBMosquitoNoiseFilter::Execute - CreateBuffer m_pBlockMap Failed"},
            {std::addressof(m_pMosqMap), static_cast<uint32_t>(m_halfAlignedPitch) * halfRows,
             L"NEBMosquitoNoiseFilter::Execute - CreateBuffer m_pMosqMap Failed"},
        };
        NEBRefPtr<NEBCMemoryFactory> memory = GetDevice()->GetMemoryFactory();
        for (const Map& map : maps) {
            const NEB_ERROR err = memory->CreateBuffer(map.size, nullptr, &*map.buffer);
            if (TraceFailure(err, map.failure)) {
                // One failure drops all five, so a partial set with mixed geometry is never left
                // behind.
                m_pEdgeMap = m_pFlagMap = m_pGainMap = m_pMosqMap = m_pBlockMap = nullptr;
                return err;
            }
        }
        // Recorded only after every map has been made, which is what lets the test at the top skip
        // this block on later frames.
        m_storedPitch = pitch;
        m_storedVPitch = vpitch;
    }
    // The first pass's result as the second pass reads it: the luma rows seen as 32-bit words.
    // It follows the picture, since a copy of the output rows must fill it exactly.
    const int32_t words = (width + 3) / 4;
    // The plane depends on the exact width and height, not on the pitches alone, so it has its own
    // test. A width of 1920 gives 480 words. A change of vertical pitch is covered above, where
    // the plane is dropped together with the maps.
    if (!m_pInterm || m_pInterm->GetWidth() != words || m_pInterm->GetHeight() != height) {
        m_pInterm = nullptr;
        const NEB_ERROR err = GetDevice()->GetMemoryFactory()->CreatePlane(NEBC_PLANE_Y, NEBC_UNSIGNED_INT32, words,
                                                                           height, 0, vpitch, nullptr, &m_pInterm);
        if (TraceFailure(err, L"NEBMosquitoNoiseFilter::Execute - CreateBuffer m_pInterm Failed")) {
            m_pInterm = nullptr;
            return err;
        }
    }
    return NEB_OK;
}

MosquitoNoiseKernels* MosquitoNoiseFilter::Holder(int32_t type) const {
    // The type comes from a property, so it is range-checked before it is used as an index. The
    // result may also be null for an empty slot; RunKernels tests for that.
    return type >= 0 && type < static_cast<int32_t>(std::size(m_pKernels)) ? m_pKernels[type] : nullptr;
}

// Adjusts the adaptive state on the host between BlockClassify, which is given the state buffer,
// and Maximum, which is given it next. It is called only when adaptive filtration is off or
// synthetic detection is on; otherwise the state stays on the device and this readback is saved.
void MosquitoNoiseFilter::ControlStrength(NEBCSurface* in) {
    NEBCHostBuffer<MosquitoAdaptiveState> state(m_pTextureClassified);
    if (!state.GetData()) return;
    m_adaptiveState = *state.GetData();
    // Without adaptive filtration the strength is pinned to 1, whatever the classification left
    // there. Synthetic detection below may still lower it.
    if (!m_adaptiveFiltration) m_adaptiveState.strength = 1.0f;
    if (m_synthDetection != 0) {
        // Stays 0, and so under the 0.7 threshold, if the analyzer writes nothing.
        float r = 0.0f;
        m_synthAnalyzer.Analyze(in, &r);
        const float classified = static_cast<float>(m_adaptiveState.mosquitoBlocks + m_adaptiveState.edgeBlocks +
                                                    m_adaptiveState.textureBlocks);
        // Without classified blocks q is not a number and nothing is damped.
        const float q = static_cast<float>(m_adaptiveState.edgeBlocks) / classified;
        if (r >= 0.7f && q >= 0.49f) {
            // Each measure is rescaled from its threshold..1 to 0..1 and the mean is put on a
            // scale of 0 to 100: r = 0.85 and q = 0.745 both sit halfway and give s = 50.
            const float s = 100.0f * ((r - 0.7f) / 0.3f + (q - 0.49f) / 0.51f) / 2.0f;
            // Equals the logarithm of s + 1 to base 100: s = 0 gives 0 and keeps full strength, s
            // = 9 gives 0.5, and s = 50 gives about 0.85, leaving a strength of about 0.15.
            const float k = std::log((s + 1.0f) * 100.0f) / std::log(100.0f) - 1.0f;
            // k passes 1 for s above 99: a strength below 0 would turn into the strongest gain.
            if (m_synthDetection == 1) m_adaptiveState.strength = std::clamp(1.0f - k, 0.0f, 1.0f);
            // Here s and k play no part: passing both thresholds is enough to set the strength to
            // 0.
            if (m_synthDetection == 2) m_adaptiveState.strength = 0.0f;
        }
    }
    *state.GetData() = m_adaptiveState;
}

// Runs the chain on the luma plane. Pixel classification yields the edge and flag maps, block
// classification turns the edge map into the block map and the adaptive state, sector
// classification turns the flags into the mosquito map, and the maximum step joins them into the
// gain map that steers one or two filter passes into output. Each step needs the results of the
// ones before it, so the order is fixed and a failure ends the chain.
NEB_ERROR MosquitoNoiseFilter::RunKernels(NEBCSurface* in, NEBCBuffer* output, int32_t outputPitch, bool field) {
    MosquitoNoiseKernels* pixel = Holder(m_pixelClassifyKernelType);
    MosquitoNoiseKernels* block = Holder(m_blockClassifyKernelType);
    MosquitoNoiseKernels* sector = Holder(m_sectorClassifyKernelType);
    MosquitoNoiseKernels* maximum = Holder(m_maximumKernelType);
    MosquitoNoiseKernels* filtering = Holder(m_filteringKernelType);
    // All five are tested before the first launch, so an unusable kernel type can't stop the chain
    // halfway.
    if (!pixel || !block || !sector || !maximum || !filtering) {
        TraceFailure(NEB_NOT_INITIALIZED, L"MosquitoNoiseFilter - no kernels");
        return NEB_NOT_INITIALIZED;
    }
    NEBCPlaneView<NEBC_PLANE_Y, NEBC_UNSIGNED_INT32> view(in->GetPlane(NEBC_PLANE_Y));
    if (TraceFailure(view.GetResult(), L"MosquitoNoiseFilter - ToPlane failed")) return view.GetResult();
    // The view counts 32-bit elements, while the kernels are given the width in bytes: 480
    // elements of 4 bytes make 1920.
    const int32_t W = view->GetElementSize() * view->GetWidth();
    const int32_t H = view->GetHeight();
    const MosquitoNoiseParams& p = m_params;

    NEB_ERROR err = pixel->PixelClassify(view, 0, 0, m_pEdgeMap, m_alignedPitch, m_pFlagMap, m_halfAlignedPitch,
                                         p.absFlatnessThres, p.highDetailThres, p.midDetailThres, W, H);
    if (Failed(err)) return err;
    const MosquitoBlockClassifyValues values = {p.detailThresh,
                                                p.flatThresh,
                                                p.edgeCountThreshold,
                                                p.textureCountThreshold,
                                                p.mosquitoToTextureThreshold,
                                                p.mosquitoToTextureDev,
                                                p.edgedBlocksCountThreshold,
                                                p.edgedBlocksCountDev};
    err = block->BlockClassify(m_pEdgeMap, m_pBlockMap, W, H, m_alignedPitch, m_blocksPerRow, values,
                               m_pTextureClassified);
    if (Failed(err)) return err;
    // Works at half size in both directions, matching the flag and mosquito maps, hence W / 2, H /
    // 2 and the halved pitch for both.
    err = sector->SectorClassify(m_pFlagMap, m_pMosqMap, W / 2, H / 2, 0, m_halfAlignedPitch, m_halfAlignedPitch,
                                 p.sectorProcEdgenessThres, p.sectorProcFirstFlatnessThres,
                                 p.sectorProcSecondFlatnessThres, p.sectorProcThirdFlatnessThres);
    if (Failed(err)) return err;
    // Has to sit between BlockClassify and Maximum: earlier, the block counts would not be this
    // frame's; later, the changed strength would miss the gain map.
    if (m_synthDetection != 0 || !m_adaptiveFiltration) ControlStrength(in);
    err = maximum->Maximum(m_pEdgeMap, m_pMosqMap, m_pGainMap, W, H, m_alignedPitch, m_halfAlignedPitch,
                           m_alignedPitch, p.highDetailThres, m_pBlockMap, m_blocksPerRow, m_pTextureClassified, field);
    if (Failed(err)) return err;

    // filterGain is a percentage on top of 1: 43 gives a power of 1.43.
    float power = static_cast<float>(p.filterGain) / 100.0f + 1.0f;
    // Type 2 uses the separate filter for both passes, type 0 the bilateral one for both, and any
    // other type starts bilateral and ends separate. Offset 32 selects the first-pass weights that
    // FillLut wrote.
    err = p.filterType == 2
              ? filtering->SeparateRemove(view, m_pGainMap, 0, m_pLut, output, 0, W, H, m_alignedPitch, outputPitch,
                                          power, 32, false, 0, 0, field)
              : filtering->BilateralRemove(view, m_pGainMap, 0, m_pLut, output, 0, W, H, m_alignedPitch, outputPitch,
                                           power, 32, false, 0, 0, field);
    if (Failed(err) || p.filterOrder <= 0) return err;
    // When both passes are bilateral the second runs at half power: 1.59 at a slider of 90 becomes
    // 0.795.
    if (p.filterType == 0) power /= 2.0f;
    // The second pass writes to the same output buffer, so the first result is copied aside to
    // serve as its source; reading and writing one buffer would mix filtered and unfiltered
    // pixels.
    err = m_pInterm->FromBuffer(output, outputPitch);
    if (TraceFailure(err, L"MosquitoNoiseFilter - FromBuffer m_pInterm failed")) return err;
    return p.filterType != 0 ? filtering->SeparateRemove(m_pInterm, m_pGainMap, 0, m_pLut, output, 0, W, H,
                                                         m_alignedPitch, outputPitch, power, 48, false, 0, 0, field)
                             : filtering->BilateralRemove(m_pInterm, m_pGainMap, 0, m_pLut, output, 0, W, H,
                                                          m_alignedPitch, outputPitch, power, 48, false, 0, 0, field);
}

// Filters one NV12 surface into a new one: settings first, then working maps, output surface, luma
// kernels, and finally the chroma copy and the timing data. *out is written only when all of it
// has succeeded; on an early return the smart pointers let go of the unfinished output.
NEB_ERROR MosquitoNoiseFilter::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    NEBRefPtr<NEBCPlane> luma = in->GetPlane(NEBC_PLANE_Y);
    NEBRefPtr<NEBCPlane> chroma = in->GetPlane(NEBC_PLANE_UV);
    // Only a surface with an interleaved chroma plane passes; the chroma is needed later because
    // it is copied unfiltered to the output.
    if (!luma || !chroma) {
        nebGatedAssert("exp_res", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute - the surface is not NV12");
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    const int32_t width = luma->GetWidth(), height = luma->GetHeight();
    // Must come before RunKernels, which takes its thresholds from m_params and its weights from
    // the uploaded table.
    NEB_ERROR err = ReadParams(width, height);
    if (Failed(err)) return err;
    err = InitResource(in);
    if (TraceFailure(err, L"MosquitoNoiseFilter - InitResource failed")) return err;

    NEBRefPtr<NEBCSurface> output;
    err = GetDevice()->GetMemoryFactory()->CreateSurface(NEBC_SURFACE_NV12, NEBC_UNSIGNED_INT8,
                                                         vq::PictureWidth(in, luma), height,
                                                         luma->GetHPitch(), 0, nullptr, &output);
    if (Failed(err)) return err;
    NEBRefPtr<NEBCPlane> outLuma = output ? output->GetPlane(NEBC_PLANE_Y) : nullptr;
    NEBRefPtr<NEBCPlane> outChroma = output ? output->GetPlane(NEBC_PLANE_UV) : nullptr;
    if (!outLuma || !outChroma) {
        TraceFailure(NEB_SURFACE_CREATE_FAILED, L"MosquitoNoiseFilter - CreateSurface failed");
        return NEB_SURFACE_CREATE_FAILED;
    }
    NEBRefPtr<NEBCBuffer> buffer;
    // The kernels write to a linear buffer with rows P bytes apart; FromBuffer below brings that
    // result into the output's luma plane.
    err = outLuma->ToBuffer(&buffer);
    if (TraceFailure(err, L"MosquitoNoiseFilter - ToBuffer failed")) return err;
    const int32_t P = outLuma->GetHPitch();
    {
        // The inner block ends the timed section before the plane copies, so the metric covers the
        // kernel chain alone.
        NEBPerformanceScope section(GetPerformanceCounter(), kMetric);
        // Field mode is on when forced by 2, or under Auto when the surface's frame type carries
        // the single-field bit; with 1 that bit is ignored.
        const bool field = m_fieldProcessing == 2 ||
                           (m_fieldProcessing == 0 && (in->GetFrameType() & kSingleFieldBit) != 0);
        err = RunKernels(in, buffer, P, field);
    }
    if (Failed(err)) return err;

    const NEB_ERROR lumaErr = outLuma->FromBuffer(buffer, P);
    TraceFailure(lumaErr, L"GetPlane(NEBC_PLANE_Y) FromBuffer failed");
    // Copied even if the luma copy has just failed, so both failures get traced; when both fail,
    // the chroma code is the one returned.
    const NEB_ERROR chromaErr = chroma->CopyTo(outChroma, 0, 0, 0, 0);
    TraceFailure(chromaErr, L"GetPlane(NEBC_PLANE_UV) CopyTo failed");
    // The new surface has to take over duration, frame type and time stamp from the input, or
    // later stages would lose the frame's place in the stream.
    output->SetDuration(in->GetDuration());
    output->SetFrameType(in->GetFrameType());
    output->SetPts(in->GetPts());
    if (Failed(chromaErr)) return chromaErr;
    if (Failed(lumaErr)) return lumaErr;
    *out = output.Detach();
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
