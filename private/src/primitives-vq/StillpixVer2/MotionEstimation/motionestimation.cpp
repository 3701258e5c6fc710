// The motion estimation filter.
#include "StillpixVer2/MotionEstimation/motionestimation.h"

#include <iterator>

#include "framework/pictureformat.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

namespace {

const wchar_t kScope[] = L"MotionEstimation";
// Upper bound declared for every property made by Int; together with the lower bound 0 it puts
// negative values outside the declared range.
const int64_t kIntMax = 2147483647;

// The entry with null names ends the list. The default of the "Type" property, 1, selects the "CL"
// entry.
const NEBEnumDescriptionEntry kTypes[] = {
    {1, "CL", L"CL"},
    {0, "C", L"C Model"},
    {-1, nullptr, nullptr},
};

// The name is used twice, the second time in the place of the description. The caller decides only
// the default and the access flag.
NEBPropertyInfoImpl Int(const wchar_t* name, int64_t value, bool access) {
    return NEBPropertyInfoImpl{name, name, NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(value),
                               NEBVariant(int64_t{0}), NEBVariant(kIntMax), access, nullptr};
}
// A boolean has no range, so both bounds stay empty variants; the access flag is fixed to true
// here, where Int takes it as a parameter.
NEBPropertyInfoImpl Bool(const wchar_t* name, bool value) {
    return NEBPropertyInfoImpl{name, name, NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(value),
                               NEBVariant(), NEBVariant(), true, nullptr};
}

// Gives the code MeasureMotion::Execute expects. Execute has already turned unsupported types into
// progressive, so 2 stands for a progressive frame by the time this runs.
int32_t FrameTypeCode(int32_t frameType) {
    if (frameType == NEBFT_FIELD_SINGLE_EVEN) return 0;
    if (frameType == NEBFT_FIELD_SINGLE_ODD) return 1;
    return 2;
}

}  // namespace

