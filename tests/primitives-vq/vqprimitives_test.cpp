// The registration of the video-quality primitives: their names in order, repeated calls, the
// aliases, the program ids it sets, and two threads making the first call at once.
#include "vqprimitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "BLT/bltprimitive.h"
#include "CadenceDetection/cadencedetectionfilter.h"
#include "ColorspaceConverter/colorspaceconversionprimitive.h"
#include "Deinterlacer/deinterlacefilter.h"
#include "Deblocking/deblockingfilter.h"
#include "ColorManagement/colormanagementfilter.h"
#include "Denoise/denoisefilter.h"
#include "DetailEnhancement/detailenhancementfilter.h"
#include "DynamicContrast/dynamiccontrastfilter.h"
#include "EdgeEnhancement/edgeenhancementfilter.h"
#include "FalseContours/falsecontoursfilter.h"
#include "MosquitoNoise/mosquitonoisefilter.h"
#include "StillpixVer2/stillpixver2filter.h"
#include "toolkit/computefilterprimitiveadapter.h"
#include "framework/primitivesfactory.h"
#include "pipeline_test_objects.h"
#include "vq_test_support.h"

namespace {

using neb::NEBPrimitive;
using neb::NEBPrimitivesFactory;
using neb::NEBRefPtr;

template <class T>
bool Is(NEBPrimitive* primitive) {
    return dynamic_cast<T*>(primitive) != nullptr;
}

struct Registered {
    const wchar_t* name;
    bool (*isClass)(NEBPrimitive*);  // null while the filter is not built
};

// Every primitive in registration order. A filter built later gives its row its class.
const Registered kRegistered[] = {
    {L"Nebwork VQ-Filters|Still Pix Ver.2 Filter",
     &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::StillpixVer2Filter>>},
    {L"Nebwork VQ-Filters|Cadence Detection Filter",
     &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::CadenceDetectionFilter>>},
    {L"Nebwork VQ-Filters|Deinterlace Filter", &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::DeinterlaceFilter>>},
    {L"Nebwork VQ-Filters|Deblocking Filter", &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::DeblockingFilter>>},
    {L"Nebwork VQ-Filters|Dynamic Contrast Filter",
     &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::DynamicContrastFilter>>},
    {L"Nebwork VQ-Filters|False Contour Removal Filter",
     &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::FalseContoursRemovalFilter>>},
    {L"Nebwork VQ-Filters|Mosquito Noise Removal Filter",
     &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::MosquitoNoiseFilter>>},
    {L"Nebwork VQ-Filters|Denoise Filter", &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::DenoiseFilter>>},
    {L"Nebwork VQ-Filters|Color Management Filter",
     &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::NEBColorManagementFilter>>},
    {L"Nebwork VQ-Filters|Detail Enhance Filter",
     &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::DetailEnhancementFilter>>},
    {L"Nebwork VQ-Filters|Edge Enhancement Filter",
     &Is<neb::NEBComputeFilterPrimitiveAdapter<neb::compute::EdgeEnhancementFilter>>},
    {L"Nebwork VQ-Filters|Colorspace Converter Filter", &Is<neb::compute::NEBColorspaceConversionPrimitive>},
    {L"Nebwork VQ-Filters|BLT Filter", &Is<neb::BltPrimitive>},
};

const struct {
    const wchar_t* alias;
    const wchar_t* name;
} kAliases[] = {
    {L"Video Post-Processing|Deinterlace", L"Nebwork VQ-Filters|Deinterlace Filter"},
    {L"Video Post-Processing|Deblocking", L"Nebwork VQ-Filters|Deblocking Filter"},
    {L"Video Post-Processing|Dynamic Contrast", L"Nebwork VQ-Filters|Dynamic Contrast Filter"},
    {L"Video Post-Processing|False Contour Filter", L"Nebwork VQ-Filters|False Contour Removal Filter"},
    {L"Video Post-Processing|Mosquito Noise", L"Nebwork VQ-Filters|Mosquito Noise Removal Filter"},
    {L"Video Post-Processing|Color Management", L"Nebwork VQ-Filters|Color Management Filter"},
    {L"Video Post-Processing|Denoise", L"Nebwork VQ-Filters|Denoise Filter"},
    {L"Video Post-Processing|Detail Enhance Filter", L"Nebwork VQ-Filters|Detail Enhance Filter"},
    {L"Video Post-Processing|Edge Enhancement Filter", L"Nebwork VQ-Filters|Edge Enhancement Filter"},
    {L"Video Post-Processing|Colorspace Converter Filter", L"Nebwork VQ-Filters|Colorspace Converter Filter"},
};

const Registered* Find(const std::wstring& name) {
    for (const Registered& row : kRegistered)
        if (name == row.name) return &row;
    return nullptr;
}

// The names of the built primitives in registration order, `times` over.
std::vector<std::wstring> Expected(int times) {
    std::vector<std::wstring> names;
    for (int time = 0; time < times; ++time)
        for (const Registered& row : kRegistered)
            if (row.isClass) names.push_back(row.name);
    return names;
}

// The factory's registrations in order; reading them loads no plug-in.
std::vector<std::wstring> FactoryNames() {
    std::vector<std::wstring> names;
    for (uint32_t index = 0; const wchar_t* name = NEBPrimitivesFactory::Instance()->GetPrimitiveName(index); ++index)
        names.push_back(name);
    return names;
}

class VQPrimitivesTest : public vqtest::VQTest {
protected:
    void TearDown() override {
        if (pipeline_) pipeline_->Terminate();
        VQTest::TearDown();
    }

