// The dynamic-contrast filter: its table, metrics and failures, the window (clamped per frame,
// the output equal to the input outside it), both orders of "AnalyzePrev" against the curve
// reference, the chroma gain clamp, the times it copies, and an in-flight histogram read-back
// that the queue delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DynamicContrast/dynamiccontrastfilter.h"
#include "cm_test_support.h"
#include "dc_reference.h"
#include "noise_test_support.h"
#include "platform/perfmonitor.h"
#include "vqprograms.h"

namespace {

using neb::NEB_ERROR;
using neb::NEBRefPtr;
using neb::compute::DynamicContrastFilter;
using neb::compute::NEBC_PLANE_UV;
using neb::compute::NEBC_PLANE_Y;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCSurface;
using neb_test::RefNV12;

const wchar_t kScope[] = L"DynamicContrastFilter";

// A buffer whose reads that are not waited for land only when the device is finished: a queue
// that runs late.
struct PendingRead {
    // Holds a reference, so the buffer outlives its last outside user until the read is carried
    // out.
    NEBRefPtr<NEBCBuffer> buffer;
    uint32_t size, offset;
    // Host memory of whoever asked for the read. It must stay valid until the device is finished,
    // because it is written then.
    void* data;
};

// Wraps a real buffer and passes every call on except a read that is not waited for. Such a read
// is put on the shared list, and LateDevice::Finish carries it out.
class LateReadBuffer : public neb::NEBInterfaceImpl<NEBCBuffer> {
public:
    LateReadBuffer(NEBCBuffer* real, std::vector<PendingRead>* pending) : m_real(real), m_pending(pending) {}
    uint32_t GetSize() override { return m_real->GetSize(); }
    NEB_ERROR CopyTo(NEBCBuffer* dest) override { return m_real->CopyTo(dest); }
    NEB_ERROR CopyToSystemMemory(uint32_t size, uint32_t offset, void* data, bool sync) override {
        // A read that is waited for goes straight to the real buffer and leaves the queued ones
        // where they are; it does not stand in for Finish.
        if (sync) return m_real->CopyToSystemMemory(size, offset, data, true);
        // Success is reported while the destination still holds its old bytes. Code that uses them
        // before finishing the device works on stale data, which is what the late-queue test is
        // meant to reveal.
        m_pending->push_back({m_real, size, offset, data});
        return neb::NEB_OK;
    }
    NEB_ERROR CopyFromSystemMemory(uint32_t size, const void* data, bool sync) override {
        return m_real->CopyFromSystemMemory(size, data, sync);
    }
    NEB_ERROR Fill(const void* pattern, uint32_t patternSize, uint32_t offset, uint32_t size) override {
        return m_real->Fill(pattern, patternSize, offset, size);
    }
    void* GetNative() override { return m_real->GetNative(); }

private:
    NEBRefPtr<NEBCBuffer> m_real;
    // Belongs to the LateDevice, which must outlive reads made through this buffer.
    std::vector<PendingRead>* m_pending;
};

class LateMemory : public noisetest::FaultyMemory {
public:
    LateMemory(neb::compute::NEBCMemoryFactory* real, noisetest::Faults* faults, std::vector<PendingRead>* pending)
        : FaultyMemory(real, faults), m_pending(pending) {}
    // The faulty base creates the buffer first, so an injected failure is returned unchanged and
    // without a wrapper. On success the caller gets the wrapper with a reference already acquired
    // for it.
    NEB_ERROR CreateBuffer(uint32_t size, const void* data, NEBCBuffer** out) override {
        NEBRefPtr<NEBCBuffer> real;
        const NEB_ERROR err = FaultyMemory::CreateBuffer(size, data, &real);
        if (err != neb::NEB_OK) return err;
        *out = new LateReadBuffer(real, m_pending);
        (*out)->Acquire();
        return neb::NEB_OK;
    }

private:
    std::vector<PendingRead>* m_pending;
};

class LateDevice : public noisetest::FaultyDevice {
public:
    // The base is constructed before m_faults and m_pending, so at this point just their addresses
    // may be handed on. The memory factory and Finish then work on the same list.
    explicit LateDevice(neb::compute::NEBCDevice* real)
        : FaultyDevice(real, &m_faults, new LateMemory(real->GetMemoryFactory(), &m_faults, &m_pending)),
          m_real(real) {}
    // Delivers what is still queued while the list and the real device exist. The destinations
    // must be alive too, so a filter should be terminated before its device goes.
    ~LateDevice() override { Finish(); }
    // The real queue is drained first, then the stored reads run in the order they were asked for.
    // They deliver what the buffers hold now, not what they held at the time of the request.
    // Clearing the list keeps a read from landing twice.
    NEB_ERROR Finish() override {
        const NEB_ERROR err = m_real->Finish();
        for (const PendingRead& read : m_pending) read.buffer->CopyToSystemMemory(read.size, read.offset, read.data, true);
        m_pending.clear();
        return err;
    }

private:
    NEBRefPtr<neb::compute::NEBCDevice> m_real;
    noisetest::Faults m_faults;
    std::vector<PendingRead> m_pending;
};

// A picture around luma 125 with some spread, chroma away from grey.
RefNV12 Picture(int32_t width, int32_t height, uint32_t seed, int spread = 40) {
    RefNV12 picture = noisetest::RandomPicture(width, height, seed);
    // Folds the random byte into 125 - spread to 125 + spread: with 40 the remainder is 0 to 80
    // and the luma 85 to 165. The spread must not exceed 125, or the low end would wrap round.
    for (auto& byte : picture.y.data) byte = static_cast<uint8_t>(125 - spread + byte % (2 * spread + 1));
    return picture;
}

// The bytes of a plane of the picture as the kernels address them: rows of `pitch` bytes.
std::vector<uint8_t> Rows(const neb_test::RefPlane& plane, int32_t pitch) {
    // Counts channels as well, so interleaved chroma is copied in full. `pitch` must be at least
    // this large; bytes beyond it stay 0.
    const int32_t rowBytes = plane.width * plane.channels;
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane.height, 0);
    for (int32_t y = 0; y < plane.height; ++y)
        std::copy_n(plane.data.begin() + static_cast<size_t>(y) * rowBytes, rowBytes,
                    bytes.begin() + static_cast<size_t>(y) * pitch);
    return bytes;
}

