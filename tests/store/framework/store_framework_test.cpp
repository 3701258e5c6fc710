// The Store edition of the framework: no Direct3D 9, programs only from binaries in memory, the
// program cache below the local folder, and the pipeline's threads as thread-pool work items.
#include <compat_winrt.h>
#include <gtest/gtest.h>

#include <string>

#include "core_test_objects.h"
#include "framework/openclprogramcache.h"
#include "framework/resourcesimpl.h"
#include "pipeline_test_objects.h"
#include "test_support.h"

namespace {

using neb::NEBRefPtr;

// True when a captured message contains the text, so callers can give just the telling part of a
// line. The match is case-sensitive, and an empty capture gives false.
bool Traced(const coretest::TraceCapture& trace, const std::wstring& part) {
    for (const coretest::TraceCapture::Line& line : trace.lines) {
        if (line.message.find(part) != std::wstring::npos) return true;
    }
    return false;
}

class StoreFramework : public ::testing::Test {
protected:
    void TearDown() override {
        // Work items are waited for first, so that none is still running when the reset takes the
        // shim's state away under it.
        compat_winrt_wait_idle();
        compat_winrt_reset();
    }
};

TEST_F(StoreFramework, ResourcesHaveNoDirect3D9) {
    coretest::TraceCapture trace;
    NEBRefPtr<neb::NEBResourcesImpl> resources(new neb::NEBResourcesImpl());
    // A made-up non-null pointer that is only compared, never dereferenced. If GetDX9() cleared or
    // replaced its output while refusing, the comparison below would catch it.
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(0x10);
    EXPECT_EQ(neb::NEB_NOT_SUPPORTED_ON_PLATFORM, resources->GetDX9(&device));
    EXPECT_EQ(reinterpret_cast<IDirect3DDevice9*>(0x10), device);
    EXPECT_EQ(neb::NEB_NOT_SUPPORTED_ON_PLATFORM, resources->SetDX9(device));
    EXPECT_FALSE(resources->IsDX9Initialized());
    EXPECT_TRUE(Traced(trace, L"GetDX9() - no Direct3D 9"));
}

TEST_F(StoreFramework, ProgramsComeOnlyFromBinariesInMemory) {
    coretest::TraceCapture trace;
    // Stays -1 through the three refused registrations, which shows that a failure writes no id.
    int64_t id = -1;
    EXPECT_EQ(neb::NEB_NOT_SUPPORTED_ON_PLATFORM, neb::NEBResources::RegisterKernelSourceFile(&id, L"k.cl", ""));
    EXPECT_EQ(neb::NEB_NOT_SUPPORTED_ON_PLATFORM, neb::NEBResources::RegisterKernelBinaryFile(&id, L"k.bin", ""));
    // The lists end with a null name and a zero size. The multi-binary form is refused even though
    // its bytes are in memory; only the single-binary call is accepted.
    const char* names[] = {"gpu", nullptr};
    const size_t sizes[] = {1, 0};
    static const unsigned char byte = 0;
    const void* binaries[] = {&byte, nullptr};
    EXPECT_EQ(neb::NEB_NOT_SUPPORTED_ON_PLATFORM,
              neb::NEBResources::RegisterKernelMultiBinary(&id, names, sizes, binaries, ""));
    EXPECT_EQ(-1, id);
    EXPECT_TRUE(Traced(trace, L"RegisterKernelSourceFile() - programs come only from binaries in memory"));
    // Four arbitrary bytes are enough, since registering does not reject them as an invalid
    // program.
    static const unsigned char binary[4] = {1, 2, 3, 4};
    EXPECT_EQ(neb::NEB_OK, neb::NEBResources::RegisterKernelBinary(&id, sizeof binary, binary, ""));
    EXPECT_GE(id, 0);
}

TEST_F(StoreFramework, ProgramCacheDefaultsBelowTheLocalFolder) {
    platformtest::TempFolder local("neb-store-local");
    const std::string folder = local.path().string();
    // Set before the cache is asked for its folder, because the default is derived from it. The
    // path is widened character by character here and in the expectation alike.
    compat_winrt_set_local_folder(std::wstring(folder.begin(), folder.end()).c_str());
    neb::OpenCLProgramCacheImpl cache;
    // A null folder asks for the default, here the local folder followed by /ZRV/cl.cache.
    ASSERT_EQ(neb::NEB_OK, cache.SetCacheFolder(nullptr));
    EXPECT_EQ(std::wstring(folder.begin(), folder.end()) + L"/ZRV/cl.cache", cache.GetCacheFolder().c_str());
}

// The connectors' workers and the command thread that stops the pipeline at its end of stream
// all run as work items; the pipeline joins them before it goes.
TEST_F(StoreFramework, PipelineThreadsAreWorkItems) {
    NEBRefPtr<neb::NEBPipelineImpl> pipeline = pipetest::NewPipeline();
    NEBRefPtr<pipetest::TestSource> source = new pipetest::TestSource(L"source", 3);
    NEBRefPtr<pipetest::TestPrimitive> sink = new pipetest::TestPrimitive(L"sink", 1, 0);
    ASSERT_EQ(neb::NEB_OK, pipeline->Connect(0, 1, source, 0, sink, 0));
    ASSERT_EQ(neb::NEB_OK, pipeline->Play());
    // Play() does not wait for the stream to end, so the test polls until the pipeline has stopped
    // itself. Only then is the sink's count read, which must match the three frames the source was
    // given.
    ASSERT_TRUE(pipetest::WaitFor([&] { return pipeline->GetState() == neb::NEB_PIPELINE_STATE_STOPPED; }));
    EXPECT_EQ(3, sink->frames);
    const UINT items = compat_winrt_work_items_started();
    // A lower bound, so further work items do not fail the test.
    EXPECT_GE(items, 2u) << "a connector worker and the command thread";
    // Drops the test's reference to the pipeline while the fixture is still up, then waits until
    // its work items have finished.
    pipeline = 0;
    compat_winrt_wait_idle();
}

}  // namespace
