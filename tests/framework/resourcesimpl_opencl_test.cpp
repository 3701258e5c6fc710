// The resources context's OpenCL side: the ways to a context, its properties, the queue, the
// extension tables, adopted handles and the failures of each step.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cl_d3d_sharing.h"
#include "cl_ext_zrv.h"
#include "framework/openclprogramcache.h"
#include "resources_test_fixture.h"

using namespace neb;

namespace {

// The tests steer the OpenCL runtime and Direct3D through the compat_ switches, ask the context
// for its handles and then query OpenCL itself about what was built. Which way the build takes
// depends on what was set before the first request: a host device through InitRuntimes, a
// preferred adapter name, or nothing. These settings therefore have to come before the first
// GetOpenCL or GetOpenCLCommandQueue.
class ResourcesOpenCLTest : public restest::ResourcesTest {
protected:
    // Runs before the base fixture's members are destroyed, so a resources context that is still
    // alive may hold its own references past this point.
    ~ResourcesOpenCLTest() override {
        for (ID3D11Device* device : devices_) device->Release();
    }

    // The tests treat the platform at index 0 as the vendor's; the result stays null when there is
    // no platform.
    static cl_platform_id FirstPlatform() {
        cl_platform_id platform = nullptr;
        clGetPlatformIDs(1, &platform, nullptr);
        return platform;
    }
    // Also serves as an index one past the last platform, which is how NoVendorPlatform makes the
    // search fail.
    static cl_uint PlatformCount() {
        cl_uint count = 0;
        clGetPlatformIDs(0, nullptr, &count);
        return count;
    }

    // A Direct3D 11 device of the host, released by the fixture.
    ID3D11Device* HostDX11() {
        ID3D11Device* device = nullptr;
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                          nullptr, nullptr);
        // Only a device that was really made is recorded; after a failed creation the caller gets
        // null and there is nothing to release.
        if (device) devices_.push_back(device);
        return device;
    }
    // Unlike HostDX11(), the reference belongs to the caller. The tests release it themselves and
    // check that the count drops to 0.
    static IDirect3DDevice9* HostDX9() {
        IDirect3D9Ex* d3d = nullptr;
        if (FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &d3d))) return nullptr;
        D3DPRESENT_PARAMETERS parameters{};
        // A windowed 1x1 back buffer is enough, since nothing is presented.
        parameters.BackBufferWidth = parameters.BackBufferHeight = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_COPY;
        parameters.Windowed = TRUE;
        IDirect3DDevice9Ex* device = nullptr;
        d3d->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &parameters, nullptr,
                            &device);
        d3d->Release();
        return device;
    }

    static std::vector<cl_context_properties> Properties(cl_context context) {
        // OpenCL reports the size in bytes, so the first call asks for it and the division turns
        // it into entries: 40 bytes are 5 entries of 8.
        size_t size = 0;
        clGetContextInfo(context, CL_CONTEXT_PROPERTIES, 0, nullptr, &size);
        std::vector<cl_context_properties> properties(size / sizeof(cl_context_properties));
        clGetContextInfo(context, CL_CONTEXT_PROPERTIES, size, properties.data(), nullptr);
        return properties;
    }
    // Two name and value pairs and the closing zero. No Direct3D device is listed, so the tests
    // use this same list for each way of building, and sharing has to be checked separately.
    static std::vector<cl_context_properties> ExpectedProperties() {
        return {CL_CONTEXT_INTEROP_USER_SYNC, 1, CL_CONTEXT_PLATFORM,
                reinterpret_cast<cl_context_properties>(FirstPlatform()), 0};
    }

    // Shares a texture of the context's Direct3D 11 device through the context's table; the
    // status of clCreateFromD3D11Texture2DKHR.
    cl_int ShareTextureOfTheDevice() {
        // Covers what the property list cannot show: that the context really shares with the
        // Direct3D 11 device it holds. GetDX11() makes a device if none is held, so call this only
        // where that does not disturb the test.
        ID3D11Device* device = nullptr;
        cl_context context = nullptr;
        // The values -9999 and -9998 mark a failure before the sharing call, to tell it from a
        // status that call returned.
        if (resources_->GetDX11(&device) != NEB_OK || resources_->GetOpenCL(&context) != NEB_OK) return -9999;
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = 64;
        desc.Height = 32;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        ID3D11Texture2D* texture = nullptr;
        device->CreateTexture2D(&desc, nullptr, &texture);
        // Gives back the reference GetDX11() handed out; the context keeps its own.
        device->Release();
        if (!texture) return -9998;
        cl_int status = CL_SUCCESS;
        cl_mem image = resources_->GetDX11InteropFunctions()->clCreateFromD3D11Texture2DKHR(
            context, CL_MEM_READ_WRITE, texture, 0, &status);
        // The image is made from the texture, so it goes first.
        if (image) clReleaseMemObject(image);
        texture->Release();
        return status;
    }

    // Holds one reference per entry, given back in the destructor.
    std::vector<ID3D11Device*> devices_;
};

