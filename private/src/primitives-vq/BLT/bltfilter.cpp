// The blit filter.
#include "BLT/bltfilter.h"

#include <algorithm>
#include <iterator>

#include "BLT/bltkernelsgpu.h"
#include "compute/computeplane.h"
#include "platform/trace.h"
#include "vqfilterhelpers.h"

namespace neb {

namespace {

using compute::NEBCPlane;
using compute::NEBCSurface;

const wchar_t kScope[] = L"BltFilter";
// A picture-buffer provider's answer when it has no buffer to give now: the frame yields no
// output, which is not a failure.
const NEB_ERROR kProviderHasNoBuffer = static_cast<NEB_ERROR>(66);
// Property under which an input surface carries its unprocessed original. DemoPass reads it from
// the surface and sets it to 0 once it has been used.
const wchar_t kDemoProperty[] = L"NEBDemoModeOriginalSurface";

// Defaults, maxima and minima of the colour properties.
const BltColorAdjustment kDefaults = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, BltDynamicRange(-1)};
// Only the floats of the two limit records are used, by the constructor; the dynamic range is an
// enumerated property and is described by its table instead.
const BltColorAdjustment kMaxima = {100.0f, 2.0f, 30.0f, 2.0f, 2.5f, BltDynamicRange(0)};
const BltColorAdjustment kMinima = {-100.0f, 0.0f, -30.0f, 0.0f, 0.5f, BltDynamicRange(0)};

const NEBEnumDescriptionEntry kKernelTypes[] = {{0, "OpenCL kernel", nullptr}, {-1, nullptr, nullptr}};
// The values go unchanged into BltOutputSurface::Create as the surface format, so they have to
// match NEBC_SURFACE_NV12 and NEBC_SURFACE_BGRA.
const NEBEnumDescriptionEntry kOutputFormats[] = {
    {0, "NV12", nullptr}, {2, "R8G8B8A8", nullptr}, {-1, nullptr, nullptr}};
// Here -1 is both the value of Auto and the value of the closing entry, so only the null name
// tells the end of the table from a real choice.
const NEBEnumDescriptionEntry kScalingTypes[] = {{-1, "Auto", nullptr},          {0, "Bilinear", nullptr},
                                                 {1, "Bicubic spline", nullptr}, {2, "Lanczos", nullptr},
                                                 {4, "HQ", nullptr},             {-1, nullptr, nullptr}};
const NEBEnumDescriptionEntry kAngles[] = {
    {0, "0", nullptr}, {90, "90", nullptr}, {180, "180", nullptr}, {270, "270", nullptr}, {-1, nullptr, nullptr}};
const NEBEnumDescriptionEntry kDynamicRanges[] = {{-1, "Auto", nullptr},
                                                  {0, "BT601 Full range (0 - 255)", nullptr},
                                                  {1, "BT601 Studio range (16 - 235)", nullptr},
                                                  {2, "BT709 Full range (0 - 255)", nullptr},
                                                  {3, "BT709 Studio range (16 - 235)", nullptr},
                                                  {-1, nullptr, nullptr}};

NEBVariant Int(int64_t value) { return NEBVariant(value); }
NEBVariant Double(float value) { return NEBVariant(static_cast<double>(value)); }

NEBPropertyInfoImpl Plain(const wchar_t* name, const wchar_t* description, int64_t max, bool access) {
    return NEBPropertyInfoImpl(name, description, NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_DEFAULT, Int(0), Int(0),
                               Int(max), access, nullptr);
}
NEBPropertyInfoImpl Enum(const wchar_t* name, const wchar_t* description, int64_t value, bool access,
                         const NEBEnumDescriptionEntry* table) {
    return NEBPropertyInfoImpl(name, description, NEB_VARIANT_INT64, NEB_PROPERTY_CONTENT_ENUM, Int(value),
                               NEBVariant(), NEBVariant(), access, table);
}
NEBPropertyInfoImpl Real(const wchar_t* name, float value, float min, float max) {
    return NEBPropertyInfoImpl(name, name, NEB_VARIANT_DOUBLE, NEB_PROPERTY_CONTENT_DEFAULT, Double(value),
                               Double(min), Double(max), true, nullptr);
}
NEBPropertyInfoImpl Flag(const wchar_t* name, const wchar_t* description, bool value, bool access) {
    return NEBPropertyInfoImpl(name, description, NEB_VARIANT_BOOL, NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(value),
                               NEBVariant(), NEBVariant(), access, nullptr);
}

// The width of the picture in plane 0: the plane's width where its last four-byte texel does not
// reach into the row padding.
int32_t PictureWidth(NEBCSurface* surface) {
    NEBRefPtr<NEBCPlane> plane = surface->GetPlane(static_cast<int32_t>(0));
    return plane ? vq::PictureWidth(surface, plane) : 0;
}
int32_t PlaneHeight(NEBCSurface* surface, int32_t index) {
    NEBRefPtr<NEBCPlane> plane = surface->GetPlane(index);
    return plane ? plane->GetHeight() : 0;
}

// Cuts the destination rectangle down to a width x height surface and the source rectangle down
// to what the cut rectangle shows of it, through the same mapping (rotation included), so that
// a blit of the cut pair writes exactly the part of the original request that lies inside the
// surface. False when nothing lies inside.
bool ClipToSurface(int32_t width, int32_t height, BltRotationAngle rotation, NEBFloatRect* srcRect,
                   NEBFloatRect* dstRect) {
    // A copy, because the mapping below has to be built from the uncut rectangle while *dstRect is
    // overwritten at the end.
    const NEBFloatRect dst = *dstRect;
    const NEBFloatRect cut(std::max(dst.GetLeft(), 0.0f), std::max(dst.GetTop(), 0.0f),
                           std::min(dst.GetRight(), static_cast<float>(width)),
                           std::min(dst.GetBottom(), static_cast<float>(height)));
    // Written as a negated test so that a NaN edge also counts as nothing to draw, just like an
    // empty rectangle or one outside the surface.
    if (!(cut.GetWidth() > 0.0f && cut.GetHeight() > 0.0f)) return false;
    // A rectangle that already fits leaves both inputs untouched, which spares them the rounding
    // of the mapping.
    if (cut.GetLeft() == dst.GetLeft() && cut.GetTop() == dst.GetTop() && cut.GetRight() == dst.GetRight() &&
        cut.GetBottom() == dst.GetBottom())
        return true;
    // Destination pixel (x, y) shows source pixel origin + m·(x, y).
    float origin[2], m[2][2];
    // Rotate works in pixels here. With a source 1000 wide shown on a destination from 0 to 2000,
    // unrotated, the scale is 0.5; cut to a surface 1000 wide, the destination becomes 0 to 1000
    // and the source 0 to 500, so the magnification stays the same.
    Rotate(rotation, srcRect, &dst, origin, m);
    const auto u = [&](float x, float y) { return origin[0] + m[0][0] * x + m[0][1] * y; };
    const auto v = [&](float x, float y) { return origin[1] + m[1][0] * x + m[1][1] * y; };
    // The turns are multiples of 90 degrees, so two opposite corners describe the whole source
    // rectangle. A turn can swap their order, for example u0 > u1 at 180, which is why the minimum
    // and maximum are taken afterwards.
    const float u0 = u(cut.GetLeft(), cut.GetTop()), u1 = u(cut.GetRight(), cut.GetBottom());
    const float v0 = v(cut.GetLeft(), cut.GetTop()), v1 = v(cut.GetRight(), cut.GetBottom());
    *srcRect = NEBFloatRect(std::min(u0, u1), std::min(v0, v1), std::max(u0, u1), std::max(v0, v1));
    *dstRect = cut;
    return true;
}

}  // namespace