// Describes the bytes as texels of four and rounds a partial one up, so 62 bytes make 16 texels.
// The result points into `bytes` without owning it, so the vector must outlive it.
neb_test::DcRefImage Image(const std::vector<uint8_t>& bytes, int32_t pitch, int32_t rowBytes, int32_t rows) {
    neb_test::DcRefImage image;
    image.data = bytes.data();
    image.pitch = pitch;
    image.width = (rowBytes + 3) / 4;
    image.height = rows;
    return image;
}

// What the kernels make of `picture` with this table, gain and window.
RefNV12 Expected(const RefNV12& picture, const float* lut, float gain, int32_t startX, int32_t startY) {
    // Recomputes a frame on the host: pad the rows to the pitch, run the reference table and gain
    // over both planes, then cut the padding off again. Callers pass the filter's own table and
    // gain, which makes an exact comparison of pixels possible.
    const int32_t width = picture.y.width, height = picture.y.height;
    const int32_t pitch = (width + 3) / 4 * 4;
    RefNV12 out = picture;
    std::vector<uint8_t> y = Rows(picture.y, pitch), uv = Rows(picture.uv, pitch);
    // The outputs start as copies of the input, so whatever the window leaves out is already
    // right.
    std::vector<uint8_t> outY = y, outUV = uv;
    // The width in texels rounded up to a multiple of 32: a 64-pixel row is 16 texels and gives
    // 32.
    const uint32_t s0 = (static_cast<uint32_t>(width + 3) / 4 + 31) / 32 * 32;
    const int32_t startTexel = (startX + 3) / 4;
    neb_test::RefDCLut(Image(y, pitch, width, height), lut, startTexel, startY, s0, 128, outY.data(), pitch);
    // The start row is passed on unhalved although chroma has half the rows, so a StartY of 10
    // skips 10 chroma rows, which lie beside 20 luma rows.
    neb_test::RefDCGainUV(Image(uv, pitch, width, height / 2), gain, startTexel, startY, outUV.data(), pitch);
    for (int32_t row = 0; row < height; ++row)
        std::copy_n(outY.begin() + static_cast<size_t>(row) * pitch, width, out.y.data.begin() + static_cast<size_t>(row) * width);
    for (int32_t row = 0; row < height / 2; ++row)
        std::copy_n(outUV.begin() + static_cast<size_t>(row) * pitch, width, out.uv.data.begin() + static_cast<size_t>(row) * width);
    return out;
}