// ---- the ways to a context ------------------------------------------------------------------------

TEST_F(ResourcesOpenCLTest, Direct3D11WayMakesASharingContextOnTheVendorPlatform) {
    // The host's device must be adopted before the first request, because that request builds the
    // context and picks the way.
    ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, nullptr, HostDX11()), NEB_OK);
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    ASSERT_NE(context, nullptr);
    // The runtime keeps the Direct3D 11 device aside: it shows in what can be shared.
    EXPECT_EQ(Properties(context), ExpectedProperties());
    EXPECT_EQ(ShareTextureOfTheDevice(), CL_SUCCESS);

    cl_device_id device = nullptr;
    ASSERT_EQ(resources_->GetOpenCLDevice(&device), NEB_OK);
    cl_platform_id platform = nullptr;
    clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr);
    // Checks that the sharing query picked a device of the vendor platform and not of another one
    // that may be installed.
    EXPECT_EQ(platform, FirstPlatform());
    EXPECT_TRUE(resources_->GetDX11InteropFunctions()->IsLoaded());
    EXPECT_TRUE(resources_->GetDX9InteropFunctions()->IsLoaded());
    const NEBOpenCLImageFunctions* image = resources_->GetImageFunctions();
    EXPECT_TRUE(image->enabled);
    EXPECT_NE(image->clConvertImageZRV, nullptr);
    EXPECT_NE(image->clCreateBufferFromImageZRV, nullptr);
}

TEST_F(ResourcesOpenCLTest, FallbackMakesTheDirect3D11DeviceBeforeTheContextNamesIt) {
    cl_context context = nullptr;
    // Nothing was adopted or preferred, so the context has to make its own Direct3D 11 device
    // first.
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    EXPECT_TRUE(resources_->IsDX11Initialized());
    const auto log = compat_d3d_device_creations();
    // One creation shows that the device made for the build is the one kept; a second would mean
    // that OpenCL and GetDX11() could end up with different devices.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].driver_type, static_cast<UINT>(D3D_DRIVER_TYPE_HARDWARE));
    EXPECT_EQ(Properties(context), ExpectedProperties());
    EXPECT_EQ(ShareTextureOfTheDevice(), CL_SUCCESS);
    cl_device_id device = nullptr;
    EXPECT_EQ(resources_->GetOpenCLDevice(&device), NEB_OK);
    cl_command_queue queue = nullptr;
    ASSERT_EQ(resources_->GetOpenCLCommandQueue(&queue), NEB_OK);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
}

TEST_F(ResourcesOpenCLTest, PreferredAdapterWithoutADeviceUsesThePreferredOpenCLDevice) {
    // A name alone, without an adopted device, selects this way.
    ASSERT_EQ(resources_->SetPreferredDevice(L"Compat Display Adapter", 0), NEB_OK);
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    // No Direct3D device is made on this way.
    EXPECT_FALSE(resources_->IsDX11Initialized());
    EXPECT_EQ(Properties(context), ExpectedProperties());
    cl_device_id device = nullptr;
    ASSERT_EQ(resources_->GetOpenCLDevice(&device), NEB_OK);
    cl_device_id first = nullptr;
    clGetDeviceIDs(FirstPlatform(), CL_DEVICE_TYPE_ALL, 1, &first, nullptr);
    // With the preferred index 0, the device has to be the first one the platform lists.
    EXPECT_EQ(device, first);
}