// The property table is static: it is built when the first filter is constructed, shared by later
// ones, and still exists after the constructor has passed on its address.
BltFilter::BltFilter(compute::NEBCDevice* device) : NEBCFilterImpl(device) {
    static NEBPropertyInfoImpl s_properties[] = {
        Flag(L"ShowDebugWindow", L"Show Debug Window", false, false),
        Enum(L"KernelType", L"Kernel type", 0, true, kKernelTypes),
        Enum(L"OutputPictureFormat", L"Output picture format", 0, false, kOutputFormats),
        Plain(L"OutputWidth", L"Output width", 4096, false),
        Plain(L"OutputHeight", L"Output height", 2048, false),
        Flag(L"DoFillBackground", L"Fill background", false, true),
        NEBPropertyInfoImpl(L"OutputBackground", L"Background (0xARGB or 0xYYUV)", NEB_VARIANT_STRING,
                            NEB_PROPERTY_CONTENT_DEFAULT, NEBVariant(L"0x00007F7F"), NEBVariant(), NEBVariant(), true,
                            nullptr),
        Enum(L"ScalingType", L"Scaling type", -1, true, kScalingTypes),
        Enum(L"Rotate", L"Angle", 0, true, kAngles),
        Plain(L"InputLeft", L"Input left", 4096, true),
        Plain(L"InputTop", L"Input top", 2048, true),
        Plain(L"InputRight", L"Input right (0=width)", 4096, true),
        Plain(L"InputBottom", L"Input bottom (0=height)", 2048, true),
        Plain(L"OutputLeft", L"Output left", 4096, true),
        Plain(L"OutputTop", L"Output top", 2048, true),
        Plain(L"OutputRight", L"Output right (0=width)", 4096, true),
        Plain(L"OutputBottom", L"Output bottom (0=height)", 2048, true),
        Real(L"Brightness", kDefaults.brightness, kMinima.brightness, kMaxima.brightness),
        Real(L"Contrast", kDefaults.contrast, kMinima.contrast, kMaxima.contrast),
        Real(L"Hue", kDefaults.hue, kMinima.hue, kMaxima.hue),
        Real(L"Saturation", kDefaults.saturation, kMinima.saturation, kMaxima.saturation),
        Enum(L"DynamicRange", L"Dynamic range", -1, true, kDynamicRanges),
        NEBPropertyInfoImpl(L"VideoGamma", L"Gamma", NEB_VARIANT_DOUBLE, NEB_PROPERTY_CONTENT_DEFAULT,
                            Double(kDefaults.gamma), Double(kMinima.gamma), Double(kMaxima.gamma), true, nullptr),
        Flag(L"EnableVideoGamma", L"EnableGamma", true, true),
        NEBPropertyInfoImpl(L"SurfaceProvider", L"Surface Provider", NEB_VARIANT_INTERFACE,
                            NEB_PROPERTY_CONTENT_INTERFACE, NEBVariant(static_cast<NEBInterface*>(nullptr)), NEBVariant(),
                            NEBVariant(), false, nullptr),
    };
    RegisterProperties(s_properties, static_cast<uint32_t>(std::size(s_properties)));
}

