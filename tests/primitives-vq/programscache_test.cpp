// The program-cache entry points: the ahead-of-time build of every video-quality program, and
// the check whether it is needed. One test builds all programs; the others build none.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compat_d3d.h"
#include "compat_opencl.h"
#include "d3d11.h"
#include "framework/kernelprogramregistry.h"
#include "vq_test_support.h"

extern char** environ;

namespace {

using vqtest::Row;
using vqtest::Rows;
using vqtest::Words;

const wchar_t kScope[] = L"primitives-vq";
// Set for a child run of this program: the application-data folder whose cache it checks.
const char kChildAppData[] = "NEB_VQ_CACHE_CHILD_APPDATA";
const char kChildMarker[] = "child-checked";

struct Progress {
    std::vector<int32_t> values;
    std::vector<void*> userData;
};

Progress g_progress;

void OnProgress(void* userData, int32_t percent) {
    g_progress.values.push_back(percent);
    g_progress.userData.push_back(userData);
}

// The kernel names of the program that holds `kernel`, sorted.
std::vector<std::string> ProgramKernelNames(cl_kernel kernel) {
    cl_program program = nullptr;
    if (clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr) != CL_SUCCESS) return {};
    size_t size = 0;
    if (clGetProgramInfo(program, CL_PROGRAM_KERNEL_NAMES, 0, nullptr, &size) != CL_SUCCESS) return {};
    std::string names(size, '\0');
    if (clGetProgramInfo(program, CL_PROGRAM_KERNEL_NAMES, size, names.data(), nullptr) != CL_SUCCESS) return {};
    names.resize(names.find('\0') == std::string::npos ? names.size() : names.find('\0'));
    std::replace(names.begin(), names.end(), ';', ' ');
    std::vector<std::string> sorted = Words(names);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// This test program run again with a filter; its exit code.
int RunSelf(const std::string& filter) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    char* argv[] = {const_cast<char*>(self.c_str()), filterArgument.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ID3D11Device* NewD3D11Device() {
    ID3D11Device* device = nullptr;
    EXPECT_EQ(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                      &device, nullptr, nullptr));
    return device;
}

class VQProgramsCache : public vqtest::VQTest {
protected:
    std::filesystem::path CacheFolder() const { return temp_.path() / "ZRV" / "cl.cache"; }
};

TEST_F(VQProgramsCache, BuildsEveryProgramOnceAndThenNeedsNoSaveAlsoInANewProcess) {
    EXPECT_TRUE(neb::NEBNeedSaveProgramsCacheVQ(nullptr, nullptr));

    int userData = 0;
    EXPECT_EQ(neb::NEBBuildProgramsCacheVQ(nullptr, nullptr, OnProgress, &userData), neb::NEB_OK);
    const Progress progress = g_progress;
    const std::vector<cl_device_id> devices = cachetest::VendorDevices();
    ASSERT_FALSE(devices.empty());
    const int32_t builds = static_cast<int32_t>(55 * devices.size());
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < builds; ++i) expected.push_back(i * 100 / builds);
    expected.push_back(100);
    EXPECT_EQ(progress.values, expected);
    EXPECT_EQ(progress.userData, std::vector<void*>(progress.values.size(), &userData));
    if (devices.size() == 1) {
        ASSERT_GE(progress.values.size(), 4u);
        EXPECT_EQ(std::vector<int32_t>(progress.values.begin(), progress.values.begin() + 3),
                  (std::vector<int32_t>{0, 1, 3}));
        EXPECT_EQ(progress.values[progress.values.size() - 2], 98);
    }
    EXPECT_EQ(neb::programregistry::GetProgramCounts().builtFromImage, static_cast<uint64_t>(builds));
    for (cl_device_id device : devices) {
        EXPECT_TRUE(std::filesystem::exists(CacheFolder() / cachetest::CacheFileName(device)))
            << cachetest::CacheFileName(device);
    }
    EXPECT_FALSE(neb::NEBNeedSaveProgramsCacheVQ(nullptr, nullptr));

    // A second build finds everything cached and builds nothing; a null callback is allowed.
    EXPECT_EQ(neb::NEBBuildProgramsCacheVQ(nullptr, nullptr, nullptr, nullptr), neb::NEB_OK);
    EXPECT_EQ(neb::programregistry::GetProgramCounts().builtFromImage, static_cast<uint64_t>(builds));

    // Every program, made from its cached build, holds exactly the kernels of its row.
    MakeDevice();
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.idName);
        std::vector<std::string> kernels = Words(row.kernels);
        neb::NEBRefPtr<neb::compute::NEBCKernel> kernel = Kernel(kernels[0].c_str(), *row.id);
        cl_kernel native = nullptr;
        ASSERT_TRUE(kernel && kernel->GetNative(&native) == neb::NEB_OK);
        std::sort(kernels.begin(), kernels.end());
        EXPECT_EQ(ProgramKernelNames(native), kernels);
    }
    EXPECT_EQ(Words(vqtest::RowOf(5).kernels).size(), 9u);
    EXPECT_EQ(Words(vqtest::RowOf(3).kernels).size(), 6u);
    EXPECT_EQ(Words(vqtest::RowOf(54).kernels).size(), 3u);
    EXPECT_EQ(neb::programregistry::GetProgramCounts().builtFromImage, static_cast<uint64_t>(builds));

    // A new process reads the saved cache and finds nothing to do.
    cachetest::ScopedEnvironment child(kChildAppData, temp_.path().c_str());
    EXPECT_EQ(RunSelf("VQProgramsCacheChild.*"), 0);
    EXPECT_TRUE(std::filesystem::exists(temp_.path() / kChildMarker));
}