MotionEstimation::MotionEstimation(NEBCDevice* device) : NEBCFilterImpl(device) {
    // Static, so the table is built at the first construction and stays alive for as long as any
    // filter may refer to it.
    static NEBPropertyInfoImpl s_properties[] = {
        {L"Type", L"Type", NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM, NEBVariant(int64_t{1}), NEBVariant(),
         NEBVariant(), false, kTypes},
        Int(L"ME.DebugWindow", 0, false),
        Int(L"ME.PlotFlags", 0, false),
        Int(L"ME.Version", 5, false),
        Int(L"ME.levelToStart", 3, false),
        Int(L"ME.levelsToSearch", 4, false),
        Int(L"ME.sadMin", 32, false),
        Bool(L"ME.drawMV", true),
        Int(L"IMST.PlotFlags", 0, false),
        Int(L"IMST.translation_only", 0, false),
        Int(L"IMST.tp_min_max_sad", 8192, false),
        Int(L"IMST.prune_poor_fits", 1, false),
        {L"IMST.sceneCutSensitivity", L"IMST.sceneCutSensitivity", NEB_VARIANT_DOUBLE, NEB_PROPERTY_CONTENT_DEFAULT,
         NEBVariant(4.0), NEBVariant(0.0), NEBVariant(100.0), false, nullptr},
        Int(L"BBD.Enable", 0, false),
        Int(L"BBD.DebugWindow", 0, false),
        Int(L"BBD.PlotFlags", 0, false),
        Int(L"num_bests_in_list", 8, true),
        Int(L"dx_shift_for_packing", 0, true),
        Int(L"dy_shift_for_packing", 0, true),
        Bool(L"IncludeExpensiveHalfPelPosition", false),
        Int(L"min_rep_pat_sep_dist_sqrd", 16, true),
        Int(L"global_conf_min_SAD_threshold_0", 32, true),
        Int(L"global_conf_min_SAD_threshold_1", 64, true),
        Int(L"global_conf_min_SAD_threshold_2", 128, true),
        Int(L"global_conf_min_deepness_threshold_0", 4, true),
        Int(L"global_conf_min_deepness_threshold_1", 8, true),
        Int(L"global_conf_min_deepness_threshold_2", 16, true),
        Int(L"deepness_scale_fact", 32, true),
    };
    // Adding or removing an entry breaks the build until this count is changed along with it.
    static_assert(std::size(s_properties) == 28, "the motion estimation has 28 properties");
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

MotionEstimation::~MotionEstimation() {
    // Queued commands may still use the planes and buffers the measurement owns, so they are
    // finished before it is released.
    FinishQueuedCommands();
    m_pMeasureMotion = nullptr;
}

// The settings are copied into m_params before the measurement is made, because it is handed the
// address of m_params and the motion model copies its deepness floor when constructed. A property
// changed afterwards takes effect at the next Init.
NEB_ERROR MotionEstimation::Init() {
    MESettings& me = m_params.me;
    StabilizationSettings& imst = m_params.stabilization;
    GetProperty(L"ME.DebugWindow", &me.DebugWindow);
    GetProperty(L"ME.PlotFlags", &me.PlotFlags);
    GetProperty(L"ME.Version", &me.Version);
    GetProperty(L"ME.levelToStart", &me.levelToStart);
    GetProperty(L"ME.levelsToSearch", &me.levelsToSearch);
    GetProperty(L"ME.sadMin", &me.sadMin);
    GetProperty(L"ME.drawMV", &me.drawMV);
    GetProperty(L"IMST.PlotFlags", &imst.PlotFlags);
    GetProperty(L"IMST.translation_only", &imst.translation_only);
    GetProperty(L"IMST.tp_min_max_sad", &imst.tp_min_max_sad);
    GetProperty(L"IMST.prune_poor_fits", &imst.prune_poor_fits);
    GetProperty(L"IMST.sceneCutSensitivity", &imst.sceneCutSensitivity);
    GetProperty(L"BBD.Enable", &m_params.bbd.Enable);
    GetProperty(L"BBD.DebugWindow", &m_params.bbd.DebugWindow);
    GetProperty(L"BBD.PlotFlags", &m_params.bbd.PlotFlags);
    // Init can run again while an earlier measurement still has work queued; that work ends before
    // the assignment below releases the old object.
    FinishQueuedCommands();
    m_pMeasureMotion = new MeasureMotion(GetDevice(), GetPerformanceCounter(), &m_params);
    return NEB_OK;
}

NEB_ERROR MotionEstimation::Terminate() {
    FinishQueuedCommands();
    m_pMeasureMotion = nullptr;
    // Dropping the history makes the next frame a first frame: it finds no predecessor and passes
    // through unmeasured.
    for (NEBRefPtr<NEBCSurface>& surface : m_surfaces) surface = nullptr;
    m_pStructME = nullptr;
    return NEB_OK;
}

void MotionEstimation::GetPyramid(NEBRefPtr<NEBCPlane> pyramid[kMELevelCount]) {
    if (m_pMeasureMotion) {
        m_pMeasureMotion->GetPyramid(pyramid);
        return;
    }
    // Without a measurement the caller's array is still overwritten, so it can't go on holding
    // planes of an earlier frame.
    for (int32_t level = 0; level < kMELevelCount; ++level) pyramid[level] = nullptr;
}

// Passes the input surface through as the output and attaches the measurement to it. Refusals come
// before the history moves; from then on the frame is handed on whatever the measurement returns.
NEB_ERROR MotionEstimation::Execute(NEBCSurface* in, NEBCSurface** out) {
    if (!in || !out) {
        nebTrace(0, kScope, L"Process() - invalid param");
        return NEB_INVALID_PARAM;
    }
    // Each frame gets a record of its own, since the one attached to an earlier frame may still be
    // held by whoever received that frame.
    m_pStructME = new STRUCT_ME();
    // Checked before the shift below, so a refused surface never becomes the predecessor of the
    // next frame.
    if (in->GetFormat() != NEBC_SURFACE_NV12) {
        nebTrace(0, kScope, L"Process() - Format not supported (should be YUV420P)");
        m_pStructME = nullptr;
        return NEB_FORMAT_NOT_SUPPORTED;
    }
    const int32_t frameType = in->GetFrameType();
    if (frameType != NEBFT_FRAME_PROGRESSIVE && frameType != NEBFT_FIELD_SINGLE_EVEN &&
        frameType != NEBFT_FIELD_SINGLE_ODD) {
        // This changes the caller's surface itself, so later users of the frame see the
        // progressive type too.
        in->SetFrameType(NEBFT_FRAME_PROGRESSIVE);
        nebTrace(0, kScope, L"Process() - Frame Type is not supported, converted to NEBFT_FRAME_PROGRESSIVE");
    }
    // Oldest entry first: the reverse order would copy the new frame into every slot. After frames
    // A, B and C the slots hold C, B, A.
    m_surfaces[2] = m_surfaces[1];
    m_surfaces[1] = m_surfaces[0];
    m_surfaces[0] = in;

    // The code is kept rather than returned at once, so that a failed measurement doesn't withhold
    // the frame from the caller.
    const NEB_ERROR result = MeasureFrame();

    // The output is a raw pointer, so this reference belongs to the caller, who has to release it.
    in->Acquire();
    *out = in;
    const NEBRefPtr<NEBPropertyStorage> properties(in);
    // Set even when the record is null: the empty value replaces vectors a reused surface might
    // still carry.
    if (properties) properties->SetProperty(L"Motion Vectors", NEBVariant(static_cast<NEBInterface*>(m_pStructME)));
    m_pStructME = nullptr;
    return result;
}

// Fills m_pStructME from the two newest surfaces or sets it to null, so Execute never attaches a
// record that was not measured. Having nothing to compare with is not an error and returns NEB_OK.
NEB_ERROR MotionEstimation::MeasureFrame() {
    if (!m_surfaces[0] || !m_surfaces[1] || !m_pMeasureMotion) {
        m_pStructME = nullptr;
        return NEB_OK;
    }
    const int32_t frameTypeCode = FrameTypeCode(m_surfaces[0]->GetFrameType());
    // The predecessor is simply the surface passed in before, so with single fields an odd field
    // is measured against the even field that preceded it.
    NEBRefPtr<NEBCPlane> prev = m_surfaces[1]->GetPlane(0);
    NEBRefPtr<NEBCPlane> next = m_surfaces[0]->GetPlane(0);
    // A frame of another size than the one before it starts afresh, like a first frame.
    if (!prev || !next || prev->GetWidth() != next->GetWidth() || prev->GetHeight() != next->GetHeight()) {
        m_pStructME = nullptr;
        return NEB_OK;
    }
    const NEB_ERROR err = m_pMeasureMotion->Execute(prev, next, m_pStructME, frameTypeCode);
    if (err == NEB_FORMAT_NOT_SUPPORTED) {
        // The planes are alike, so their size is what was refused. A plane is whole texels wide:
        // the host is told the size of its own picture.
        nebTrace(0, kScope, L"Process() - frame size %dx%d not supported: a level holds no whole block",
                 static_cast<int>(vq::PictureWidth(m_surfaces[0], next)), static_cast<int>(next->GetHeight()));
    }
    // A failure can come after part of the record was written, so the whole record is dropped.
    if (err != NEB_OK) {
        m_pStructME = nullptr;
        return err;
    }
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