    // Creates by `name` and checks what it made: one new primitive, held once, of the class
    // registered under `registered`, identified by that name.
    void ExpectCreates(const wchar_t* name, const wchar_t* registered) {
        SCOPED_TRACE(testing::Message() << "name " << std::string(name, name + wcslen(name)));
        const Registered* row = Find(registered);
        ASSERT_TRUE(row);
        NEBPrimitive* first = nullptr;
        NEBPrimitive* second = nullptr;
        const neb::NEB_ERROR err = NEBPrimitivesFactory::Instance()->CreatePrimitive(pipeline_, name, &first);
        if (!row->isClass) {
            EXPECT_EQ(err, neb::NEB_INVALID_PARAM);
            EXPECT_EQ(first, nullptr);
            return;
        }
        ASSERT_EQ(err, neb::NEB_OK);
        ASSERT_EQ(NEBPrimitivesFactory::Instance()->CreatePrimitive(pipeline_, name, &second), neb::NEB_OK);
        EXPECT_NE(first, second);
        EXPECT_EQ(first->GetRefCount(), 1);
        EXPECT_TRUE(row->isClass(first));
        EXPECT_EQ(std::wstring(first->GetID()), registered);
        first->Release();
        second->Release();
    }

    NEBRefPtr<neb::NEBPipelineImpl> pipeline_ = pipetest::NewPipeline();
};

TEST_F(VQPrimitivesTest, RegistersInOrderAndAgainOnEveryCall) {
    ASSERT_TRUE(FactoryNames().empty());
    EXPECT_EQ(neb::RegisterVQPrimitives(), neb::NEB_OK);
    EXPECT_EQ(FactoryNames(), Expected(1));
    EXPECT_EQ(neb::RegisterVQPrimitives(), neb::NEB_OK);
    EXPECT_EQ(FactoryNames(), Expected(2));
    // A repeat changes no creation.
    for (const Registered& row : kRegistered) ExpectCreates(row.name, row.name);
}

// An alias creates what its name creates, nothing while that name is not registered, and no
// alias stands for the blit, the still-pix or the cadence detection.
TEST_F(VQPrimitivesTest, AliasesCreateWhatTheirNamesCreate) {
    neb::RegisterVQPrimitives();
    for (const auto& row : kAliases) {
        ExpectCreates(row.alias, row.name);
        EXPECT_NE(std::wstring(row.name), L"Nebwork VQ-Filters|BLT Filter");
        EXPECT_NE(std::wstring(row.name), L"Nebwork VQ-Filters|Still Pix Ver.2 Filter");
        EXPECT_NE(std::wstring(row.name), L"Nebwork VQ-Filters|Cadence Detection Filter");
    }
    NEBPrimitive* none = nullptr;
    for (const wchar_t* name : {L"Video Post-Processing|BLT Filter", L"Video Post-Processing|BLT",
                                L"Video Post-Processing|Cadence Detection", L"Video Post-Processing|Still Pix Ver.2"})
        EXPECT_EQ(NEBPrimitivesFactory::Instance()->CreatePrimitive(pipeline_, name, &none), neb::NEB_INVALID_PARAM);
    EXPECT_EQ(none, nullptr);
}

TEST_F(VQPrimitivesTest, ProgramIdsAreSetBeforeAnyPrimitiveExists) {
    EXPECT_EQ(neb::ProgramIdBorderDetect, 0);
    neb::RegisterVQPrimitives();
    EXPECT_EQ(neb::ProgramIdBorderDetect, 1);
    EXPECT_EQ(neb::ProgramIdNV12AdjustColors, 55);
    for (const vqtest::Row& row : vqtest::Rows()) EXPECT_EQ(*row.id, row.index) << row.idName;
}

// Both callers register wholly: every id set, every name twice with its registrations whole, and
// the aliases in place (the thread checker watches this one).
TEST_F(VQPrimitivesTest, TwoThreadsMakingTheFirstCallRegisterWholly) {
    std::atomic<int> ready{0};
    auto call = [&] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        neb::RegisterVQPrimitives();
    };
    std::thread first(call), second(call);
    first.join();
    second.join();
    for (const vqtest::Row& row : vqtest::Rows()) EXPECT_EQ(*row.id, row.index) << row.idName;
    std::vector<std::wstring> names = FactoryNames();
    std::vector<std::wstring> expected = Expected(2);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    for (const auto& row : kAliases) ExpectCreates(row.alias, row.name);
}

}  // namespace

