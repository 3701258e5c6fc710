// The OpenCL kernel factory and the registration entries of the program registry.
#include "compute/kernelfactoryimpl.h"

#include "compute/computekernelimpl.h"
#include "platform/trace.h"

namespace neb {
namespace compute {
namespace {

// Creates kernel objects for one device and puts argument checks in front of the program registry.
// A program is registered first, which yields an id; GetKernel then takes that id with a kernel
// name and binds both to the factory's device and resources. The registration entries use no state
// of a factory object: they reject null pointers and pass the rest on to NEBResources, whose
// result they return unchanged.
const wchar_t kScope[] = L"NEBCKernelFactoryImplOCL";

}  // namespace

NEBCKernelFactoryImplOCL::NEBCKernelFactoryImplOCL(NEBCDevice* device, NEBResources* resources)
    : m_pResources(resources), m_pDevice(device) {}

// Nothing is looked up or shared here: two calls with the same name and id give two separate
// kernel objects. The id is passed on unchecked, so NEB_OK doesn't prove that such a program was
// registered.
NEB_ERROR NEBCKernelFactoryImplOCL::GetKernel(const char* name, int64_t programId, NEBCKernel** kernel) {
    NEB_CHECK_CONDITION(name != nullptr, NEB_INVALID_PARAM, kScope, L"GetKernel() invalid param: kernelID==NULL");
    NEB_CHECK_CONDITION(kernel != nullptr, NEB_INVALID_PARAM, kScope, L"GetKernel() invalid param: kernel==NULL");
    NEBCKernel* made = new NEBCKernelImplOCL(m_pDevice, m_pResources, name, programId);
    // Taken on behalf of the caller, who owns one reference once the pointer is stored.
    made->Acquire();
    *kernel = made;
    return NEB_OK;
}

// ---- registration ------------------------------------------------------------------------------

NEB_ERROR NEBCKernelFactory::RegisterKernelBinary(int64_t* programId, size_t size, const void* data,
                                                  const char* options) {
    NEB_CHECK_CONDITION(programId != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelBinary() invalid param: outProgID==NULL");
    // Only the pointer is tested; size and options reach the registry as given, a zero size or
    // null options included.
    NEB_CHECK_CONDITION(data != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelBinary() invalid param: data==NULL");
    return NEBResources::RegisterKernelBinary(programId, size, data, options);
}

NEB_ERROR NEBCKernelFactory::RegisterKernelMultiBinary(int64_t* programId, const char* const* deviceNames,
                                                       const size_t* sizes, const void* const* binaries,
                                                       const char* options) {
    // The three arrays come without an element count, and only the array pointers are tested here,
    // not the entries in them.
    NEB_CHECK_CONDITION(programId != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelMultiBinary() invalid param: outProgID==NULL");
    NEB_CHECK_CONDITION(binaries != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelMultiBinary() invalid param: binaries==NULL");
    NEB_CHECK_CONDITION(deviceNames != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelMultiBinary() invalid param: deviceNames==NULL");
    NEB_CHECK_CONDITION(sizes != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelMultiBinary() invalid param: sizes==NULL");
    return NEBResources::RegisterKernelMultiBinary(programId, deviceNames, sizes, binaries, options);
}

NEB_ERROR NEBCKernelFactory::RegisterKernelBinaryFile(int64_t* programId, const wchar_t* path, const char* options) {
    NEB_CHECK_CONDITION(programId != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelBinaryFile() invalid param: outProgID==NULL");
    // A null path is the only one refused at this level; whether the file exists is left to the
    // registry.
    NEB_CHECK_CONDITION(path != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelBinaryFile() invalid param: filepath==NULL");
    return NEBResources::RegisterKernelBinaryFile(programId, path, options);
}

NEB_ERROR NEBCKernelFactory::RegisterKernelSourceFile(int64_t* programId, const wchar_t* path, const char* options) {
    NEB_CHECK_CONDITION(programId != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelSourceFile() invalid param: outProgID==NULL");
    // Takes source where RegisterKernelBinaryFile takes a binary; the checks and the way the id
    // comes back are the same.
    NEB_CHECK_CONDITION(path != nullptr, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelSourceFile() invalid param: filepath==NULL");
    return NEBResources::RegisterKernelSourceFile(programId, path, options);
}

}  // namespace compute
}  // namespace neb
