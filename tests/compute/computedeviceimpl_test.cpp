// The compute device and its kernel factory: the context's handles, the factories, flushing
// without OpenCL, the registration entries and their refusals.
#include "compute/computedeviceimpl.h"

#include "compat_opencl.h"
#include "compute/kernelfactoryimpl.h"
#include "device_fixture.h"

using namespace neb;
using namespace neb::compute;
using neb_test::DeviceTest;

namespace {

// Checks the compute device and its kernel factory through their public calls, using the context,
// device, factory and trace list of the fixture. Handles obtained through the device are compared
// with those of the context, because the device has to pass on the context's OpenCL objects
// instead of making a second set. Refused calls in the table are checked by error code and by
// traced message, which is filed under one of the two scope names below. Program ids come from
// static registration entries, and two tests expect numbering to start at 1, so the registry has
// to be empty when either of them begins.
const wchar_t kDeviceScope[] = L"NEBCDeviceImplOCL";
const wchar_t kFactoryScope[] = L"NEBCKernelFactoryImplOCL";

TEST_F(DeviceTest, NativeDeviceIsKnownOnceTheQueueIsBuilt) {
    cl_device_id device = nullptr;
    // This call has to come before GetNativeQueue. At this point there is no handle to give, and
    // the device reports that instead of building the queue on demand.
    EXPECT_EQ(device_->GetNativeDevice(&device), NEB_OPENCL_FAILED);
    // Pins the numeric value, so renumbering the enum fails here even though comparisons by name
    // would still pass.
    EXPECT_EQ(static_cast<int>(NEB_OPENCL_FAILED), 7);
    cl_command_queue queue = nullptr;
    // Getting the queue is what makes the device handle available to the second GetNativeDevice
    // below.
    ASSERT_EQ(device_->GetNativeQueue(&queue), NEB_OK);
    cl_command_queue contextQueue = nullptr;
    ASSERT_EQ(resources_->GetOpenCLCommandQueue(&contextQueue), NEB_OK);
    EXPECT_EQ(queue, contextQueue);
    ASSERT_EQ(device_->GetNativeDevice(&device), NEB_OK);
    ASSERT_NE(device, nullptr);
    for (int i = 0; i < 3; ++i) {
        // A fresh null variable in each round keeps the handle of an earlier round from passing
        // the comparison.
        cl_device_id again = nullptr;
        EXPECT_EQ(device_->GetNativeDevice(&again), NEB_OK);
        EXPECT_EQ(again, device);
    }
}

TEST_F(DeviceTest, NativeContextIsTheContextsOwn) {
    cl_context first = nullptr;
    cl_context second = nullptr;
    ASSERT_EQ(device_->GetNativeContext(&first), NEB_OK);
    ASSERT_EQ(device_->GetNativeContext(&second), NEB_OK);
    // Two calls have to give one handle, otherwise objects made through one could not be used with
    // the other.
    EXPECT_EQ(first, second);
    cl_context own = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&own), NEB_OK);
    EXPECT_EQ(first, own);
    EXPECT_EQ(device_->GetOpenCLImageFunctions(), resources_->GetImageFunctions());
}

TEST_F(DeviceTest, FlushAndFinishWithoutOpenCLReportNothing) {
    // Without the vendor's platform the context can build no OpenCL objects.
    cl_uint platforms = 0;
    // With a null list, clGetPlatformIDs returns just the number of platforms.
    ASSERT_EQ(clGetPlatformIDs(0, nullptr, &platforms), CL_SUCCESS);
    // The number of platforms is one past the last index, so it selects none. With one platform,
    // index 0 exists and 1 matches nothing.
    compat_opencl_set_vendor_platform(platforms);
    // Having no queue counts as having nothing to flush, so both calls succeed, while
    // GetNativeQueue reports the failure.
    EXPECT_EQ(device_->Flush(), NEB_OK);
    EXPECT_EQ(device_->Finish(), NEB_OK);
    cl_command_queue queue = nullptr;
    // Proves that OpenCL really is out of reach. Without this line the two successes above could
    // come from a working queue.
    EXPECT_EQ(device_->GetNativeQueue(&queue), NEB_OPENCL_FAILED);
    // The setting lives outside the fixture's device, so it has to be put back. No ASSERT stands
    // between the two calls, so a failed check cannot skip the reset.
    compat_opencl_set_vendor_platform(0);
    EXPECT_EQ(device_->Flush(), NEB_OK);
    EXPECT_EQ(device_->Finish(), NEB_OK);
}