// Run by the test above as a process of its own; skipped otherwise.
TEST(VQProgramsCacheChild, NeedsNoSaveWithTheCacheOnDisk) {
    const char* appData = std::getenv(kChildAppData);
    if (!appData) GTEST_SKIP() << "run by BuildsEveryProgramOnceAndThenNeedsNoSaveAlsoInANewProcess";
    cachetest::ScopedEnvironment variable("APPDATA", appData);
    EXPECT_FALSE(neb::NEBNeedSaveProgramsCacheVQ(nullptr, nullptr));
    EXPECT_EQ(neb::programregistry::GetProgramCounts().builtFromImage, 0u);
    // Tells the parent that this test ran rather than matching nothing.
    std::ofstream(std::filesystem::path(appData) / kChildMarker) << "checked\n";
}

// The device's InitRuntimes runs exactly once per call: the adapter query of the device fails
// on its second use, and the check still succeeds; failing the first use fails the call.
TEST_F(VQProgramsCache, ADirect3D11DeviceIsAdoptedOnce) {
    ID3D11Device* device = NewD3D11Device();
    ASSERT_TRUE(device);
    compat_d3d_fail(COMPAT_D3D_DXGI_DEVICE_GET_ADAPTER, E_FAIL, 1, COMPAT_D3D_ALWAYS);
    EXPECT_TRUE(neb::NEBNeedSaveProgramsCacheVQ(nullptr, device));
    EXPECT_FALSE(Traced(kScope, L"NEBNeedSaveProgramsCacheVQ.InitRuntimes failed"));
    compat_d3d_clear_failures();
    device->Release();
}

TEST_F(VQProgramsCache, AFailedInitRuntimesEndsTheCall) {
    ID3D11Device* device = NewD3D11Device();
    ASSERT_TRUE(device);
    compat_d3d_fail(COMPAT_D3D_DXGI_DEVICE_GET_ADAPTER, E_FAIL, 0, COMPAT_D3D_ALWAYS);

    EXPECT_EQ(neb::NEBBuildProgramsCacheVQ(nullptr, device, OnProgress, nullptr), neb::NEB_FAIL);
    EXPECT_TRUE(Traced(kScope, L"NEBBuildProgramsCacheVQ.InitRuntimes failed"));
    EXPECT_TRUE(g_progress.values.empty());

    EXPECT_FALSE(neb::NEBNeedSaveProgramsCacheVQ(nullptr, device));
    EXPECT_TRUE(Traced(kScope, L"NEBNeedSaveProgramsCacheVQ.InitRuntimes failed"));
    EXPECT_EQ(neb::programregistry::GetProgramCounts().builtFromImage, 0u);
    // Each failed step is asserted too, while assertions are on.
    EXPECT_EQ(Raised("exp_res", "programscache.cpp"), neb::neb_asserts_enabled() ? 2 : 0);
    compat_d3d_clear_failures();
    device->Release();
}

// Two null devices: the context picks its own device, and no device's adapter is asked for.
TEST_F(VQProgramsCache, TwoNullDevicesAskNoDevice) {
    compat_d3d_fail(COMPAT_D3D_DXGI_DEVICE_GET_ADAPTER, E_FAIL, 0, COMPAT_D3D_ALWAYS);
    EXPECT_TRUE(neb::NEBNeedSaveProgramsCacheVQ(nullptr, nullptr));
    EXPECT_FALSE(Traced(kScope, L"NEBNeedSaveProgramsCacheVQ.InitRuntimes failed"));
    compat_d3d_clear_failures();
}

TEST_F(VQProgramsCache, WithoutTheVendorsPlatformTheCheckSaysYesAndTheBuildFails) {
    cl_uint platforms = 0;
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &platforms), CL_SUCCESS);
    compat_opencl_set_vendor_platform(platforms);

    EXPECT_TRUE(neb::NEBNeedSaveProgramsCacheVQ(nullptr, nullptr));
    EXPECT_NE(neb::NEBBuildProgramsCacheVQ(nullptr, nullptr, OnProgress, nullptr), neb::NEB_OK);
    EXPECT_TRUE(Traced(kScope, L"NEBBuildProgramsCacheVQ.CompileOpenCLPrograms failed"));
    EXPECT_TRUE(g_progress.values.empty());
    EXPECT_EQ(neb::programregistry::GetProgramCounts().builtFromImage, 0u);
    EXPECT_FALSE(std::filesystem::exists(CacheFolder()) && !std::filesystem::is_empty(CacheFolder()));
    compat_opencl_set_vendor_platform(0);
}

}  // namespace