BltFilter::~BltFilter() {
    // The owner normally terminates first; a filter destroyed without it still frees its holders.
    BltFilter::Terminate();
}

NEB_ERROR BltFilter::Init() {
    // The counter is optional. The metric names have to be the same strings as those of the
    // NEBPerformanceScope objects in Execute.
    if (NEBPerformanceCounter* counter = GetPerformanceCounter()) {
        counter->AddMetric(L"BLT");
        counter->AddMetric(L"Alloc");
        counter->AddMetric(L"Finish");
    }
    const NEBRefPtr<NEBPerformanceCounter> counter(GetPerformanceCounter());
    // The main blit and the demo blit get separate kernel objects, because they run in the same
    // frame with different sizes and colour records. Only slot 0 is filled, the one kernel type on
    // offer. Whatever the slot held is deleted first, so a repeated Init does not leak it;
    // deleting null does nothing.
    for (BltKernels** holders : {m_mainKernels, m_demoKernels}) {
        delete holders[0];
        holders[0] = new BltKernelsGPU(GetDevice(), counter);
        holders[0]->Init();
    }
    return NEB_OK;
}

NEB_ERROR BltFilter::Terminate() {
    // Has to come first: queued commands may still use the kernels that are freed below.
    FinishQueuedCommands();
    for (BltKernels** holders : {m_mainKernels, m_demoKernels}) {
        for (int32_t i = 0; i < kKernelTypeCount; ++i) {
            if (!holders[i]) continue;
            holders[i]->Terminate();
            delete holders[i];
            // The null makes a second call harmless, which the destructor relies on after the
            // owner has already terminated. It also makes a later Execute answer
            // NEB_NOT_INITIALIZED until Init runs again.
            holders[i] = nullptr;
        }
    }
    return NEB_OK;
}

// "VideoGamma" 2.0 becomes 0.5 on the first mapping, 2.0 again on the second, and returns 0.5.
// With gamma disabled the result is the neutral 1. The property's minimum of 0.5 keeps the divisor
// away from 0.
float BltFilter::KernelGamma(bool enabled, double videoGamma) {
    if (!enabled) return kDefaults.gamma;
    // The property's range mapped onto the kernels' range and back: the kernels receive
    // 1 / "VideoGamma".
    float g = (static_cast<float>(videoGamma) - 0.5f) / (3.5f - 0.5f);
    g = 0.5f + (3.5f - 0.5f) * g;
    return 1.0f / g;
}

// A failed read and a stored 0 look the same to the caller. For sizes and for right and bottom
// edges that is harmless, since 0 there means the full extent.
int32_t BltFilter::ReadInt(const wchar_t* name) {
    int32_t value = 0;
    return GetProperty(name, &value) == NEB_OK ? value : 0;
}