TEST_F(ResourcesOpenCLTest, Direct3D9WayMakesAContextWithoutADirect3D11Device) {
    IDirect3DDevice9* dx9 = HostDX9();
    ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, dx9, nullptr), NEB_OK);
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    EXPECT_EQ(Properties(context), ExpectedProperties());
    // Building on a Direct3D 9 device must not create a Direct3D 11 device on the side.
    EXPECT_FALSE(resources_->IsDX11Initialized());
    EXPECT_TRUE(resources_->GetDX9InteropFunctions()->IsLoaded());
    // The context has to let go of its references first; only then can the host's release bring
    // the count to 0.
    resources_ = nullptr;
    EXPECT_EQ(dx9->Release(), 0u);
}

TEST_F(ResourcesOpenCLTest, MissingSharingEntryPointTakesTheNextWay) {
    // The Direct3D 11 way has no device query; the platform it found makes a context of its GPUs.
    compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, false);
    ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, nullptr, HostDX11()), NEB_OK);
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    EXPECT_EQ(Properties(context), ExpectedProperties());
    cl_device_id device = nullptr;
    EXPECT_EQ(resources_->GetOpenCLDevice(&device), NEB_OK);
    // The context was built all the same, so a caller has to check the table before sharing; a
    // valid context does not promise interop.
    EXPECT_FALSE(resources_->GetDX11InteropFunctions()->IsLoaded());
}

TEST_F(ResourcesOpenCLTest, TablesAreLoadedOnlyWhenEveryEntryPointIsThere) {
    // One entry point is taken from each of the three tables, and each table reacts in its own
    // way.
    compat_opencl_enable_functions(COMPAT_OPENCL_PLANE_FROM_IMAGE, false);
    compat_opencl_enable_functions(COMPAT_OPENCL_DX9_MEDIA_SHARING, false);
    compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, false);
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    const NEBOpenCLDX11Functions* dx11 = resources_->GetDX11InteropFunctions();
    // A single missing entry point makes the table count as not loaded, although the three sharing
    // functions below were found and stay set.
    EXPECT_FALSE(dx11->IsLoaded());
    EXPECT_NE(dx11->clCreateFromD3D11Texture2DKHR, nullptr);
    EXPECT_NE(dx11->clEnqueueAcquireD3D11ObjectsKHR, nullptr);
    EXPECT_NE(dx11->clEnqueueReleaseD3D11ObjectsKHR, nullptr);
    EXPECT_EQ(dx11->clGetPlaneFromImageZRV, nullptr);
    EXPECT_FALSE(resources_->GetDX9InteropFunctions()->IsLoaded());
    const NEBOpenCLImageFunctions* image = resources_->GetImageFunctions();
    // The image table is different: it stays enabled with one function missing, so callers have to
    // check the pointer they want to use.
    EXPECT_TRUE(image->enabled);
    EXPECT_EQ(image->clConvertImageZRV, nullptr);
    EXPECT_NE(image->clCreateBufferFromImageZRV, nullptr);
}

TEST_F(ResourcesOpenCLTest, UnsupportedDeviceIsRefusedOnTheDirect3DWays) {
    // A device that answers no and a device that cannot be asked are refused alike.
    const compat_opencl_device_support answers[] = {COMPAT_OPENCL_DEVICE_UNSUPPORTED,
                                                    COMPAT_OPENCL_DEVICE_QUERY_FAILS};
    // Two ways and two answers give four cases.
    for (bool dx9Way : {false, true}) {
        for (compat_opencl_device_support answer : answers) {
            SCOPED_TRACE(testing::Message() << (dx9Way ? "Direct3D 9" : "Direct3D 11") << " answer " << answer);
            compat_opencl_set_device_support(answer);
            IDirect3DDevice9* dx9 = dx9Way ? HostDX9() : nullptr;
            // A fresh context per case, so that no state of an earlier refusal is carried over.
            NEBRefPtr<NEBResourcesImpl> resources(new NEBResourcesImpl());
            ASSERT_EQ(resources->InitRuntimes(nullptr, nullptr, dx9, dx9Way ? nullptr : HostDX11()), NEB_OK);
            cl_context context = nullptr;
            // A refusal ends the build with its own error. It does not move on to another way, as
            // a missing entry point does in MissingSharingEntryPointTakesTheNextWay.
            EXPECT_EQ(resources->GetOpenCL(&context), NEB_NOT_SUPPORTED_ON_PLATFORM);
            // Pins the numeric value as well, so that renumbering the error codes is noticed.
            EXPECT_EQ(static_cast<int>(NEB_NOT_SUPPORTED_ON_PLATFORM), 42);
            EXPECT_EQ(context, nullptr);
            cl_device_id device = nullptr;
            EXPECT_EQ(resources->GetOpenCLDevice(&device), NEB_OPENCL_FAILED);
            // Drops the context's reference so that the count below is the host's alone. The
            // Direct3D 11 devices are left to the fixture's destructor.
            resources = nullptr;
            if (dx9) {
                EXPECT_EQ(dx9->Release(), 0u);
            }
        }
    }
}

