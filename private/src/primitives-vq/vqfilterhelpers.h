// Small helpers the video-quality filters and their kernel holders share.
#pragma once

#include <cstddef>

#include "platform/error.h"
#include "platform/trace.h"

namespace neb {
namespace vq {

// NEB_REPEAT asks the caller to come again; it is not a failure.
inline bool Failed(NEB_ERROR err) { return err != NEB_OK && err != NEB_REPEAT; }

// Traces a failed step under `scope`; true when `err` is a failure.
inline bool TraceFailure(const wchar_t* scope, NEB_ERROR err, const wchar_t* text) {
    if (!Failed(err)) return false;
    nebGatedAssert("exp_res", __FILE__, __LINE__);
    nebTrace(0, scope, text);
    return true;
}

// Frees a filter's table of kernel holders, terminating each one first when `terminate` is set.
template <class Holder, std::size_t N>
void ReleaseKernelHolders(Holder* (&holders)[N], bool terminate) {
    for (Holder*& holder : holders) {
        if (!holder) continue;
        if (terminate) holder->Terminate();
        delete holder;
        holder = nullptr;
    }
}

}  // namespace vq
}  // namespace neb