void BltFilter::ReadRequest(int32_t w, int32_t h, Request* r) {
    r->format = ReadInt(L"OutputPictureFormat");
    r->width = ReadInt(L"OutputWidth");
    r->height = ReadInt(L"OutputHeight");
    // The output size is settled before the rectangles are read, because the output rectangle is
    // limited by it; w and h are the size of the input picture.
    if (r->width == 0) r->width = w;
    if (r->height == 0) r->height = h;

    // Left and top stop one pixel short of the far edge, right and bottom at the edge itself. With
    // a width of 1920, a left of 4000 becomes 1919 and a right of 0 becomes 1920, so one column
    // remains. Inside the lambda, r is the right edge and hides the Request pointer.
    const auto rect = [this](const wchar_t* left, const wchar_t* top, const wchar_t* right, const wchar_t* bottom,
                             int32_t width, int32_t height) {
        const int32_t r = ReadInt(right), b = ReadInt(bottom);
        const float fw = static_cast<float>(width), fh = static_cast<float>(height);
        return NEBFloatRect(std::min(static_cast<float>(ReadInt(left)), fw - 1.0f),
                            std::min(static_cast<float>(ReadInt(top)), fh - 1.0f),
                            std::min(static_cast<float>(r != 0 ? r : width), fw),
                            std::min(static_cast<float>(b != 0 ? b : height), fh));
    };
    r->srcRect = rect(L"InputLeft", L"InputTop", L"InputRight", L"InputBottom", w, h);
    r->dstRect = rect(L"OutputLeft", L"OutputTop", L"OutputRight", L"OutputBottom", r->width, r->height);
    r->kernelType = ReadInt(L"KernelType");
    r->scalingType = ReadInt(L"ScalingType");
    r->rotation = ReadInt(L"Rotate");

    float value = 0.0f;
    // Starting from the defaults means that a property which cannot be read leaves its neutral
    // value in the record.
    r->adjustment = kDefaults;
    if (GetProperty(L"Brightness", &value) == NEB_OK) r->adjustment.brightness = value;
    if (GetProperty(L"Contrast", &value) == NEB_OK) r->adjustment.contrast = value;
    if (GetProperty(L"Hue", &value) == NEB_OK) r->adjustment.hue = value;
    if (GetProperty(L"Saturation", &value) == NEB_OK) r->adjustment.saturation = value;
    bool gammaEnabled = true;
    double videoGamma = kDefaults.gamma;
    GetProperty(L"EnableVideoGamma", &gammaEnabled);
    GetProperty(L"VideoGamma", &videoGamma);
    r->adjustment.gamma = KernelGamma(gammaEnabled, videoGamma);
    r->adjustment.dynamicRange = BltDynamicRange(ReadInt(L"DynamicRange"));
}

// Runs in steps: read the request, create the output, blit, hand out the surface, then the demo
// pass. Each step after the creation runs only while the result is NEB_OK. The properties are read
// anew on every call, so a change takes effect with the next frame.
NEB_ERROR BltFilter::Execute(NEBCSurface* surfaceIn, NEBCSurface** surfaceOut) {
    if (!surfaceIn || !surfaceOut) {
        nebGatedAssert("pSurfaceIn", __FILE__, __LINE__);
        nebTrace(0, kScope, L"Execute invalid param");
        return NEB_INVALID_PARAM;
    }
    Request request;
    ReadRequest(PictureWidth(surfaceIn), PlaneHeight(surfaceIn, 0), &request);
    const int32_t k = request.kernelType;
    // The range test has to stand before the array accesses. Both kernel objects are required even
    // when the surface carries no original for the demo pass.
    if (k < 0 || k >= kKernelTypeCount || !m_mainKernels[k] || !m_demoKernels[k]) {
        nebTrace(0, kScope, L"Execute() - not initialized: Init() has not run");
        return NEB_NOT_INITIALIZED;
    }
    NEBRefPtr<NEBInterface> provider;
    GetProperty(L"SurfaceProvider", &provider);

    BltOutputSurface output;
    NEB_ERROR result;
    {
        NEBPerformanceScope scope(GetPerformanceCounter(), L"Alloc");
        result = output.Create(request.width, request.height, request.format, compute::NEBC_UNSIGNED_INT8, GetDevice(),
                               0, provider);
    }
    if (result == NEB_OK) {
        NEBPerformanceScope scope(GetPerformanceCounter(), L"BLT");
        result = m_mainKernels[k]->Blt(surfaceIn, &output, &request.srcRect, &request.dstRect, request.scalingType,
                                       request.rotation, &request.adjustment);
    }
    if (result == NEB_OK) {
        // NV12 kernels write through linear buffers; where those are copies of the planes rather
        // than views (no buffer-from-image function), the copy-back is what puts the pixels in
        // the output. BGRA kernels write the image itself.
        result = output.ToSurface(request.format == compute::NEBC_SURFACE_NV12, surfaceOut);
    }
    // Works on the surface already stored in *surfaceOut. If it fails, Execute returns the error
    // although the caller then owns a reference to that surface.
    if (result == NEB_OK) result = DemoPass(surfaceIn, *surfaceOut, request);
    // With a provider the output can live in a buffer owned outside the filter, so the queued work
    // is waited for before returning. This also happens after a failed step.
    if (provider) {
        NEBPerformanceScope scope(GetPerformanceCounter(), L"Finish");
        GetDevice()->Finish();
    }
    // NEB_OK therefore does not prove that there is a picture: when the provider had no buffer,
    // *surfaceOut was never written. The caller should set it to null beforehand and test it
    // afterwards.
    return result == kProviderHasNoBuffer ? NEB_OK : result;
}