TEST_F(ResourcesOpenCLTest, NoVendorPlatform) {
    // Platform indexes start at 0, so the count itself matches no platform: with 2 platforms,
    // index 2 is one past the end.
    compat_opencl_set_vendor_platform(PlatformCount());
    cl_platform_id platform = nullptr;
    EXPECT_EQ(NEBResourcesImpl::FindVendorPlatform(&platform), NEB_NOT_FOUND);
    EXPECT_EQ(platform, nullptr);
    {
        SCOPED_TRACE("with a Direct3D device");
        NEBRefPtr<NEBResourcesImpl> resources(new NEBResourcesImpl());
        ASSERT_EQ(resources->InitRuntimes(nullptr, nullptr, nullptr, HostDX11()), NEB_OK);
        cl_context context = nullptr;
        // With a host device the search's own error reaches the caller, while the fallback below
        // reports the general NEB_OPENCL_FAILED for the same cause.
        EXPECT_EQ(resources->GetOpenCL(&context), NEB_NOT_FOUND);
        EXPECT_TRUE(Traced(L"Platform not found"));
        EXPECT_FALSE(Traced(L"GetOpenCL() - OpenCL Failed"));
    }
    // The second block expects a text to be missing that the first one traced, so the traces have
    // to start empty.
    trace_.traces.clear();
    {
        SCOPED_TRACE("without one");
        cl_context context = nullptr;
        EXPECT_EQ(resources_->GetOpenCL(&context), NEB_OPENCL_FAILED);
        EXPECT_EQ(context, nullptr);
        EXPECT_TRUE(Traced(L"GetOpenCL() - OpenCL Failed"));
        EXPECT_FALSE(Traced(L"Platform not found"));
        cl_command_queue queue = nullptr;
        // Asking for the queue builds the context first, so the failure of the build comes back
        // here with a trace line of its own.
        EXPECT_EQ(resources_->GetOpenCLCommandQueue(&queue), NEB_OPENCL_FAILED);
        EXPECT_TRUE(Traced(L"GetOpenCLCommandQueue()- GetOpenCL Failed"));
    }
}

TEST_F(ResourcesOpenCLTest, FallbackWithoutTheDeviceQueryMakesNoContext) {
    // The same switch as in MissingSharingEntryPointTakesTheNextWay, but no host device was
    // adopted here, and the build then ends without a context.
    compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, false);
    cl_context context = nullptr;
    EXPECT_EQ(resources_->GetOpenCL(&context), NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(L"GetOpenCL() - OpenCL Failed"));
}

TEST_F(ResourcesOpenCLTest, FindVendorPlatformFindsTheConfiguredPlatform) {
    cl_platform_id platform = nullptr;
    ASSERT_EQ(NEBResourcesImpl::FindVendorPlatform(&platform), NEB_OK);
    EXPECT_EQ(platform, FirstPlatform());
    EXPECT_EQ(NEBResourcesImpl::FindVendorPlatform(nullptr), NEB_INVALID_PARAM);
}

// ---- device, queue and profiling ----------------------------------------------------------------

TEST_F(ResourcesOpenCLTest, DeviceIsKnownOnlyAfterTheBuild) {
    cl_device_id device = nullptr;
    // GetOpenCLDevice() does not start a build, unlike GetOpenCL() and GetOpenCLCommandQueue();
    // before one it can only fail.
    EXPECT_EQ(resources_->GetOpenCLDevice(&device), NEB_OPENCL_FAILED);
    EXPECT_EQ(static_cast<int>(NEB_OPENCL_FAILED), 7);
    EXPECT_TRUE(Traced(L"GetOpenCLDevice() - OpenCL Failed"));
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    cl_device_id first = nullptr;
    cl_device_id again = nullptr;
    ASSERT_EQ(resources_->GetOpenCLDevice(&first), NEB_OK);
    ASSERT_EQ(resources_->GetOpenCLDevice(&again), NEB_OK);
    EXPECT_EQ(first, again);
    cl_context same = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&same), NEB_OK);
    // Later requests return the held context and build nothing new.
    EXPECT_EQ(same, context);
}