TEST_F(DeviceTest, FactoriesAreTheDevicesOwn) {
    // Asking twice has to give the same factory object, not a new one for each request.
    EXPECT_EQ(static_cast<NEBCKernelFactory*>(device_->GetKernelFactory()),
              static_cast<NEBCKernelFactory*>(device_->GetKernelFactory()));
    EXPECT_EQ(static_cast<NEBCMemoryFactory*>(device_->GetMemoryFactory()),
              static_cast<NEBCMemoryFactory*>(device_->GetMemoryFactory()));
    // One QueryInterface question and the answer expected. Both objects answer for the base
    // interface and their own, and refuse the other's, so the factory is not reachable from the
    // device this way.
    struct Row {
        NEBInterface* object;
        NEBIID iid;
        NEB_ERROR expected;
    };
    const Row rows[] = {
        {device_, "NEBUnknown", NEB_OK},          {device_, "NEBCDevice", NEB_OK},
        {device_, "NEBCKernelFactory", NEB_NO_INTERFACE}, {kernels_, "NEBUnknown", NEB_OK},
        {kernels_, "NEBCKernelFactory", NEB_OK},  {kernels_, "NEBCDevice", NEB_NO_INTERFACE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.iid);
        void* answer = nullptr;
        EXPECT_EQ(row.object->QueryInterface(row.iid, &answer), row.expected);
        // A granted query hands over a reference that has to be given back. A refused one leaves
        // the pointer null and there is nothing to release.
        if (answer) static_cast<NEBInterface*>(answer)->Release();
    }
}

TEST_F(DeviceTest, ProfilingFollowsTheContextAtOnce) {
    EXPECT_FALSE(device_->IsProfilingEnabled());
    // The device already exists when the context is switched, so a flag copied at creation would
    // still read false on the next line.
    resources_->EnableProfiling(true);
    EXPECT_TRUE(device_->IsProfilingEnabled());
    resources_->EnableProfiling(false);
    EXPECT_FALSE(device_->IsProfilingEnabled());
}

TEST_F(DeviceTest, DeviceKeepsItsContextAlive) {
    NEBResourcesImpl* context = new NEBResourcesImpl();
    // The test takes its own reference first. The count is then 1 before the device is made and 2
    // after it, and the difference is the device's share.
    context->Acquire();
    NEBCDevice* device = nullptr;
    ASSERT_EQ(NEBCreateComputeDeviceOCL(context, &device), NEB_OK);
    EXPECT_EQ(device->GetRefCount(), 1);
    EXPECT_EQ(context->GetRefCount(), 2);
    // From here the context lives by the device's reference alone, so the test does not touch the
    // raw pointer again.
    context->Release();
    cl_context handle = nullptr;
    EXPECT_EQ(device->GetNativeContext(&handle), NEB_OK);
    device->Release();
}