// Counts the whole luma plane, so it matches the filter's histogram just when the window starts at
// 0, 0.
std::vector<uint32_t> LumaHistogram(const RefNV12& picture) {
    std::vector<uint32_t> bins(256, 0u);
    for (uint8_t byte : picture.y.data) ++bins[byte];
    return bins;
}

class DynamicContrastFilterTest : public vqtest::VQTest {
protected:
    void SetUp() override {
        // The base makes the device. If there is none, the failed assertion in SetUp keeps the
        // test body from running.
        MakeDevice();
        ASSERT_TRUE(device_);
        // Has to come before a filter's Init, which fetches its kernels by program id.
        neb::RegisterVQPrograms();
    }
    // Returned before Init, so a test can still set properties or a performance counter. Without
    // an argument the filter runs on the fixture's device.
    NEBRefPtr<DynamicContrastFilter> Filter(neb::compute::NEBCDevice* device = nullptr) {
        NEBRefPtr<DynamicContrastFilter> filter(
            new DynamicContrastFilter(device ? device : static_cast<neb::compute::NEBCDevice*>(device_)));
        return filter;
    }
    // A failed check reported with exactly this expression.
    bool Checked(const std::string& expression) const {
        // The leading text and the closing comma pin both ends, so an expression that merely
        // contains this one does not match. Widening character by character is enough because the
        // expressions are plain ASCII.
        const std::wstring text = L"Expression is: " + std::wstring(expression.begin(), expression.end()) + L",";
        for (const auto& line : trace_.traces)
            if (line.scope == L"RETURN_IF_FAILED" && line.message.find(text) != std::wstring::npos) return true;
        return false;
    }
    // One complete pass: upload, Execute, download. The filter must be initialised. Surfaces are
    // uploaded and read through the fixture's device even when the filter runs on a wrapper of it.
    RefNV12 Frame(DynamicContrastFilter* filter, const RefNV12& picture) {
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, picture);
        NEBRefPtr<NEBCSurface> out;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OK);
        return noisetest::Download(device_, out, picture.y.width, picture.y.height);
    }
};

