#pragma once
// Shared pieces of the video-quality registration tests: the manifest rows as the build
// generated them, and a fixture with a temporary application-data folder (where the program
// cache lives), a captured trace and a resources context made on demand. Every test runs in a
// process of its own, so the registry, the ids and the cache start empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/core_test_objects.h"
#include "../platform/test_support.h"
#include "compute/computedeviceimpl.h"
#include "compute/computekernel.h"
#include "framework/resourcesimpl.h"
#include "kernel_programs/vq_programs.h"
#include "program_cache_test_helpers.h"
#include "vqprograms.h"

namespace vqtest {

struct Row {
    int index;
    const char* idName;
    const int64_t* id;
    const unsigned char* image;
    size_t size;
    const char* options;
    std::string kernels;  // separated by blanks
    std::string defines;  // "-D <define>" separated by blanks
    std::string status;
};

inline const std::vector<Row>& Rows() {
#define NEB_VQ_TEST_ROW(index, id, symbol, options, kernels, defines, status)                                     \
    {index,   #id,     &neb::id, neb::kernel_programs::symbol, neb::kernel_programs::symbol##_size, options, kernels, \
     defines, status},
    static const std::vector<Row> rows = {NEB_VQ_PROGRAMS(NEB_VQ_TEST_ROW)};
#undef NEB_VQ_TEST_ROW
    return rows;
}

inline const Row& RowOf(int index) { return Rows()[static_cast<size_t>(index - 1)]; }

inline std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

class VQTest : public ::testing::Test {
protected:
    // A resources context of our own and a compute device over it.
    void MakeDevice() {
        resources_ = new neb::NEBResourcesImpl();
        ASSERT_EQ(neb::compute::NEBCreateComputeDeviceOCL(resources_, &device_), neb::NEB_OK);
    }
    neb::NEBRefPtr<neb::compute::NEBCKernel> Kernel(const char* name, int64_t programId) {
        neb::NEBRefPtr<neb::compute::NEBCKernel> kernel;
        EXPECT_EQ(device_->GetKernelFactory()->GetKernel(name, programId, &kernel), neb::NEB_OK);
        return kernel;
    }
    bool Traced(const wchar_t* scope, const std::wstring& message) const {
        for (const auto& line : trace_.traces) {
            if (line.scope == scope && line.message == message) return true;
        }
        return false;
    }
    // The runtime's workers must be done with every kernel before the process ends.
    void TearDown() override {
        if (device_) device_->Finish();
    }

    platformtest::TempFolder temp_{"neb-vq"};
    cachetest::ScopedEnvironment appData_{"APPDATA", temp_.path().c_str()};
    coretest::TraceCapture trace_;
    neb::NEBRefPtr<neb::NEBResourcesImpl> resources_;
    neb::NEBRefPtr<neb::compute::NEBCDevice> device_;
};

}  // namespace vqtest