namespace {

// A long command queued on the pipeline's compute device after a primitive's Init: its Terminate
// and its final release must not return before the device has run it, for a filter's commands
// may read or write memory that goes with the filter.
class ComputeFilterQueueTest : public VQPrimitivesTest {
protected:
    // Queues a read of a large buffer and hands back its event (released by the caller).
    cl_event QueueLongRead() {
        cl_context context = nullptr;
        cl_command_queue queue = nullptr;
        EXPECT_EQ(device_->GetNativeContext(&context), neb::NEB_OK);
        EXPECT_EQ(device_->GetNativeQueue(&queue), neb::NEB_OK);
        cl_int status = CL_SUCCESS;
        cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, host_.size(), nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        cl_event event = nullptr;
        EXPECT_EQ(clEnqueueReadBuffer(queue, buffer, CL_FALSE, 0, host_.size(), host_.data(), 0, nullptr, &event),
                  CL_SUCCESS);
        clReleaseMemObject(buffer);
        return event;
    }
    static bool Complete(cl_event event) {
        cl_int status = CL_QUEUED;
        clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr);
        clReleaseEvent(event);
        return status == CL_COMPLETE;
    }

    std::vector<unsigned char> host_ = std::vector<unsigned char>(16 << 20);
};

TEST_F(ComputeFilterQueueTest, TerminateAndReleaseFinishTheQueuedCommands) {
    neb::RegisterVQPrimitives();
    device_ = neb::compute::NEBGetComputeDevice(pipeline_);
    ASSERT_TRUE(device_);
    for (const Registered& row : kRegistered) {
        if (!row.isClass) continue;
        SCOPED_TRACE(testing::Message() << "name " << std::string(row.name, row.name + wcslen(row.name)));
        NEBRefPtr<NEBPrimitive> primitive;
        ASSERT_EQ(NEBPrimitivesFactory::Instance()->CreatePrimitive(pipeline_, row.name, &primitive), neb::NEB_OK);
        // Some refuse to start without a connected input; their Terminate must still wait.
        primitive->Init();
        cl_event queued = QueueLongRead();
        primitive->Terminate();
        EXPECT_TRUE(Complete(queued)) << "after Terminate";
        primitive->Init();
        queued = QueueLongRead();
        primitive = nullptr;
        EXPECT_TRUE(Complete(queued)) << "after the final release";
    }
}

}  // namespace
