// Registration of the video-quality kernel programs. The programs, their order and their
// registration options come from the manifest in kernels/CMakeLists.txt, through the generated
// table NEB_VQ_PROGRAMS.
#include "vqprograms.h"

#include <mutex>

#include "compute/computedevice.h"
#include "kernel_programs/vq_programs.h"

namespace neb {

#define NEB_VQ_DEFINE_ID(index, id, symbol, options, kernels, defines, status) int64_t id = 0;
NEB_VQ_PROGRAMS(NEB_VQ_DEFINE_ID)
#undef NEB_VQ_DEFINE_ID

namespace {

void RegisterAll() {
#define NEB_VQ_REGISTER(index, id, symbol, options, kernels, defines, status) \
    (void)compute::NEBCKernelFactory::RegisterKernelBinary(&id, kernel_programs::symbol##_size, \
                                                           kernel_programs::symbol, options);
    NEB_VQ_PROGRAMS(NEB_VQ_REGISTER)
#undef NEB_VQ_REGISTER
}

}  // namespace

void RegisterVQPrograms() {
    // Every id is written before any caller, the first or one that came meanwhile, returns: the
    // stream bridge and the cache builder may both be first, and a caller that went on with ids
    // still 0 would ask for kernels of no program.
    static std::once_flag once;
    std::call_once(once, RegisterAll);
}

}  // namespace neb
