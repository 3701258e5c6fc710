#pragma once
// Fetching a kernel holder's kernels by name and program, shared by the holders of every
// video-quality family.
#include <cstddef>
#include <cstdint>

#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "platform/error.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

// One kernel a holder fetches: where it goes, its name and its program.
struct KernelFetch {
    NEBRefPtr<NEBCKernel>* kernel;
    const char* name;
    int64_t program;
};

// Fetches each kernel of `fetches` from `factory` and gives it the holder's performance counter;
// the first failure is traced under `scope` as "Init - GetKernel Failed" and returned.
template <size_t N>
NEB_ERROR FetchKernels(NEBCKernelFactory* factory, NEBPerformanceCounter* counter, const KernelFetch (&fetches)[N],
                       const wchar_t* scope) {
    for (const KernelFetch& fetch : fetches) {
        *fetch.kernel = nullptr;
        const NEB_ERROR err = factory->GetKernel(fetch.name, fetch.program, &*fetch.kernel);
        if (vq::TraceFailure(scope, err, L"Init - GetKernel Failed")) return err;
        (*fetch.kernel)->SetPerformanceCounter(counter);
    }
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