TEST_F(ResourcesOpenCLTest, ProfilingQueueAndItsRelease) {
    auto queueProperties = [this] {
        cl_command_queue queue = nullptr;
        cl_command_queue_properties properties = 0;
        // A failure returns all bits set, which fails the first check for a clear profiling bit.
        // The later check for a set bit would pass, so the queue is asked for again with an
        // assertion after it.
        if (resources_->GetOpenCLCommandQueue(&queue) != NEB_OK) return cl_command_queue_properties{~0ull};
        clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof(properties), &properties, nullptr);
        return properties;
    };
    resources_->EnableProfiling(false);  // on a new context: nothing to release
    // This call also builds the context and queue, which gives the switch below something to
    // release.
    EXPECT_EQ(queueProperties() & CL_QUEUE_PROFILING_ENABLE, 0u);

    // Profiling is fixed when a queue is created, so changing it means dropping the OpenCL objects
    // and letting the next request build them again.
    resources_->EnableProfiling(true);
    cl_device_id device = nullptr;
    EXPECT_EQ(resources_->GetOpenCLDevice(&device), NEB_OPENCL_FAILED);  // released
    EXPECT_NE(queueProperties() & CL_QUEUE_PROFILING_ENABLE, 0u);
    cl_command_queue queue = nullptr;
    ASSERT_EQ(resources_->GetOpenCLCommandQueue(&queue), NEB_OK);

    resources_->EnableProfiling(true);  // unchanged: the objects stay
    EXPECT_EQ(resources_->GetOpenCLDevice(&device), NEB_OK);
    cl_command_queue same = nullptr;
    ASSERT_EQ(resources_->GetOpenCLCommandQueue(&same), NEB_OK);
    // The same handle shows that a call without a change did not rebuild the queue.
    EXPECT_EQ(same, queue);
    EXPECT_EQ(clFinish(same), CL_SUCCESS);
}

TEST_F(ResourcesOpenCLTest, TwoThreadsAskingFirstGetOneBuild) {
    std::atomic<int> ready{0};
    cl_command_queue queues[2] = {};
    cl_context contexts[2] = {};
    auto ask = [&](int i) {
        // Each thread reports in and then spins until both are there, so that the two first
        // requests really compete.
        ++ready;
        while (ready.load() < 2) {
        }
        // Each thread writes only its own slot, so the arrays need no lock; the main thread reads
        // them after both joins.
        EXPECT_EQ(resources_->GetOpenCLCommandQueue(&queues[i]), NEB_OK);
        EXPECT_EQ(resources_->GetOpenCL(&contexts[i]), NEB_OK);
    };
    std::thread first(ask, 0);
    std::thread second(ask, 1);
    first.join();
    second.join();
    EXPECT_NE(queues[0], nullptr);
    EXPECT_EQ(queues[0], queues[1]);
    EXPECT_EQ(contexts[0], contexts[1]);
    // One build: one resource log and one Direct3D 11 device.
    int names = 0;
    // Each build logs one device name, so counting the lines that start with that label counts the
    // builds. The rfind from position 0 tests for a prefix, and a match adds 1.
    for (const std::wstring& line : Messages(L"ResourceInformation")) names += line.rfind(L"CL_DEVICE_NAME:", 0) == 0;
    EXPECT_EQ(names, 1);
    EXPECT_EQ(compat_d3d_device_creations().size(), 1u);
}

// ---- adopted handles ------------------------------------------------------------------------------