// Puts the unprocessed picture over the left half of the finished output for a side by side
// comparison. The original is blitted with the same rotation and scaling but without a colour
// record into a surface of its own, and half of each plane is copied across. A surface without the
// property is the normal case and returns NEB_OK with the output unchanged.
NEB_ERROR BltFilter::DemoPass(NEBCSurface* surfaceIn, NEBCSurface* output, const Request& request) {
    const NEBRefPtr<NEBPropertyStorage> properties(surfaceIn);
    if (!properties) return NEB_OK;
    NEBRefPtr<NEBInterface> held;
    if (properties->GetProperty(kDemoProperty, &held) != NEB_OK || !held) return NEB_OK;
    const NEBRefPtr<NEBCSurface> original(static_cast<NEBInterface*>(held));
    if (!original) return NEB_OK;

    const int32_t width = PictureWidth(original), height = PlaneHeight(original, 0);
    BltOutputSurface demo;
    // The demo surface takes the size of the original, not of the output, but the format of the
    // request, so that its planes correspond to the output's by index. No provider is passed, as
    // this surface is only an intermediate.
    RETURN_IF_FAILED(demo.Create(width, height, request.format, compute::NEBC_UNSIGNED_INT8, GetDevice(), 0, nullptr));
    // The destination rectangle is in output coordinates: where the output is larger than the
    // demo surface, only the part of the request inside the demo surface is blitted.
    NEBFloatRect srcRect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
    NEBFloatRect dstRect = request.dstRect;
    if (!ClipToSurface(width, height, request.rotation, &srcRect, &dstRect)) {
        // Overwriting the property drops the stored reference, so the input surface does not keep
        // the original alive. The local one lasts until this function returns.
        properties->SetProperty(kDemoProperty, static_cast<int64_t>(0));
        return NEB_OK;
    }
    // The kernel type needs no test here, because Execute has already checked both kernel arrays
    // for it.
    RETURN_IF_FAILED(m_demoKernels[request.kernelType]->Blt(original, &demo, &srcRect, &dstRect, request.scalingType,
                                                            request.rotation, nullptr));
    NEBRefPtr<NEBCSurface> unprocessed;
    demo.ToSurface(request.format == compute::NEBC_SURFACE_NV12, &unprocessed);
    if (unprocessed) {
        for (int32_t i = 0; i < output->GetPlaneCount(); ++i) {
            NEBRefPtr<NEBCPlane> from = unprocessed->GetPlane(i), to = output->GetPlane(i);
            if (!from || !to) continue;
            // Half of each picture's row, in the plane's texels: a plane whose last texel reaches
            // into the row padding is wider than its picture, and the split would lie right of
            // the picture's middle.
            const int32_t cw = std::min(vq::PictureTexels(unprocessed, from) / 2, vq::PictureTexels(output, to) / 2);
            // The smaller height keeps the copy inside both planes: a demo picture of 720 rows
            // covers only the first 720 of an output with 1080.
            const int32_t ch = std::min(from->GetHeight(), to->GetHeight());
            if (cw > 0 && ch > 0) from->CopyTo(to, 0, 0, cw, ch);
        }
        GetDevice()->Flush();
    }
    properties->SetProperty(kDemoProperty, static_cast<int64_t>(0));
    return NEB_OK;
}

}  // namespace neb