// Properties are looked up by index, so the rows also fix their order. Inserting one in the middle
// shifts those behind it and fails here.
TEST_F(DynamicContrastFilterTest, TableHasEightRowsAndOnlyProtectionIsNotATuningValue) {
    NEBRefPtr<DynamicContrastFilter> filter = Filter();
    const struct {
        const wchar_t* name;
        const wchar_t* display;
        bool access;
    } rows[] = {
        {L"StartX", L"Start X", true},
        {L"StartY", L"Start Y", true},
        {L"FilterStrength", L"FilterStrength", true},
        {L"LinearStrength", L"LinearStrength", true},
        {L"Protection", L"Protection", false},
        {L"AnalyzePrev", L"Analyze previous frame histogram", true},
        {L"Version", L"Version", true},
        {L"Skip", L"Skip", true},
    };
    ASSERT_EQ(filter->GetPropertiesInfoCount(), 8u);
    for (uint32_t i = 0; i < 8; ++i) {
        const neb::NEBPropertyInfo* info = nullptr;
        ASSERT_EQ(filter->GetPropertyInfo(i, &info), neb::NEB_OK);
        EXPECT_EQ(std::wstring(info->name), rows[i].name);
        EXPECT_EQ(std::wstring(info->description), rows[i].display);
        EXPECT_EQ(info->access, rows[i].access) << i;
    }
    // Every starting value differs from the default expected below, apart from the flags' types,
    // so a getter that reports success without writing would be caught.
    double linear = 0.0, strength = 0.0;
    int64_t startX = -1;
    bool protection = false, analyzePrev = false, skip = true;
    EXPECT_EQ(filter->GetProperty(L"LinearStrength", &linear), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"FilterStrength", &strength), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"StartX", &startX), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"Protection", &protection), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"AnalyzePrev", &analyzePrev), neb::NEB_OK);
    EXPECT_EQ(filter->GetProperty(L"Skip", &skip), neb::NEB_OK);
    EXPECT_EQ(linear, 0.5);
    EXPECT_EQ(strength, 1.0);
    EXPECT_EQ(startX, 0);
    EXPECT_TRUE(protection);
    EXPECT_TRUE(analyzePrev);
    EXPECT_FALSE(skip);
    // One value outside the accepted range. Values within it may still lie past the picture; the
    // window test sets those and has them clamped per frame.
    EXPECT_NE(filter->SetProperty(L"StartX", int64_t{2001}), neb::NEB_OK);
}

// A counter that remembers the order in which metrics were added (the counter itself lists
// them by name).
class OrderCounter : public neb::NEBPerformanceCounterImpl {
public:
    OrderCounter() : NEBPerformanceCounterImpl(L"dc", nullptr) {}
    // Notes the name and then passes it on, so the base still counts the metric.
    void AddMetric(const wchar_t* name) override {
        added.push_back(name);
        NEBPerformanceCounterImpl::AddMetric(name);
    }
    std::vector<std::wstring> added;
};

TEST_F(DynamicContrastFilterTest, MetricsInOrderAndCountedPerFrame) {
    NEBRefPtr<OrderCounter> counter(new OrderCounter());
    NEBRefPtr<DynamicContrastFilter> filter = Filter();
    // The counter has to be in place before Init, because that is where the metrics are added.
    filter->SetPerformanceCounter(counter);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    const std::vector<std::wstring> expected = {L"DCAll", L"DCAdjust", L"DCGainUV", L"DCHist", L"DCLut"};
    EXPECT_EQ(counter->added, expected);
    Frame(filter, Picture(64, 32, 1));
    Frame(filter, Picture(64, 32, 2));
    ASSERT_EQ(counter->GetMetricCount(), 5);
    // Two frames give two calls for all five metrics, so the curve is adjusted on the first frame
    // too, when no previous histogram exists.
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(counter->GetMetricCallCount(i), 2) << i;
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
}

// With the default order the first frame gets the identity table and the gain 0.8; from then on
// the curve of frame n is the reference's after the histograms of frames 0 to n - 1.
TEST_F(DynamicContrastFilterTest, AnalyzePrevUsesThePreviousFramesHistogram) {
    NEBRefPtr<DynamicContrastFilter> filter = Filter();
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    neb_test::RefDCCurve reference;
    const uint32_t zeros[256] = {};
    const int32_t pixels = 64 * 32;
    // Stands for the filter's first frame: with no previous histogram it works from an empty one,
    // which leaves the identity table and a gain of 0.
    reference.Process(zeros, pixels, {});
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        // The spread grows from 20 to 50 over the four frames, so the histograms differ and a
        // curve taken from the wrong frame would not match.
        const RefNV12 picture = Picture(64, 32, 10 + frame, 20 + 10 * frame);
        const RefNV12 out = Frame(filter, picture);
        for (int j = 0; j < 256; ++j) ASSERT_NEAR(filter->GetHostLut()[j], reference.Lut()[j], 1e-4) << j;
        const float gain = std::clamp(static_cast<float>(reference.Gain()), 0.8f, 1.2f);
        EXPECT_NEAR(filter->GetAppliedGain(), gain, 1e-4);
        // Built from the filter's own table and gain. Their small distance from the reference was
        // allowed for above, so the pixels can be required to match exactly.
        const RefNV12 expected = Expected(picture, filter->GetHostLut(), filter->GetAppliedGain(), 0, 0);
        EXPECT_EQ(noisetest::MaxDifference(out.y.data, expected.y.data), 0);
        EXPECT_EQ(noisetest::MaxDifference(out.uv.data, expected.uv.data), 0);
        if (frame == 0) {
            // Luma passes through the identity table unchanged. Chroma is not compared with the
            // input, since the gain of 0.8 already alters it.
            EXPECT_EQ(out.y.data, picture.y.data);
            EXPECT_EQ(filter->GetAppliedGain(), 0.8f);
        }
        // Must follow the comparisons: this histogram shapes the next frame's curve. Moved up, the
        // reference would run one frame ahead of the filter.
        reference.Process(LumaHistogram(picture).data(), pixels, {});
    }
    EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
}