TEST_F(ResourcesOpenCLTest, HandingBackTheHeldContextAndQueueKeepsThemAlive) {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    ASSERT_EQ(resources_->GetOpenCLCommandQueue(&queue), NEB_OK);
    // Taken before the handles are passed back in, so the test does not depend on how many
    // references the runtime itself holds.
    cl_uint contextCount = 0, queueCount = 0;
    clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(contextCount), &contextCount, nullptr);
    clGetCommandQueueInfo(queue, CL_QUEUE_REFERENCE_COUNT, sizeof(queueCount), &queueCount, nullptr);

    // These are the very handles the context holds. Releasing the old ones before retaining the
    // new ones could destroy them in the middle of the call.
    ASSERT_EQ(resources_->InitRuntimes(context, queue, nullptr, nullptr), NEB_OK);
    cl_uint count = 0;
    ASSERT_EQ(clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
    // An equal count means that no reference was lost and none was added.
    EXPECT_EQ(count, contextCount);
    ASSERT_EQ(clGetCommandQueueInfo(queue, CL_QUEUE_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
    EXPECT_EQ(count, queueCount);
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_uint pattern = 7;
    // Real work shows that the objects are alive, not only their counts: the 4-byte pattern is
    // written 16 times into 64 bytes.
    EXPECT_EQ(clEnqueueFillBuffer(queue, buffer, &pattern, sizeof(pattern), 0, 64, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(clFinish(queue), CL_SUCCESS);
    clReleaseMemObject(buffer);
    cl_context same = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&same), NEB_OK);
    EXPECT_EQ(same, context);
}

TEST_F(ResourcesOpenCLTest, AdoptedContextAndQueueAreHeldWithTheirOwnReference) {
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetDeviceIDs(FirstPlatform(), CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_int status = CL_SUCCESS;
    // Made by the host with no properties, and it stays the host's to release at the end.
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
    ASSERT_EQ(resources_->InitRuntimes(context, queue, nullptr, nullptr), NEB_OK);
    // After this the queue lives on only through the reference taken at adoption, so a missing
    // retain would show in the clFinish below.
    ASSERT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
    cl_context held = nullptr;
    cl_command_queue heldQueue = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&held), NEB_OK);
    ASSERT_EQ(resources_->GetOpenCLCommandQueue(&heldQueue), NEB_OK);
    EXPECT_EQ(held, context);
    EXPECT_EQ(heldQueue, queue);
    EXPECT_EQ(clFinish(heldQueue), CL_SUCCESS);
    // Adopted without a device, and without building anything.
    cl_device_id none = nullptr;
    // Adoption does not work out the device from the context, so a host that hands in its own
    // context cannot get a device from here.
    EXPECT_EQ(resources_->GetOpenCLDevice(&none), NEB_OPENCL_FAILED);
    EXPECT_TRUE(Messages(L"ResourceInformation").empty());
    // Null handles change nothing.
    ASSERT_EQ(resources_->InitRuntimes(nullptr, nullptr, nullptr, nullptr), NEB_OK);
    ASSERT_EQ(resources_->GetOpenCL(&held), NEB_OK);
    EXPECT_EQ(held, context);
    resources_->Terminate();
    cl_uint count = 0;
    clGetContextInfo(context, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    // Terminate gives back the adopted references; what remains is the host's own.
    EXPECT_EQ(count, 1u);
    clReleaseContext(context);
}

// ---- images -----------------------------------------------------------------------------------------

TEST_F(ResourcesOpenCLTest, CreateCLImageCopiesTheHostDataAndReportsFailures) {
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    ASSERT_EQ(resources_->GetOpenCLCommandQueue(&queue), NEB_OK);
    const cl_image_format format{CL_R, CL_UNSIGNED_INT8};
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    // One byte per pixel, so 4 by 2 pixels match the 8 bytes of host data.
    desc.image_width = 4;
    desc.image_height = 2;
    uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    cl_mem image = nullptr;
    // Host data alone: the helper adds the copy flag.
    ASSERT_EQ(NEBResourcesImpl::CreateCLImage(resources_->GetImageFunctions(), context, nullptr, queue,
                                              CL_MEM_READ_WRITE, &format, &desc, nullptr, pixels, &image),
              NEB_OK);
    std::fill(pixels, pixels + 8, 0);  // copied, not used in place
    uint8_t read[8] = {};
    // A two-dimensional image still needs a depth of 1 in the region.
    const size_t origin[3] = {0, 0, 0}, region[3] = {4, 2, 1};
    // The blocking read makes sure that the data is in place before it is compared.
    ASSERT_EQ(clEnqueueReadImage(queue, image, CL_TRUE, origin, region, 0, 0, read, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(read, read + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    clReleaseMemObject(image);

    // A width of 0 is an invalid image description and makes clCreateImage fail.
    desc.image_width = 0;
    // A value that is not null, so that the check below proves the failure cleared it.
    image = reinterpret_cast<cl_mem>(1);
    EXPECT_EQ(NEBResourcesImpl::CreateCLImage(nullptr, context, nullptr, nullptr, CL_MEM_READ_WRITE, &format, &desc,
                                              nullptr, nullptr, &image),
              NEB_OPENCL_FAILED);
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(Traced(L"\tCreateCLImage() failed on clCreateImage: err=" + std::to_wstring(CL_INVALID_IMAGE_DESCRIPTOR)));
    // A null out pointer is reported as a bad parameter, although the description is still the
    // invalid one.
    EXPECT_EQ(NEBResourcesImpl::CreateCLImage(nullptr, context, nullptr, nullptr, CL_MEM_READ_WRITE, &format, &desc,
                                              nullptr, nullptr, nullptr),
              NEB_INVALID_PARAM);
}

TEST_F(ResourcesOpenCLTest, NullOutPointersAreRefused) {
    // Each getter also traces its own name, which tells the three refusals apart.
    EXPECT_EQ(resources_->GetOpenCL(nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"GetOpenCL() - Invalid Param"));
    EXPECT_EQ(resources_->GetOpenCLDevice(nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"GetOpenCLDevice() - Invalid Param"));
    EXPECT_EQ(resources_->GetOpenCLCommandQueue(nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"GetOpenCLCommandQueue() - Invalid Param"));
    EXPECT_EQ(resources_->GetPreferredDevice(nullptr), NEB_INVALID_PARAM);
}

TEST_F(ResourcesOpenCLTest, EndingTheOpenCLUseSavesTheProgramCache) {
    OpenCLProgramCache* cache = resources_->GetOpenCLProgramCache();
    // The cache is one instance shared by the whole process, so what a test leaves in it is still
    // there for the next one.
    ASSERT_EQ(cache, OpenCLProgramCacheImpl::Instance());
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    ASSERT_EQ(resources_->GetOpenCLDevice(&device), NEB_OK);
    const NEBByteVector program = {'k', 'e', 'r', 'n'};
    // The entry is found by program, device and build options; the last argument is the options
    // text.
    NEBRefPtr<OpenCLCacheRef> entry(cache->GetCacheRef(program, device, ""));
    ASSERT_EQ(entry->Put(NEBByteVector{1, 2, 3}), NEB_OK);
    // Gives up the entry before the cache is saved.
    entry = nullptr;
    // A profiling change releases the objects without saving.
    resources_->EnableProfiling(true);
    EXPECT_TRUE(cache->IsModified());
    // The profiling change released the device, and Terminate saves only when there is one, so the
    // context has to be built again first.
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    ASSERT_EQ(resources_->Terminate(), NEB_OK);
    EXPECT_FALSE(cache->IsModified());
    // Without a device there is nothing to save for.
    NEBRefPtr<OpenCLCacheRef> other(cache->GetCacheRef(program, device, "-D X"));
    ASSERT_EQ(other->Put(NEBByteVector{4}), NEB_OK);
    ASSERT_EQ(resources_->Terminate(), NEB_OK);
    EXPECT_TRUE(cache->IsModified());
    cache->Save();  // while the temporary folder is there
}

TEST_F(ResourcesOpenCLTest, TerminateReleasesEverythingAndTheNextRequestBuildsAgain) {
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    ASSERT_EQ(resources_->Terminate(), NEB_OK);
    // Terminate drops the Direct3D device along with the OpenCL objects, although only the OpenCL
    // context was asked for.
    EXPECT_FALSE(resources_->IsDX11Initialized());
    cl_device_id device = nullptr;
    EXPECT_EQ(resources_->GetOpenCLDevice(&device), NEB_OPENCL_FAILED);
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    EXPECT_EQ(resources_->GetOpenCLDevice(&device), NEB_OK);
    // One Direct3D 11 device per build: the second build cannot reuse the released one.
    EXPECT_EQ(compat_d3d_device_creations().size(), 2u);
}

}  // namespace
