// The high-quality NV12 downscaler.
#include "BLT/hqscalingprocessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/trace.h"
#include "toolkit/computehostbuffer.h"
#include "vqfilterhelpers.h"
#include "vqprograms.h"

namespace neb {

using compute::NEBCBuffer;
using compute::NEBCKernel;
using compute::NEBCPlane;
using compute::NEBCSurface;

namespace {

const wchar_t kScope[] = L"HQScalingProcessor";

// ---- tables --------------------------------------------------------------------------------------

// The fixed rows of the ratio table: row index, then its seven values.
struct FixedTuningRow {
    int row;
    float values[kHQTuningColumns];
};
const FixedTuningRow kFixedTuningRows[] = {
    {0, {1.0f, 1, 1, 1, 1.0f, 1.0f, 0.0f}},
    {1, {1.007f, 1, 1, 1, 0.93109035f, 0.7838921f, 0.06811163f}},
    {3, {1.031f, 1, 1, 1, 0.73096853f, 0.39487582f, 0.25f}},
    {11, {1.5f, 1, 1, 1, 0.54706705f, 0.29830366f, 0.25f}},
    {16, {1.813f, 1, 1, 1, 0.6009604f, 0.0f, 0.13435355f}},
    {19, {2.0f, 1, 1, 1, 0.47728065f, 0.0f, 0.16606978f}},
    {35, {3.0f, 1, 1, 1, 0.13609396f, 0.0f, 0.1662531f}},
    {36, {3.001f, 2, 0, 0, 0.94544464f, 1.2667221f, 0.25f}},
    {52, {4.0f, 2, 0, 0, 0.6622656f, 0.86347854f, 0.246812f}},
    {84, {5.0f, 2, 0, 0, 0.4878386f, 0.0f, 0.17355111f}},
    {100, {7.0f, 2, 0, 0, 0.08079473f, 0.0f, 0.16929956f}},
    {104, {7.5f, 2, 0, 0, 0.0f, 0.0f, 0.16025403f}},
    {124, {12.0f, 2, 0, 0, 0.0f, 0.0f, 0.021293417f}},
};

// Rows between two fixed rows interpolate every column linearly in the row index (so keys rise
// strictly, factors and pre-pass weights stay those of their range, and weights and boosts stay
// within the bounds of their neighbours). Then the zero ranges: the main w2 is 0 from key 1.813
// to 3 and from 4.561 up, the main w1 from 7.5 up.
struct TuningTable {
    HQTuningTable rows;
    TuningTable() {
        const size_t fixed = sizeof(kFixedTuningRows) / sizeof(kFixedTuningRows[0]);
        for (size_t f = 0; f + 1 < fixed; ++f) {
            const FixedTuningRow& a = kFixedTuningRows[f];
            const FixedTuningRow& b = kFixedTuningRows[f + 1];
            for (int i = a.row; i < b.row; ++i) {
                const double t = static_cast<double>(i - a.row) / (b.row - a.row);
                for (int k = 0; k < kHQTuningColumns; ++k)
                    rows[i][k] = i == a.row ? a.values[k]
                                            : static_cast<float>(a.values[k] + (b.values[k] - a.values[k]) * t);
            }
        }
        const FixedTuningRow& last = kFixedTuningRows[fixed - 1];
        for (int k = 0; k < kHQTuningColumns; ++k) rows[last.row][k] = last.values[k];
        for (auto& row : rows) {
            const float key = row[0];
            if ((key >= 1.813f && key <= 3.0f) || key >= 4.561f) row[5] = 0.0f;
            if (key >= 7.5f) row[4] = 0.0f;
        }
    }
};

// The phase tables follow closed forms in the distance d = (t - 2) - p/64 from the sample to the
// pixel tap t weighs: T0 = (1 + cos(πd/3)) / 6, T1 = (cos(πd/3) + cos(2πd/3)) / 6,
// T2 = (cos(2πd/3) + cos(πd)) / 6. Over six taps one unit apart these sum to exactly 1, 0 and 0,
// are symmetric at phase 32 and make phase 0 with weights (1, 1) the identity. The three fixed
// rows (0, 16, 32) of each table are kept as stored; the forms reproduce them within 1.1e-7.
struct FixedPhaseRows {
    float rows[3][kHQTaps];  // phases 0, 16, 32
};
const FixedPhaseRows kFixedPhaseRows[3] = {
    {{{0.0833333f, 0.25f, 0.3333333f, 0.25f, 0.0833333f, 0.0f},
      {0.0488155f, 0.2098032f, 0.3276543f, 0.2845178f, 0.1235302f, 0.005679f},
      {0.0223291f, 0.1666667f, 0.3110043f, 0.3110043f, 0.1666667f, 0.0223291f}}},
    {{{-0.1666667f, 0.0f, 0.3333334f, 0.0f, -0.1666667f, 0.0f},
      {-0.1178512f, -0.1012011f, 0.3053253f, 0.1178512f, -0.1874741f, -0.0166501f},
      {-0.0610043f, -0.1666667f, 0.227671f, 0.227671f, -0.1666667f, -0.0610043f}}},
    {{{0.0833333f, -0.25f, 0.3333334f, -0.25f, 0.0833333f, 0.0f},
      {0.1178511f, -0.2621888f, 0.2621888f, -0.1178511f, -0.0264865f, 0.0264864f},
      {0.0833333f, -0.1666667f, 0.0833334f, 0.0833334f, -0.1666667f, 0.0833333f}}},
};

struct PhaseTable {
    HQPhaseTable rows;
    explicit PhaseTable(int which) {
        const double pi = 3.14159265358979323846;
        for (int p = 0; p < kHQPhaseRows; ++p) {
            for (int t = 0; t < kHQTaps; ++t) {
                const double d = (t - 2) - p / 64.0;
                const double c1 = std::cos(pi * d / 3.0), c2 = std::cos(2.0 * pi * d / 3.0), c3 = std::cos(pi * d);
                const double value = which == 0 ? (1.0 + c1) / 6.0 : which == 1 ? (c1 + c2) / 6.0 : (c2 + c3) / 6.0;
                rows[p][t] = static_cast<float>(value);
            }
        }
        for (int r = 0; r < 3; ++r) {
            for (int t = 0; t < kHQTaps; ++t) rows[16 * r][t] = kFixedPhaseRows[which].rows[r][t];
        }
    }
};

// The row whose key is the largest not above the ratio, counted from row 1; 0 when none is
// (below 1.007, or a NaN).
int TuningRowIndex(const HQTuningTable& table, float ratio) {
    for (int i = kHQTuningRows - 1; i >= 1; --i) {
        if (table[i][0] <= ratio) return i;
    }
    return 0;
}

// Tuning values for one direction: the row, or between it and the next by the ratio.
void Interpolate(const HQTuningTable& table, int i, float ratio, float out[kHQTuningColumns]) {
    if (i == 0 || i == kHQTuningRows - 1) {
        for (int k = 0; k < kHQTuningColumns; ++k) out[k] = table[i][k];
        return;
    }
    const float t = (ratio - table[i][0]) / (table[i + 1][0] - table[i][0]);
    for (int k = 0; k < kHQTuningColumns; ++k) out[k] = table[i][k] + (table[i + 1][k] - table[i][k]) * t;
}

// A whole plane in host memory for the length of a scope, through the plane's buffer view; with
// write-back the copy goes to the buffer and the buffer into the image when the scope ends. As
// with every host copy of the blit, the results of the copies are not checked.
class PlaneHostCopy {
public:
    PlaneHostCopy(NEBCPlane* plane, bool writeBack) : m_pPlane(plane) {
        if (plane && plane->ToBuffer(&m_pBuffer) != NEB_OK) m_pBuffer = 0;
        if (m_pBuffer) m_host.reset(new compute::NEBCHostBuffer<float>(m_pBuffer, writeBack));
        m_writeBack = writeBack;
    }
    ~PlaneHostCopy() {
        m_host.reset();
        if (m_writeBack && m_pBuffer) m_pPlane->FromBuffer(m_pBuffer, m_pPlane->GetHPitch());
    }
    float* GetData() { return m_host ? m_host->GetData() : nullptr; }

private:
    NEBRefPtr<NEBCPlane> m_pPlane;
    NEBRefPtr<NEBCBuffer> m_pBuffer;
    std::unique_ptr<compute::NEBCHostBuffer<float>> m_host;
    bool m_writeBack = false;
};

// The buffer view of a plane's rows (the plane's own memory where the runtime can alias it, a
// copy otherwise), or an empty pointer.
NEBRefPtr<NEBCBuffer> RowsOf(NEBCPlane* plane) {
    NEBRefPtr<NEBCBuffer> rows;
    if (!plane || plane->ToBuffer(&rows) != NEB_OK) return NEBRefPtr<NEBCBuffer>();
    return rows;
}

// How far a pass reads a source plane along one axis: the part an earlier pass wrote ({0, 0, w, h};
// null for the caller's source), within `limit`, the part of the plane that holds the picture.
// Across, that is the texels of a row that hold it (vq::PictureTexels): a plane is whole four-byte
// texels wide, and the bytes of its last texel right of the picture are row padding that nothing
// writes, so a tap right of the picture takes its last pixel or pair.
int32_t ReadLimit(const NEBFloatRect* written, bool across, int32_t divisor, int32_t limit) {
    if (!written) return limit;
    const float size = across ? written->GetWidth() : written->GetHeight();
    return std::min(static_cast<int32_t>(size) / divisor, limit);
}

int32_t Align16(int32_t value) { return (value + 15) & -16; }

// (Re)creates an intermediate NV12 surface of the rectangle's size unless it has one of that
// size already; the rectangle is remembered once the surface exists.
NEB_ERROR PrepareSurface(BltOutputSurface& surface, NEBFloatRect& remembered, const NEBFloatRect& rect,
                         compute::NEBCDevice* device) {
    if (!surface.m_pOutputBuffer || !remembered.HasSameSize(&rect)) {
        const int32_t w = static_cast<int32_t>(rect.GetWidth()), h = static_cast<int32_t>(rect.GetHeight());
        const NEB_ERROR err =
            surface.Create(w, h, compute::NEBC_SURFACE_NV12, compute::NEBC_UNORM_INT8, device, Align16(w), nullptr);
        if (err != NEB_OK) return err;
    }
    remembered = NEBFloatRect(0.0f, 0.0f, rect.GetWidth(), rect.GetHeight());
    return NEB_OK;
}

void Fail(const wchar_t* text) {
    nebTrace(0, kScope, text);
    nebGatedAssert("exp_res", __FILE__, __LINE__);
}

}  // namespace

const HQTuningTable& HQRatioTuningTable() {
    static const TuningTable table;
    return table.rows;
}
const HQPhaseTable& HQBaseFilterTable() {
    static const PhaseTable table(0);
    return table.rows;
}
const HQPhaseTable& HQDetailFilterTable1() {
    static const PhaseTable table(1);
    return table.rows;
}
const HQPhaseTable& HQDetailFilterTable2() {
    static const PhaseTable table(2);
    return table.rows;
}

NEBFloatRect HQOrientedRect(const NEBFloatRect& dstRect, BltRotationAngle rotation) {
    if (rotation.Get() != 90 && rotation.Get() != 270) return dstRect;
    return NEBFloatRect(dstRect.GetTop(), dstRect.GetLeft(), dstRect.GetBottom(), dstRect.GetRight());
}

// ---- processor -----------------------------------------------------------------------------------

HQScalingProcessor::HQScalingProcessor(compute::NEBCDevice* device, NEBRefPtr<NEBPerformanceCounter> counter)
    : m_pPerformanceCounter(counter), m_pDevice(device) {
    m_lastRatios[0] = m_lastRatios[1] = std::numeric_limits<float>::quiet_NaN();
}

HQScalingProcessor::~HQScalingProcessor() {}

NEB_ERROR HQScalingProcessor::Init() {
    const struct {
        NEBRefPtr<NEBCKernel>& kernel;
        const char* name;
    } kernels[] = {
        {m_pKernelY, "nv12hqscaling_y"},
        {m_pKernelUV, "nv12hqscaling_uv"},
        {m_pKernelBoostY, "nv12hqscaling_boost_y"},
    };
    for (const auto& entry : kernels) {
        NEBRefPtr<compute::NEBCKernelFactory> factory;
        if (m_pDevice) factory = m_pDevice->GetKernelFactory();
        if (!factory || factory->GetKernel(entry.name, ProgramIdHQScalingY, &entry.kernel) != NEB_OK) {
            nebGatedAssert("exp_res", __FILE__, __LINE__);
            return NEB_DECODE_FAILED;
        }
    }
    for (const auto& entry : kernels) entry.kernel->SetPerformanceCounter(m_pPerformanceCounter);
    return NEB_OK;
}

// Each step runs only while the earlier ones succeeded; a failing pass has traced itself, so the
// result goes back without another line.
NEB_ERROR HQScalingProcessor::Process(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect* srcRect,
                                      const NEBFloatRect* dstRect, BltRotationAngle rotation,
                                      const BltColorAdjustment* colour) {
    NEB_ERROR err = PrepareResources(srcRect, dstRect, rotation);
    if (err != NEB_OK) return err;
    NEBFloatRect dstRectUV = *dstRect, srcRectUV = *srcRect;
    dstRectUV.Scale(0.5f, 0.5f);
    srcRectUV.Scale(0.5f, 0.5f);
    NEBRefPtr<NEBCSurface> lumaSource(src), chromaSource(src);
    NEBFloatRect lumaRect = *srcRect, chromaRect = srcRectUV;
    if (m_twoStage) {
        err = RunLumaPass(src, &m_preSurface, m_pPrePlane, *srcRect, m_preRect, 0);
        if (err != NEB_OK) return err;
        m_preSurface.ToSurface(true, &lumaSource);
        lumaRect = m_preRect;
        NEBFloatRect preRectUV = m_preRect;
        preRectUV.Scale(0.5f, 0.5f);
        err = RunChromaPass(src, &m_preSurface, m_pPrePlane, srcRectUV, preRectUV, 0);
        if (err != NEB_OK) return err;
        m_preSurface.ToSurface(true, &chromaSource);
        chromaRect = preRectUV;
    }
    const NEBFloatRect* written = m_twoStage ? &m_preRect : nullptr;
    err = RunLumaPass(lumaSource, &m_lumaSurface, m_pMainPlane, lumaRect, m_lumaRect, rotation, written);
    if (err != NEB_OK) return err;
    err = RunChromaPass(chromaSource, dst, m_pMainPlane, chromaRect, dstRectUV, rotation, written);
    if (err != NEB_OK) return err;
    NEBRefPtr<NEBCSurface> finalSource;
    m_lumaSurface.ToSurface(true, &finalSource);
    return RunBoostPass(finalSource, dst, m_lumaRect, *dstRect, 0, m_H[6], m_V[6], colour, &m_lumaRect);
}

// Surfaces and planes report their own failures; the host copies that fill the planes report none.
NEB_ERROR HQScalingProcessor::PrepareResources(const NEBFloatRect* srcRect, const NEBFloatRect* dstRect,
                                               BltRotationAngle rotation) {
    NEB_ERROR err = PrepareSurface(m_lumaSurface, m_lumaRect, *dstRect, m_pDevice);
    if (err != NEB_OK) return err;
    const NEBFloatRect oriented = HQOrientedRect(*dstRect, rotation);
    bool changed = UpdateScalingRatios(&oriented, srcRect);
    NEBFloatRect preRect(srcRect->GetWidth(), srcRect->GetHeight());
    preRect.Scale(1.0f / m_H[1], 1.0f / m_V[1]);
    if (m_twoStage) {
        err = PrepareSurface(m_preSurface, m_preRect, preRect, m_pDevice);
        if (err != NEB_OK) return err;
    }
    m_preRect = preRect;
    if (!m_pMainPlane) {
        changed = true;
        err = CreateCoefficientPlane(m_pMainPlane);
        if (err != NEB_OK) return err;
    }
    if (changed) {
        BuildCoefficientPlane(m_pMainPlane, 2);
        BuildCoefficientPlane(m_pMainPlane, 3);
    }
    if (m_twoStage) {
        err = CreateCoefficientPlane(m_pPrePlane);
        if (err != NEB_OK) return err;
        BuildCoefficientPlane(m_pPrePlane, 0);
        BuildCoefficientPlane(m_pPrePlane, 1);
    }
    return NEB_OK;
}

bool HQScalingProcessor::UpdateScalingRatios(const NEBFloatRect* dstRect, const NEBFloatRect* srcRect) {
    const float rh = srcRect->GetWidth() / dstRect->GetWidth();
    const float rv = srcRect->GetHeight() / dstRect->GetHeight();
    if (rh == m_lastRatios[0] && rv == m_lastRatios[1]) return false;
    m_lastRatios[0] = rh;
    m_lastRatios[1] = rv;
    m_twoStage = false;
    const HQTuningTable& table = HQRatioTuningTable();
    const int ih = TuningRowIndex(table, rh), iv = TuningRowIndex(table, rv);
    Interpolate(table, ih, rh, m_H);
    Interpolate(table, iv, rv, m_V);
    m_twoStage = table[ih][1] > 1.0f || table[iv][1] > 1.0f;
    // Below this vertical ratio the main vertical filter keeps some detail and the vertical boost
    // is off.
    if (m_V[0] < 1.843f) {
        m_V[5] = 0.1f;
        m_V[6] = 0.0f;
    }
    return true;
}

NEB_ERROR HQScalingProcessor::CreateCoefficientPlane(NEBRefPtr<NEBCPlane>& plane) {
    NEBRefPtr<compute::NEBCMemoryFactory> factory;
    if (m_pDevice) factory = m_pDevice->GetMemoryFactory();
    if (!factory) return NEB_NOT_INITIALIZED;
    const NEB_ERROR err =
        factory->CreatePlane(compute::NEBC_PLANE_RGBA, compute::NEBC_FLOAT, kHQPhases, 4, 1024, 0, nullptr, &plane);
    return err == NEB_REPEAT && plane ? NEB_OK : err;
}

NEB_ERROR HQScalingProcessor::BuildCoefficientPlane(NEBCPlane* plane, int index) {
    const float* weights = index == 0 ? &m_H[2] : index == 1 ? &m_V[2] : index == 2 ? &m_H[4] : &m_V[4];
    const float a = weights[0], b = weights[1];
    const HQPhaseTable &t0 = HQBaseFilterTable(), &t1 = HQDetailFilterTable1(), &t2 = HQDetailFilterTable2();
    float f[kHQPhases][kHQTaps];
    for (int p = 0; p < kHQPhaseRows; ++p) {
        for (int t = 0; t < kHQTaps; ++t) f[p][t] = t0[p][t] * 1.0f + a * t1[p][t] + b * t2[p][t];
    }
    for (int p = kHQPhaseRows; p < kHQPhases; ++p) {
        for (int t = 0; t < kHQTaps; ++t) f[p][t] = f[kHQPhases - p][kHQTaps - 1 - t];
    }
    PlaneHostCopy host(plane, true);
    float* data = host.GetData();
    if (!data) return NEB_OK;  // a failed host copy is not reported
    float* base = data + (index == 1 || index == 3 ? 512 : 0);
    for (int p = 0; p < kHQPhases; ++p) {
        for (int t = 0; t < 4; ++t) base[4 * p + t] = f[p][t];
        base[256 + 4 * p] = f[p][4];
        base[256 + 4 * p + 1] = f[p][5];
    }
    return NEB_OK;
}

// ---- passes --------------------------------------------------------------------------------------

void HQScalingProcessor::GlobalSize(float width, float height, bool chroma, size_t global[3]) {
    const int32_t x = static_cast<int32_t>(chroma ? width * 2.0f + 4.0f : width + 4.0f);
    const int32_t group = chroma ? 16 : 32;
    const int32_t y = static_cast<int32_t>(height);
    global[0] = 8 * static_cast<size_t>((x + group - 1) / group);
    global[1] = 8 * static_cast<size_t>((y + 7) / 8);
    global[2] = 1;
}

NEB_ERROR HQScalingProcessor::Launch(NEBCKernel* kernel, const size_t global[3], const wchar_t* settingsFailure,
                                     const wchar_t* executeFailure) {
    const size_t local[3] = {8, 8, 1};
    if (kernel->SetExecutionSettings(3, nullptr, global, local) != NEB_OK) Fail(settingsFailure);
    const NEB_ERROR err = kernel->Execute();
    if (err != NEB_OK) Fail(executeFailure);
    return err;
}

NEB_ERROR HQScalingProcessor::RunFilterPass(NEBCKernel* kernel, bool chroma, NEBCSurface* src, BltOutputSurface* dst,
                                            NEBCPlane* coefficients, const NEBFloatRect& srcRect,
                                            const NEBFloatRect& dstRect, BltRotationAngle rotation,
                                            const NEBFloatRect* written) {
    NEBRefPtr<NEBCPlane> plane = src ? src->GetPlane(chroma ? compute::NEBC_PLANE_UV : compute::NEBC_PLANE_Y)
                                     : NEBRefPtr<NEBCPlane>();
    NEBRefPtr<NEBCBuffer> rows = RowsOf(plane), filters = RowsOf(coefficients);
    if (!kernel || !rows || !filters) return NEB_NOT_INITIALIZED;
    size_t global[3];
    GlobalSize(dstRect.GetWidth(), dstRect.GetHeight(), chroma, global);
    const int32_t divisor = chroma ? 2 : 1;
    const int32_t dstWidth = dst->GetWidth() / divisor, dstHeight = dst->GetHeight() / divisor;
    const int32_t planeWidth = plane->GetWidth(), planeHeight = plane->GetHeight();
    NEBFloatRect srcCopy = srcRect, dstCopy = dstRect;
    float origin[2], m[2][2];
    SetupTextureTransform(planeWidth, planeHeight, dstWidth, dstHeight, &srcCopy, &dstCopy, rotation, origin, m);
    kernel->SetArgBuffer(0, rows);
    kernel->SetArgInt32(1, ReadLimit(written, true, divisor, vq::PictureTexels(src, plane)));
    kernel->SetArgInt32(2, ReadLimit(written, false, divisor, planeHeight));
    kernel->SetArgBuffer(3, chroma ? dst->m_pOutputBufferUV : dst->m_pOutputBuffer);
    kernel->SetArgInt32(4, dstWidth);
    kernel->SetArgInt32(5, dstHeight);
    kernel->SetArgInt32(6, dst->GetPlanePitch(chroma ? 1 : 0));
    kernel->SetArgBuffer(7, filters);
    const float floats[10] = {origin[0], origin[1], m[0][0], m[0][1], m[1][0], m[1][1],
                              dstRect.GetLeft(), dstRect.GetTop(), dstRect.GetRight(), dstRect.GetBottom()};
    for (uint32_t i = 0; i < 10; ++i) kernel->SetArgFloat(8 + i, floats[i]);
    kernel->SetArgInt32(18, planeWidth);
    kernel->SetArgInt32(19, planeHeight);
    kernel->SetArgInt32(20, plane->GetHPitch());
    if (chroma)
        return Launch(kernel, global, L"m_pKernelUV SetExecutionSettings failed", L"m_pKernelUV Execute failed");
    return Launch(kernel, global, L"m_pKernelY SetExecutionSettings failed", L"m_pKernelY Execute failed");
}

NEB_ERROR HQScalingProcessor::RunLumaPass(NEBCSurface* src, BltOutputSurface* dst, NEBCPlane* coefficients,
                                          const NEBFloatRect& srcRect, const NEBFloatRect& dstRect,
                                          BltRotationAngle rotation, const NEBFloatRect* written) {
    return RunFilterPass(m_pKernelY, false, src, dst, coefficients, srcRect, dstRect, rotation, written);
}

NEB_ERROR HQScalingProcessor::RunChromaPass(NEBCSurface* src, BltOutputSurface* dst, NEBCPlane* coefficients,
                                            const NEBFloatRect& srcRect, const NEBFloatRect& dstRect,
                                            BltRotationAngle rotation, const NEBFloatRect* written) {
    return RunFilterPass(m_pKernelUV, true, src, dst, coefficients, srcRect, dstRect, rotation, written);
}

NEB_ERROR HQScalingProcessor::RunBoostPass(NEBCSurface* src, BltOutputSurface* dst, const NEBFloatRect& srcRect,
                                           const NEBFloatRect& dstRect, BltRotationAngle rotation, float boostH,
                                           float boostV, const BltColorAdjustment*, const NEBFloatRect* written) {
    NEBCKernel* kernel = m_pKernelBoostY;
    NEBRefPtr<NEBCPlane> plane = src ? src->GetPlane(compute::NEBC_PLANE_Y) : NEBRefPtr<NEBCPlane>();
    NEBRefPtr<NEBCBuffer> rows = RowsOf(plane);
    if (!kernel || !rows) return NEB_NOT_INITIALIZED;
    size_t global[3];
    GlobalSize(dstRect.GetWidth(), dstRect.GetHeight(), false, global);
    const int32_t dstWidth = dst->GetWidth(), dstHeight = dst->GetHeight();
    const int32_t planeWidth = plane->GetWidth(), planeHeight = plane->GetHeight();
    NEBFloatRect srcCopy = srcRect, dstCopy = dstRect;
    float origin[2], m[2][2];
    SetupTextureTransform(planeWidth, planeHeight, dstWidth, dstHeight, &srcCopy, &dstCopy, rotation, origin, m);
    kernel->SetArgBuffer(0, rows);
    kernel->SetArgInt32(1, ReadLimit(written, true, 1, vq::PictureTexels(src, plane)));
    kernel->SetArgInt32(2, ReadLimit(written, false, 1, planeHeight));
    kernel->SetArgBuffer(3, dst->m_pOutputBuffer);
    kernel->SetArgInt32(4, dstWidth);
    kernel->SetArgInt32(5, dstHeight);
    kernel->SetArgInt32(6, dst->GetPlanePitch(0));
    const float floats[12] = {origin[0],         origin[1],        m[0][0],           m[0][1],
                              m[1][0],           m[1][1],          dstRect.GetLeft(), dstRect.GetTop(),
                              dstRect.GetRight(), dstRect.GetBottom(), boostH,         boostV};
    for (uint32_t i = 0; i < 12; ++i) kernel->SetArgFloat(7 + i, floats[i]);
    kernel->SetArgInt32(19, planeWidth);
    kernel->SetArgInt32(20, planeHeight);
    kernel->SetArgInt32(21, plane->GetHPitch());
    return Launch(kernel, global, L"m_pKernelBoostY SetExecutionSettings failed", L"m_pKernelBoostY Execute failed");
}

}  // namespace neb