TEST_F(DynamicContrastFilterTest, WithoutAnalyzePrevTheFrameUsesItsOwnHistogram) {
    NEBRefPtr<DynamicContrastFilter> filter = Filter();
    ASSERT_EQ(filter->SetProperty(L"AnalyzePrev", false), neb::NEB_OK);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    const RefNV12 picture = Picture(64, 32, 3);
    const RefNV12 out = Frame(filter, picture);
    // The counts are already in host memory when Execute returns, as they must be for the same
    // frame's curve to be built from them.
    EXPECT_EQ(std::vector<uint32_t>(filter->GetHostHistogram(), filter->GetHostHistogram() + 256),
              LumaHistogram(picture));
    neb_test::RefDCCurve reference;
    reference.Process(LumaHistogram(picture).data(), 64 * 32, {});
    for (int j = 0; j < 256; ++j) ASSERT_NEAR(filter->GetHostLut()[j], reference.Lut()[j], 1e-4) << j;
    // Guards against an empty success: with an identity table the comparisons below would pass
    // without showing that the curve was applied.
    EXPECT_NE(out.y.data, picture.y.data);
    const RefNV12 expected = Expected(picture, filter->GetHostLut(), filter->GetAppliedGain(), 0, 0);
    EXPECT_EQ(noisetest::MaxDifference(out.y.data, expected.y.data), 0);
    EXPECT_EQ(noisetest::MaxDifference(out.uv.data, expected.uv.data), 0);
}

// Needs no device, since ClampGain is called without a filter. Both limits are tested as inputs of
// their own, and 1.06 shows that a value between them passes unchanged.
TEST(DynamicContrastFilterGain, ChromaGainIsClampedTo08To12) {
    const struct {
        float gain, applied;
    } cases[] = {{0.0f, 0.8f}, {0.5f, 0.8f}, {0.8f, 0.8f}, {1.06f, 1.06f}, {1.2f, 1.2f}, {1.7f, 1.2f}};
    for (const auto& c : cases) EXPECT_EQ(DynamicContrastFilter::ClampGain(c.gain), c.applied) << c.gain;
}