TEST_F(DeviceTest, NullArgumentsAreRefused) {
    // One refused call with the scope and text it has to trace. The lambdas capture nothing and so
    // convert to plain function pointers, which lets member calls and static registration calls
    // share a table.
    struct Row {
        const char* name;
        NEB_ERROR (*call)(NEBCDevice* device, NEBCKernelFactory* factory);
        const wchar_t* scope;
        const wchar_t* message;
    };
    const Row rows[] = {
        {"GetNativeDevice", [](NEBCDevice* d, NEBCKernelFactory*) { return d->GetNativeDevice(nullptr); },
         kDeviceScope, L"GetNativeDevice() invalid param: device==NULL"},
        {"GetNativeContext", [](NEBCDevice* d, NEBCKernelFactory*) { return d->GetNativeContext(nullptr); },
         kDeviceScope, L"GetNativeContext() invalid param: context==NULL"},
        {"GetNativeQueue", [](NEBCDevice* d, NEBCKernelFactory*) { return d->GetNativeQueue(nullptr); },
         kDeviceScope, L"GetNativeQueue() invalid param: queue==NULL"},
        {"create, no context",
         [](NEBCDevice*, NEBCKernelFactory*) {
             NEBCDevice* made = nullptr;
             return NEBCreateComputeDeviceOCL(nullptr, &made);
         },
         kDeviceScope, L"NEBCreateComputeDeviceOCL() invalid param: resources==NULL"},
        {"GetKernel, no name",
         [](NEBCDevice*, NEBCKernelFactory* f) {
             NEBCKernel* kernel = nullptr;
             return f->GetKernel(nullptr, 1, &kernel);
         },
         kFactoryScope, L"GetKernel() invalid param: kernelID==NULL"},
        {"GetKernel, no out", [](NEBCDevice*, NEBCKernelFactory* f) { return f->GetKernel("k", 1, nullptr); },
         kFactoryScope, L"GetKernel() invalid param: kernel==NULL"},
        {"RegisterKernelBinary, no out",
         [](NEBCDevice*, NEBCKernelFactory*) {
             const char data[] = "x";
             return NEBCKernelFactory::RegisterKernelBinary(nullptr, 1, data, nullptr);
         },
         kFactoryScope, L"RegisterKernelBinary() invalid param: outProgID==NULL"},
        {"RegisterKernelBinary, no data",
         [](NEBCDevice*, NEBCKernelFactory*) {
             int64_t id = 0;
             return NEBCKernelFactory::RegisterKernelBinary(&id, 1, nullptr, nullptr);
         },
         kFactoryScope, L"RegisterKernelBinary() invalid param: data==NULL"},
        {"RegisterKernelBinaryFile, no out",
         [](NEBCDevice*, NEBCKernelFactory*) {
             return NEBCKernelFactory::RegisterKernelBinaryFile(nullptr, L"k.bin", nullptr);
         },
         kFactoryScope, L"RegisterKernelBinaryFile() invalid param: outProgID==NULL"},
        {"RegisterKernelBinaryFile, no path",
         [](NEBCDevice*, NEBCKernelFactory*) {
             int64_t id = 0;
             return NEBCKernelFactory::RegisterKernelBinaryFile(&id, nullptr, nullptr);
         },
         kFactoryScope, L"RegisterKernelBinaryFile() invalid param: filepath==NULL"},
        {"RegisterKernelSourceFile, no out",
         [](NEBCDevice*, NEBCKernelFactory*) {
             return NEBCKernelFactory::RegisterKernelSourceFile(nullptr, L"k.cl", nullptr);
         },
         kFactoryScope, L"RegisterKernelSourceFile() invalid param: outProgID==NULL"},
        {"RegisterKernelSourceFile, no path",
         [](NEBCDevice*, NEBCKernelFactory*) {
             int64_t id = 0;
             return NEBCKernelFactory::RegisterKernelSourceFile(&id, nullptr, nullptr);
         },
         kFactoryScope, L"RegisterKernelSourceFile() invalid param: filepath==NULL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, so a message left by an earlier row cannot satisfy the check.
        trace_.traces.clear();
        EXPECT_EQ(row.call(device_, kernels_), NEB_INVALID_PARAM);
        EXPECT_TRUE(Traced(row.scope, row.message));
    }
    // Each argument of the multi-binary entry is checked, the out pointer first.
    const char* names[] = {"device", nullptr};
    const size_t sizes[] = {1, 0};
    const char byte = 0;
    const void* binaries[] = {&byte, nullptr};
    int64_t id = 0;
    EXPECT_EQ(NEBCKernelFactory::RegisterKernelMultiBinary(nullptr, nullptr, nullptr, nullptr, nullptr),
              NEB_INVALID_PARAM);
    EXPECT_EQ(NEBCKernelFactory::RegisterKernelMultiBinary(&id, names, sizes, nullptr, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(NEBCKernelFactory::RegisterKernelMultiBinary(&id, nullptr, sizes, binaries, nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(NEBCKernelFactory::RegisterKernelMultiBinary(&id, names, nullptr, binaries, nullptr), NEB_INVALID_PARAM);
    // The id still has its starting value, so the refused calls did not write to it.
    EXPECT_EQ(id, 0);
    // One zero byte is enough to register, so the content of a binary is not judged at this stage.
    EXPECT_EQ(NEBCKernelFactory::RegisterKernelMultiBinary(&id, names, sizes, binaries, nullptr), NEB_OK);
    // The first success gets 1, which shows that the refused registrations, including those in the
    // table, used up no id.
    EXPECT_EQ(id, 1);
}

TEST_F(DeviceTest, RegistrationGivesProcessWideIds) {
    const std::filesystem::path path = WriteSource("kernel void k(global int* out) { out[0] = 1; }\n", 1000000);
    const int64_t source = RegisterSource(path);
    const int64_t binary = RegisterContainer();
    EXPECT_EQ(source, 1);
    EXPECT_EQ(binary, 2);
    // Registering the same program again returns its earlier id instead of a new one. Sources and
    // containers draw from one sequence, here 1 and 2.
    EXPECT_EQ(RegisterSource(path), source);
    EXPECT_EQ(RegisterContainer(), binary);
    // Both ids name their programs on another device too.
    NEBRefPtr<NEBResourcesImpl> other(new NEBResourcesImpl());
    NEBRefPtr<NEBCDevice> device;
    ASSERT_EQ(NEBCreateComputeDeviceOCL(other, &device), NEB_OK);
    for (const auto& [name, id] : {std::pair<const char*, int64_t>{"k", source}, {"fixed", binary}}) {
        SCOPED_TRACE(name);
        NEBRefPtr<NEBCKernel> kernel;
        // GetKernel says little by itself, since a kernel's program is looked up at use. The
        // native handle below shows that the program was found and built for the second device.
        ASSERT_EQ(device->GetKernelFactory()->GetKernel(name, id, &kernel), NEB_OK);
        cl_kernel native = nullptr;
        EXPECT_EQ(kernel->GetNative(&native), NEB_OK);
        EXPECT_NE(native, nullptr);
    }
}

}  // namespace
