// Program binaries: a kernel container (an ELF file) is unwrapped and its bitcode handed on;
// any other binary, such as PoCL's own from the program cache, passes through unchanged.
#include <algorithm>
#include <vector>

#include "front.h"
#include "kernel_container.h"

using namespace clfront;

extern "C" {

// Works on copies of the caller's pointer and length arrays, swapping in the bitcode entry by
// entry, so one call can mix containers with other binaries. A single container that fails to
// parse fails the whole call before the runtime is asked to create anything.
cl_program __wrap_clCreateProgramWithBinary(cl_context context, cl_uint device_count, const cl_device_id* devices,
                                            const size_t* lengths, const unsigned char** binaries,
                                            cl_int* binary_status, cl_int* errcode_ret) {
    if (device_count == 0 || lengths == nullptr || binaries == nullptr) {
        // With no devices or a missing array there is nothing to copy or scan, so the runtime
        // judges the arguments as they came.
        return __real_clCreateProgramWithBinary(context, device_count, devices, lengths, binaries, binary_status,
                                                errcode_ret);
    }
    std::vector<size_t> inner_lengths(lengths, lengths + device_count);
    std::vector<const unsigned char*> inner_binaries(binaries, binaries + device_count);
    std::vector<cl_int> status(device_count, CL_SUCCESS);
    bool malformed = false;
    for (cl_uint i = 0; i < device_count; ++i) {
        if (!neb::kernel_container::LooksLikeContainer(binaries[i], lengths[i])) continue;
        neb::kernel_container::View view;
        if (neb::kernel_container::Parse(binaries[i], lengths[i], &view) != neb::kernel_container::Check::kOk) {
            status[i] = CL_INVALID_BINARY;
            malformed = true;
            // The scan goes on after a bad container, so that each further one gets its own status
            // too.
            continue;
        }
        inner_binaries[i] = view.bitcode;
        inner_lengths[i] = view.bitcode_size;
    }
    if (malformed) {
        // With two devices and only the second container malformed, the caller reads CL_SUCCESS,
        // then CL_INVALID_BINARY.
        if (binary_status != nullptr) std::copy(status.begin(), status.end(), binary_status);
        SetError(errcode_ret, CL_INVALID_BINARY);
        return nullptr;
    }
    return __real_clCreateProgramWithBinary(context, device_count, devices, inner_lengths.data(),
                                            inner_binaries.data(), binary_status, errcode_ret);
}

}  // extern "C"