// The window starts at texel column DivUp(5, 4) = 2 and at row 10 of both planes; outside it the
// output is the input. A window start past the picture takes its last column and row for the
// frame; the property keeps its value.
TEST_F(DynamicContrastFilterTest, WindowAndItsClamp) {
    NEBRefPtr<DynamicContrastFilter> filter = Filter();
    ASSERT_EQ(filter->SetProperty(L"AnalyzePrev", false), neb::NEB_OK);
    ASSERT_EQ(filter->SetProperty(L"StartX", int64_t{5}), neb::NEB_OK);
    ASSERT_EQ(filter->SetProperty(L"StartY", int64_t{10}), neb::NEB_OK);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    const RefNV12 picture = Picture(64, 32, 4);
    const RefNV12 out = Frame(filter, picture);
    const RefNV12 expected = Expected(picture, filter->GetHostLut(), filter->GetAppliedGain(), 5, 10);
    EXPECT_EQ(noisetest::MaxDifference(out.y.data, expected.y.data), 0);
    EXPECT_EQ(noisetest::MaxDifference(out.uv.data, expected.uv.data), 0);
    EXPECT_NE(out.y.data, picture.y.data);
    // Two texels of four bytes make the first 8 columns, so columns 5 to 7 stay untouched as well:
    // the start is rounded up to a whole texel.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            if (y < 10 || x < 8) {
                ASSERT_EQ(out.y.At(x, y), picture.y.At(x, y)) << x << "," << y;
            }

    // Changed after Init and without another one, so the filter has to read the window anew for
    // each frame.
    ASSERT_EQ(filter->SetProperty(L"StartX", int64_t{100}), neb::NEB_OK);
    ASSERT_EQ(filter->SetProperty(L"StartY", int64_t{1000}), neb::NEB_OK);
    const RefNV12 clamped = Frame(filter, picture);
    // Column 63 lies in texel 15, whose window starts at texel 16: nothing is counted or written.
    EXPECT_EQ(clamped.y.data, picture.y.data);
    EXPECT_EQ(clamped.uv.data, picture.uv.data);
    // With AnalyzePrev off this is the clamped frame's own histogram, so the zeros show that the
    // counts of the frame before were replaced.
    EXPECT_EQ(std::vector<uint32_t>(filter->GetHostHistogram(), filter->GetHostHistogram() + 256),
              std::vector<uint32_t>(256, 0u));
    int64_t startX = 0;
    EXPECT_EQ(filter->GetProperty(L"StartX", &startX), neb::NEB_OK);
    EXPECT_EQ(startX, 100);
}

TEST_F(DynamicContrastFilterTest, TimesAreCopiedAndTheFrameTypeIsNot) {
    NEBRefPtr<DynamicContrastFilter> filter = Filter();
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, Picture(64, 32, 5));
    in->SetPts(123456);
    in->SetDuration(333);
    in->SetFrameType(neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST);
    NEBRefPtr<NEBCSurface> out;
    ASSERT_EQ(filter->Execute(in, &out), neb::NEB_OK);
    ASSERT_TRUE(out);
    // The output must be a surface of its own; if the input were handed back, the equal times
    // below would prove nothing.
    EXPECT_NE(static_cast<NEBCSurface*>(out), static_cast<NEBCSurface*>(in));
    EXPECT_EQ(out->GetPts(), 123456);
    EXPECT_EQ(out->GetDuration(), 333);
    EXPECT_NE(out->GetFrameType(), neb::NEBFT_FIELD_INTERLEAVED_EVEN_FIRST);
}

