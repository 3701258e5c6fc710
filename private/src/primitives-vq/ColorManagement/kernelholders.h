#pragma once
// What the colour-stretch and skin-tone algorithms share about their kernel holders: the end of
// the three holder slots and the two-dimensional launch of one kernel (fetching their kernels is
// kernelfetch.h).
#include <cstddef>
#include <cstdint>

#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "kernelfetch.h"
#include "platform/perfmonitor.h"
#include "platform/refptr.h"
#include "platform/error.h"
#include "toolkit/compute.h"
#include "vqfilterhelpers.h"

namespace neb {
namespace compute {

// Terminates and deletes the holders of the host (1), OpenCL (0) and comparison (2) kernel
// types in that order; a failed Terminate is traced under `scope` and returned at once, its
// holder kept. The last result, NEB_OK when no holder exists.
template <class Holder>
NEB_ERROR TerminateKernelHolders(Holder* (&holders)[3], const wchar_t* scope) {
    struct Slot {
        int32_t index;
        const wchar_t* failure;
    };
    const Slot slots[] = {
        {1, L"Terminate - Terminate CPU kernels Failed"},
        {0, L"Terminate - Terminate GPU kernels Failed"},
        {2, L"Terminate - Terminate Compare kernels Failed"},
    };
    NEB_ERROR result = NEB_OK;
    for (const Slot& slot : slots) {
        Holder*& holder = holders[slot.index];
        if (!holder) continue;
        result = holder->Terminate();
        if (vq::TraceFailure(scope, result, slot.failure)) return result;
        delete holder;
        holder = nullptr;
    }
    return result;
}

// Launches `kernel` over width x height items in work-groups of localX x localY (the global size
// rounded up to them); each failed step is traced under `scope` and returned. An empty range
// launches nothing (OpenCL refuses a launch of no items).
inline NEB_ERROR LaunchKernel2D(NEBCKernel* kernel, uint32_t width, uint32_t height, uint32_t localX,
                                uint32_t localY, const wchar_t* scope, const wchar_t* settingsFailure,
                                const wchar_t* executeFailure) {
    if (width == 0 || height == 0) return NEB_OK;
    const uint32_t counts[2] = {width, height};
    size_t local[3] = {localX, localY, 1};
    size_t global[3];
    NEBCLaunchSize(2, counts, local, global);
    NEB_ERROR err = kernel->SetExecutionSettings(2, nullptr, global, local);
    if (vq::TraceFailure(scope, err, settingsFailure)) return err;
    err = kernel->Execute();
    if (vq::TraceFailure(scope, err, executeFailure)) return err;
    return NEB_OK;
}

}  // namespace compute
}  // namespace neb