TEST_F(DynamicContrastFilterTest, BadInputIsRefusedBeforeAnyOutputIsMade) {
    noisetest::Faults faults;
    NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
    NEBRefPtr<DynamicContrastFilter> filter = Filter(device);
    ASSERT_EQ(filter->Init(), neb::NEB_OK);
    NEBCSurface* out = nullptr;
    // Passes a plain pointer that starts as null, so the test can see that neither refusal writes
    // to it.
    EXPECT_EQ(filter->Execute(nullptr, &out), neb::NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(kScope, L"VQDynamicContrast::Execute invalid param"));
    NEBRefPtr<cmtest::FaultySurface> lumaOnly(new cmtest::FaultySurface(noisetest::Upload(device_, Picture(64, 32, 6))));
    lumaOnly->lumaOnly = true;
    EXPECT_EQ(filter->Execute(cmtest::Raw(lumaOnly), &out), neb::NEB_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(neb::NEB_FORMAT_NOT_SUPPORTED, 26);
    EXPECT_EQ(out, nullptr);
    // The inputs were uploaded through the fixture's device and not the counting wrapper, so this
    // counts surfaces made by the filter alone.
    EXPECT_EQ(faults.surfacesMade, 0);
    EXPECT_TRUE(Traced(kScope, L"VQDynamicContrast::Execute the input surface is not NV12"));
}

// Three stages can fail: fetching kernels and creating buffers inside Init, and launching a kernel
// inside Execute. After each of them Terminate must still succeed.
TEST_F(DynamicContrastFilterTest, FailuresAreReturned) {
    {
        SCOPED_TRACE("kernel fetch");
        noisetest::Faults faults;
        faults.noKernels = true;
        NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
        NEBRefPtr<DynamicContrastFilter> filter = Filter(device);
        EXPECT_EQ(filter->Init(), neb::NEB_NOT_FOUND);
        EXPECT_TRUE(Checked("GetDevice()->GetKernelFactory()->GetKernel(KernelIDDBFloatLUT, ProgramIdDCLUT, &m_pFloatLUTKernel)"));
        EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
    }
    {
        SCOPED_TRACE("buffer");
        noisetest::Faults faults;
        faults.failBufferFrom = 1;
        NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
        NEBRefPtr<DynamicContrastFilter> filter = Filter(device);
        EXPECT_EQ(filter->Init(), neb::NEB_OPENCL_FAILED);
        EXPECT_TRUE(Checked("GetDevice()->GetMemoryFactory()->CreateBuffer(sizeof(neb_float) * m_pAdjustContrastAlg->NumBins, 0, &lutBuf)"));
        // The algorithm object survives a failed Init and goes away in Terminate, so Terminate is
        // needed even when Init did not succeed.
        EXPECT_TRUE(filter->GetAlgorithm());
        EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
        EXPECT_FALSE(filter->GetAlgorithm());
    }
    // The failing expression reads the same for the three kernels, so the scoped trace with the
    // kernel's name is what tells a failure report apart. Init succeeds here because the fault
    // acts on the launch.
    for (const char* kernel : {"histogram", "DCLUT", "DCGainUV"}) {
        SCOPED_TRACE(kernel);
        noisetest::Faults faults;
        faults.failLaunchOf = kernel;
        NEBRefPtr<neb::compute::NEBCDevice> device(new noisetest::FaultyDevice(device_, &faults));
        NEBRefPtr<DynamicContrastFilter> filter = Filter(device);
        ASSERT_EQ(filter->Init(), neb::NEB_OK);
        NEBRefPtr<NEBCSurface> in = noisetest::Upload(device_, Picture(64, 32, 7));
        NEBRefPtr<NEBCSurface> out;
        EXPECT_EQ(filter->Execute(in, &out), neb::NEB_OPENCL_FAILED);
        EXPECT_TRUE(Checked("kernel->Execute()"));
        EXPECT_EQ(filter->Terminate(), neb::NEB_OK);
    }
}

// Read-backs that are not waited for land only when the device is finished: the outputs are
// those of a device that runs at once.
TEST_F(DynamicContrastFilterTest, ALateQueueChangesNoOutput) {
    NEBRefPtr<neb::compute::NEBCDevice> late(new LateDevice(device_));
    // Both filters keep the default order, where a frame uses the previous histogram. A filter
    // that took a queued read for finished would build its curve from stale counts, and the
    // outputs would part from the second frame on.
    NEBRefPtr<DynamicContrastFilter> prompt = Filter(), delayed = Filter(late);
    ASSERT_EQ(prompt->Init(), neb::NEB_OK);
    ASSERT_EQ(delayed->Init(), neb::NEB_OK);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const RefNV12 picture = Picture(64, 32, 20 + frame, 15 + 12 * frame);
        const RefNV12 a = Frame(prompt, picture), b = Frame(delayed, picture);
        EXPECT_EQ(a.y.data, b.y.data);
        EXPECT_EQ(a.uv.data, b.uv.data);
    }
    // Terminated while the late device still exists, so reads that are queued can be settled
    // before either goes away.
    EXPECT_EQ(delayed->Terminate(), neb::NEB_OK);
    EXPECT_EQ(prompt->Terminate(), neb::NEB_OK);
}

}  // namespace
