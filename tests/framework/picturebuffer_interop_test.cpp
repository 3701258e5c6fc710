// Direct3D pictures and OpenCL images on the real resources context: sharing without copying
// when the sharing tables are loaded, copying when they are not, the round trips back, the
// references each step holds, and the Direct3D copies and locks.
#include <gtest/gtest.h>

#include "compat_d3d.h"
#include "compat_opencl.h"
#include "framework/buffercacheimpl.h"
#include "framework/picturebufferimpl.h"
#include "framework/resourceslock.h"
#include "framework/resourcesimpl.h"
#include "picture_pattern.h"
#include "resources_test_fixture.h"

using namespace neb;
using namespace picturetest;

namespace {

// Scope name the Traced() checks below pass next to the message text, so a trace counts only if it
// came from the picture code.
const wchar_t kScope[] = L"NEBPictureBufferImpl";

// Release returns the count left after it, so the pair reads the count and leaves it unchanged:
// with two references, AddRef makes three and Release returns 2. The object must still be alive,
// so a test that checks after a release keeps a reference of its own.
ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// The format and the four sizes in the order AllocPictureBuffer takes them. The tests give a pitch
// of 0 where they ask for none of their own; a vpitch above the height makes the memory taller
// than the picture.
struct Geometry {
    NEB_PICTURE_FORMAT format;
    int32_t width, height, hpitch, vpitch;
};

// The helpers work on whatever context resources_ holds at that moment. Most tests put a new
// context there first, so the switches that decide which OpenCL functions it finds must be set
// before its first Queue().
class InteropTest : public restest::ResourcesTest {
protected:
    // Sharing on or off: the context opens OpenCL through Direct3D 11 sharing, so "off" is a
    // context whose sharing tables count as not loaded.
    void SetSharing(bool on) {
        // Opening OpenCL loads both tables, so it has to come first; the flags written afterwards
        // then override the result of that load.
        Queue();
        resources_->GetDX11InteropFunctions()->loaded = on;
        resources_->GetDX9InteropFunctions()->loaded = on;
    }
    // These switches belong to the OpenCL layer and not to resources_, so a new context does not
    // reset them. Putting them back here also covers a test that stopped at a failed ASSERT, which
    // would otherwise change the tests after it.
    void TearDown() override {
        compat_opencl_enable_functions(COMPAT_OPENCL_D3D11_SHARING, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_DX9_MEDIA_SHARING, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, true);
        compat_opencl_enable_functions(COMPAT_OPENCL_PLANE_FROM_IMAGE, true);
        compat_opencl_refuse_dx9_surfaces(false);
    }
    // Opens OpenCL (which loads the tables) and hands out the context's queue.
    cl_command_queue Queue() {
        // EXPECT is used in the helpers that return a value because the ASSERT macros need a void
        // function. If the call fails, the test is marked as failed but goes on with whatever the
        // pointer holds.
        cl_command_queue queue = nullptr;
        EXPECT_EQ(resources_->GetOpenCLCommandQueue(&queue), NEB_OK);
        return queue;
    }
    // The picture comes from the context's cache, so memory of an earlier reusable picture can be
    // handed out again. A test that must not meet it calls ReleaseCache() first.
    NEBRefPtr<NEBPictureBuffer> Picture(NEB_MEMORY_TYPE type, const Geometry& g) {
        NEBRefPtr<NEBPictureBuffer> picture;
        EXPECT_EQ(resources_->GetBufferCache()->AllocPictureBuffer(type, g.format, g.width, g.height, g.hpitch, g.vpitch,
                                                                   &picture),
                  NEB_OK);
        return picture;
    }
    // A Direct3D picture holding the pattern, written through host memory.
    NEBRefPtr<NEBPictureBuffer> Filled(NEB_MEMORY_TYPE type, const Geometry& g, std::vector<int32_t>* bytes) {
        // The row widths are taken from the host picture, since that is where the pattern was
        // written; the Direct3D picture only receives the copy. The host picture is let go on
        // return, so callers compare against the widths and the computed pattern, not against a
        // kept source.
        NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, g);
        Fill(host);
        *bytes = RowBytesOf(host);
        NEBRefPtr<NEBPictureBuffer> picture = Picture(type, g);
        EXPECT_EQ(Impl(host)->Copy(Buffer(picture)), NEB_OK);
        return picture;
    }
    // Asks for the memory in the type the picture already has, so nothing is converted. The result
    // is a borrowed pointer that lasts only while something else holds the object, and T must
    // match the picture's current type because the cast from void* checks nothing.
    template <class T>
    T* Native(NEBPictureBuffer* picture) {
        void* memory = nullptr;
        EXPECT_EQ(Buffer(picture)->GetMemory(Buffer(picture)->GetMemoryType(), &memory), NEB_OK);
        T* object = static_cast<T*>(memory);
        object->Release();  // the picture keeps its own
        return object;
    }
    // Drops the pictures the cache keeps for reuse, and with them their textures, surfaces and
    // images. Pictures still held by a test are not in question here, so tests let go of theirs
    // first when they count what is left.
    void ReleaseCache() { resources_->GetBufferCache()->Clear(); }
};

}  // namespace

// Each mode gets its own context, and each geometry goes from Direct3D 11 to OpenCL and back
// twice. The second trip shows that the first way back left the picture fit to be converted again.
TEST_F(InteropTest, Direct3D11RoundTripsArePixelExactWithSharingOnAndOff) {
    const Geometry geometries[] = {
        {NEBPF_NV12, 64, 16, 0, 0},
        {NEBPF_NV12, 1918, 4, 0, 0},
        {NEBPF_NV12, 40, 10, 0, 16},  // texture taller than its picture
        {NEBPF_BGRA, 33, 7, 0, 0},
    };
    // Shared with the picture's images as views, shared as the runtime hands the planes out
    // (no clConvertImageZRV), and copied.
    enum Mode { kViews, kPlanes, kCopies };
    for (Mode mode : {kViews, kPlanes, kCopies}) {
        const bool sharing = mode != kCopies;
        // Set before the new context opens OpenCL, because the function is looked up while the
        // tables load; switching it later would leave the mode untested.
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, mode != kPlanes);
        resources_ = new NEBResourcesImpl();
        SetSharing(sharing);
        const cl_command_queue queue = Queue();
        // Stops here if the flag did not take, since the checks below would otherwise run against
        // the wrong path.
        ASSERT_EQ(resources_->GetDX11InteropFunctions()->IsLoaded(), sharing);
        // The runtime may still hold objects released in the mode before (or by an earlier test)
        // for its finished commands; the memory is counted once they are gone.
        ASSERT_EQ(compat_opencl_wait_released_mem_objects(kReleaseWaitMs), 0u);
        // Taken once the context is open, so objects made by opening it are part of the baseline
        // and a difference at the end comes from the pictures.
        const size_t objects = compat_opencl_held_mem_objects(), blocks = compat_opencl_live_host_blocks();
        for (const Geometry& g : geometries) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " format " << g.format << " width " << g.width);
            std::vector<int32_t> bytes;
            NEBRefPtr<NEBPictureBuffer> picture = Filled(NEBMT_SURFACEDX11, g, &bytes);
            ID3D11Texture2D* texture = Native<ID3D11Texture2D>(picture);
            const ULONG start = References(texture);
            for (int trip = 0; trip < 2; ++trip) {
                // A value that is neither null nor a real pointer, so that an output left alone
                // can be told from one set to null.
                void* out = reinterpret_cast<void*>(0x1);
                ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_IMAGEOPENCL, &out), NEB_OK);
                ASSERT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_IMAGEOPENCL);
                ExpectImagePattern(queue, picture, bytes);
                void* plane = nullptr;
                ASSERT_EQ(picture->GetPlaneMemory(0, &plane), NEB_OK);
                ID3D11Resource* resource = nullptr;
                // Asks the plane's image which Direct3D 11 resource it was made from. A shared
                // plane, view or not, names the texture; a copied image has none and gives an
                // error, which is how the two paths are told apart.
                const cl_int shared = clGetMemObjectInfo(static_cast<cl_mem>(plane), CL_MEM_D3D11_RESOURCE_KHR,
                                                         sizeof(resource), &resource, nullptr);
                if (sharing) {
                    // The sharing path writes nothing out and the image is the texture's memory.
                    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
                    EXPECT_EQ(shared, CL_SUCCESS);
                    EXPECT_EQ(resource, static_cast<ID3D11Resource*>(texture));
                } else {
                    EXPECT_EQ(shared, CL_INVALID_VALUE);
                }
                ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_SURFACEDX11, &out), NEB_OK);
                ASSERT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_SURFACEDX11);
                // By copying, the way back may end in another texture, and GetMemory hands it out
                // with a reference. The local pointer follows it and gives that reference back;
                // when sharing, the texture stays the one from the start.
                if (!sharing) {
                    texture = static_cast<ID3D11Texture2D*>(out);
                    texture->Release();
                }
            }
            if (sharing) {
                // The texture is the native pointer and the source, each with a reference.
                EXPECT_EQ(Native<ID3D11Texture2D>(picture), texture);
                // Example: if start is 1 for the picture alone, the trips leave 2, one for the
                // native pointer and one for the source.
                EXPECT_EQ(References(texture), start + 1);
                // The test's own reference keeps the texture alive so its count can still be read
                // after Free(). Continuing the example, 2 becomes 3, Free() drops both of the
                // picture's references and leaves 1, and the last Release gives that back.
                texture->AddRef();
                const ULONG held = References(texture);
                ASSERT_EQ(Buffer(picture)->Free(), NEB_OK);
                EXPECT_EQ(References(texture), held - 2);
                texture->Release();
                // Free() left the picture without memory, so the host comparison below is only for
                // the copying mode.
                continue;
            }
            void* host = nullptr;
            ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_HOST, &host), NEB_OK);
            ExpectPattern(picture, bytes);
        }
        // Every image, view and shared image made on the way is released with the cached pictures,
        // and gone with its memory once the runtime has let go of those its finished commands held.
        ReleaseCache();
        // The order matters: pictures go first, then the queue is drained, then the wait lets the
        // runtime drop what finished commands held. The host blocks can match the baseline only
        // after that wait.
        clFinish(queue);
        EXPECT_EQ(compat_opencl_held_mem_objects(), objects);
        EXPECT_EQ(compat_opencl_wait_released_mem_objects(kReleaseWaitMs), 0u);
        EXPECT_EQ(compat_opencl_live_host_blocks(), blocks);
        // Ends this context before the next pass changes the switches and builds its own.
        resources_ = nullptr;
    }
}

TEST_F(InteropTest, SharedTextureIsSeenWithoutACopy) {
    resources_ = new NEBResourcesImpl();
    Queue();
    std::vector<int32_t> bytes;
    // The pattern's very first byte is 0 * 101 + 0 * 31 + 0 * 7 + 5 = 5, so a 0x5A read back later
    // can only come from the write made below.
    NEBRefPtr<NEBPictureBuffer> picture = Filled(NEBMT_SURFACEDX11, {NEBPF_BGRA, 16, 4, 0, 0}, &bytes);
    ID3D11Texture2D* texture = Native<ID3D11Texture2D>(picture);
    void* out = nullptr;
    ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_IMAGEOPENCL, &out), NEB_OK);
    compat_d3d_pixels pixels{};
    ASSERT_EQ(compat_d3d11_texture_pixels(texture, &pixels), S_OK);
    // Written straight into the texture's memory after the image was made. A copied image would
    // still show the old byte.
    pixels.data[0] = 0x5A;
    void* image = nullptr;
    ASSERT_EQ(picture->GetPlaneMemory(0, &image), NEB_OK);
    uint8_t first[4] = {};
    const size_t origin[3] = {0, 0, 0}, region[3] = {1, 1, 1};
    ASSERT_EQ(clEnqueueReadImage(Queue(), static_cast<cl_mem>(image), CL_TRUE, origin, region, 0, 0, first, 0, nullptr,
                                 nullptr),
              CL_SUCCESS);
    EXPECT_EQ(first[0], 0x5A);
}

TEST_F(InteropTest, ArraySlicesAreHonoured) {
    resources_ = new NEBResourcesImpl();
    Queue();
    ID3D11Device* device = nullptr;
    ASSERT_EQ(resources_->GetDX11(&device), NEB_OK);
    // Makes a 16 x 4 BGRA texture with the given number of slices and returns it with one
    // reference, which the caller must release. It uses the device through a captured reference,
    // so it must not be called once the device is released below.
    const auto make = [&](UINT slices) {
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = 16;
        desc.Height = 4;
        desc.MipLevels = 1;
        desc.ArraySize = slices;
        desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        return texture;
    };
    ID3D11Texture2D* four = make(4);
    ID3D11Texture2D* other = make(4);
    ID3D11Texture2D* two = make(2);
    device->Release();
    compat_d3d_pixels pixels{};
    ASSERT_EQ(compat_d3d11_texture_pixels(four, &pixels), S_OK);
    // Marks the first byte of each slice, slice_pitch bytes apart, with 10, 11, 12 and 13, so one
    // byte tells which slice was read.
    for (UINT s = 0; s < 4; ++s) pixels.data[s * pixels.slice_pitch] = static_cast<BYTE>(10 + s);

    // This picture lends its conversion methods and its format and size; the textures are passed
    // in directly and are not attached to it. Its host memory serves later as the target of the
    // read.
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, {NEBPF_BGRA, 16, 4, 0, 0});
    EXPECT_EQ(Impl(picture)->FromDX11ToDX11(four, other), NEB_OK);
    ASSERT_EQ(compat_d3d11_texture_pixels(other, &pixels), S_OK);
    for (UINT s = 0; s < 4; ++s) EXPECT_EQ(pixels.data[s * pixels.slice_pitch], 10 + s);
    // Four slices do not fit two, so the copy is refused instead of carrying the slices both have.
    EXPECT_EQ(Impl(picture)->FromDX11ToDX11(four, two), NEB_FAIL);
    EXPECT_TRUE(Traced(L"FromDX11ToDX11() - Different number of slices in source and destination", kScope));

    // A slice stored on the texture is the one read.
    const uint32_t slice = 3;
    // With slice 3 stored, the host read and the shared image must both give 10 + 3 = 13; slice 0
    // would give 10.
    four->SetPrivateData(NEB_DX11_ARRAY_SLICE_GUID, sizeof(slice), &slice);
    void* host = nullptr;
    ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_HOST, &host), NEB_OK);
    ASSERT_EQ(Impl(picture)->FromDX11ToSystem(four, host), NEB_OK);
    EXPECT_EQ(static_cast<uint8_t*>(host)[0], 13);
    // And the slice that sharing takes.
    cl_mem image = nullptr;
    ASSERT_EQ(Impl(picture)->InteropFromDX11ToOpenCLImage(four, &image), NEB_OK);
    uint8_t first[4] = {};
    const size_t origin[3] = {0, 0, 0}, region[3] = {1, 1, 1};
    ASSERT_EQ(clEnqueueReadImage(Queue(), image, CL_TRUE, origin, region, 0, 0, first, 0, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(first[0], 13);
    // The image from InteropFromDX11ToOpenCLImage has to go back through its matching release
    // before the textures are let go, or it could still hold one.
    EXPECT_EQ(Impl(picture)->ReleaseInteropFromDX11ToOpenCLImage(image), NEB_OK);
    // A count of 0 on the test's own Release shows that no copy, image or picture kept a
    // reference, even though the picture is still alive here.
    for (ID3D11Texture2D* t : {four, other, two}) EXPECT_EQ(t->Release(), 0u);
}

TEST_F(InteropTest, LastReleaseOfASharedPictureHandsTheTextureToTheCache) {
    resources_ = new NEBResourcesImpl();
    Queue();
    for (bool reusable : {true, false}) {
        SCOPED_TRACE(reusable);
        // Empties the cache so that a picture of the pass before cannot be the one handed out
        // below.
        ReleaseCache();
        NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_SURFACEDX11, {NEBPF_NV12, 32, 8, 0, 0});
        Buffer(picture)->SetReusable(reusable);
        ID3D11Texture2D* texture = Native<ID3D11Texture2D>(picture);
        // Besides allowing the final count, this keeps the texture's address in use. Without it a
        // new texture could land on the same address and the comparison below would match by
        // chance.
        texture->AddRef();
        void* out = nullptr;
        ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_IMAGEOPENCL, &out), NEB_OK);
        // The last release happens while the picture is in its OpenCL form, so the texture has to
        // be taken out of sharing before the cache can offer it as a Direct3D 11 picture.
        picture = nullptr;
        // Reusable: the cache holds a Direct3D 11 picture over the texture; otherwise nothing.
        NEBRefPtr<NEBPictureBuffer> again = Picture(NEBMT_SURFACEDX11, {NEBPF_NV12, 32, 8, 0, 0});
        EXPECT_EQ(Native<ID3D11Texture2D>(again) == texture, reusable);
        again = nullptr;
        ReleaseCache();
        // The cache has been emptied, so only the test's reference may be left, whether or not the
        // texture was reused.
        EXPECT_EQ(texture->Release(), 0u);
    }
}

TEST_F(InteropTest, FailedSharingStepsRollBack) {
    // clGetPlaneFromImageZRV missing leaves the Direct3D 11 table unloaded: copies then.
    for (bool planeOff : {false, true}) {
        SCOPED_TRACE(planeOff);
        // The context looks the function up when it opens OpenCL, so this comes before it is
        // built.
        compat_opencl_enable_functions(COMPAT_OPENCL_PLANE_FROM_IMAGE, !planeOff);
        resources_ = new NEBResourcesImpl();
        const cl_command_queue queue = Queue();
        std::vector<int32_t> bytes;
        NEBRefPtr<NEBPictureBuffer> picture = Filled(NEBMT_SURFACEDX11, {NEBPF_NV12, 32, 8, 0, 0}, &bytes);
        void* out = nullptr;
        // Conversion must succeed in both passes; only the way there differs, and the pattern
        // check below is the same for both.
        ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_IMAGEOPENCL, &out), NEB_OK);
        ExpectImagePattern(queue, picture, bytes);
        picture = nullptr;
        ReleaseCache();
        resources_ = nullptr;
    }
    compat_opencl_enable_functions(COMPAT_OPENCL_PLANE_FROM_IMAGE, true);

    // A picture whose format does not match its texture: plane extraction fails part-way.
    resources_ = new NEBResourcesImpl();
    Queue();
    NEBRefPtr<NEBPictureBuffer> bgra = Picture(NEBMT_SURFACEDX11, {NEBPF_BGRA, 32, 8, 0, 0});
    ID3D11Texture2D* texture = Native<ID3D11Texture2D>(bgra);
    // An unknown memory type gives a picture with a format and size but no memory, so that a
    // texture of another format can be attached to it.
    NEBRefPtr<NEBPictureBuffer> nv12 = Picture(NEBMT_UNKNOWN, {NEBPF_NV12, 32, 8, 0, 0});
    NEBRefPtr<NEBBuffer> wrong(nv12);
    ASSERT_EQ(wrong->Attach(NEBMT_SURFACEDX11, 32 * 8, texture), NEB_OK);
    // Read after Attach, so the attached picture's own reference is included. The same count after
    // the failed conversion means that whatever the sharing steps took was given back.
    const ULONG held = References(texture);
    void* out = nullptr;
    EXPECT_NE(wrong->GetMemory(NEBMT_IMAGEOPENCL, &out), NEB_OK);
    // Still the Direct3D 11 picture it was, holding the texture once.
    EXPECT_EQ(wrong->GetMemoryType(), NEBMT_SURFACEDX11);
    EXPECT_EQ(References(texture), held);
    ASSERT_EQ(wrong->Free(), NEB_OK);
    EXPECT_EQ(References(texture), held - 1);
}

TEST_F(InteropTest, TextureAndStagingFailuresGiveFailAndLeaveThePictureWhole) {
    resources_ = new NEBResourcesImpl();
    Queue();
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_SURFACEDX11, {NEBPF_NV12, 32, 8, 0, 0});
    NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, {NEBPF_NV12, 32, 8, 0, 0});
    // Both pictures exist before this point, because allocating the Direct3D 11 one needs a
    // texture itself. From here until the failures are cleared, both copy directions lack the
    // texture they need in between.
    compat_d3d_fail(COMPAT_D3D11_CREATE_TEXTURE_2D, E_OUTOFMEMORY, 0, COMPAT_D3D_ALWAYS);
    EXPECT_EQ(Impl(host)->Copy(Buffer(picture)), NEB_FAIL);
    EXPECT_EQ(Impl(picture)->Copy(Buffer(host)), NEB_FAIL);
    compat_d3d_clear_failures();
    // Uses the same two pictures again without setting them up anew, which shows that the failed
    // copies left them usable.
    EXPECT_EQ(Impl(picture)->Copy(Buffer(host)), NEB_OK);
    EXPECT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_SURFACEDX11);
}

TEST_F(InteropTest, StagingTextureAttachedToAPictureMapsDirectly) {
    resources_ = new NEBResourcesImpl();
    Queue();
    ID3D11Device* device = nullptr;
    ASSERT_EQ(resources_->GetDX11(&device), NEB_OK);
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = 16;
    desc.Height = 4;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    // A staging texture can be mapped by the processor but not bound to the pipeline, so no bind
    // flags are set. Read and write access are both asked for because the test copies in both
    // directions.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    ID3D11Texture2D* staging = nullptr;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
    device->Release();
    std::vector<int32_t> bytes;
    NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, {NEBPF_BGRA, 16, 4, 0, 0});
    Fill(host);
    bytes = RowBytesOf(host);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(host)->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    // No texture can be made now: only a direct map works.
    compat_d3d_fail(COMPAT_D3D11_CREATE_TEXTURE_2D, E_OUTOFMEMORY, 0, COMPAT_D3D_ALWAYS);
    EXPECT_EQ(Impl(host)->FromSystemToDX11(memory, staging), NEB_OK);
    std::vector<uint8_t> back(Buffer(host)->GetSize(), 0);
    EXPECT_EQ(Impl(host)->FromDX11ToSystem(staging, back.data()), NEB_OK);
    compat_d3d_clear_failures();
    // Compares the whole buffer, padding included. Should the geometry ever leave padding in a
    // row, the zeros in back would differ from the 0xEE that Fill() puts there.
    EXPECT_EQ(std::memcmp(back.data(), memory, back.size()), 0);
    EXPECT_EQ(staging->Release(), 0u);
}

TEST_F(InteropTest, ScopedLocksTakeAndGiveBack) {
    {
        NEBResourcesDX11Lock lock(resources_);
        EXPECT_EQ(lock.Held(), resources_.operator->());
        // Assigning null gives the lock back before the block ends, so Held() must then be null.
        // The Direct3D 9 lock below is left to its destructor instead.
        lock = nullptr;
        EXPECT_EQ(lock.Held(), nullptr);
    }
    NEBResourcesDX9Lock lock(resources_);
    EXPECT_EQ(lock.Held(), resources_.operator->());
}

// ---- Direct3D 9 ---------------------------------------------------------------------------------------

TEST_F(InteropTest, Direct3D9RoundTripsArePixelExactSharedViewedCopiedAndRefused) {
    // Despite its name, kCopies still shares the surface: it only takes away the image conversion
    // function, so the planes are copied from the shared image. kNoTable and kRefused are the
    // modes that go without sharing, the first because the table counts as not loaded, the second
    // because OpenCL turns the surface down.
    enum Mode { kViews, kCopies, kNoTable, kRefused };
    const Geometry geometries[] = {{NEBPF_NV12, 64, 16, 0, 0}, {NEBPF_NV12, 1918, 4, 0, 0}, {NEBPF_BGRA, 33, 7, 0, 0}};
    for (Mode mode : {kViews, kCopies, kNoTable, kRefused}) {
        compat_opencl_enable_functions(COMPAT_OPENCL_CONVERT_IMAGE, mode != kCopies);
        compat_opencl_refuse_dx9_surfaces(mode == kRefused);
        resources_ = new NEBResourcesImpl();
        SetSharing(mode != kNoTable);
        const cl_command_queue queue = Queue();
        ASSERT_EQ(compat_opencl_wait_released_mem_objects(kReleaseWaitMs), 0u);  // as in the Direct3D 11 trips
        const size_t objects = compat_opencl_held_mem_objects(), blocks = compat_opencl_live_host_blocks();
        for (const Geometry& g : geometries) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " format " << g.format << " width " << g.width);
            std::vector<int32_t> bytes;
            NEBRefPtr<NEBPictureBuffer> picture = Filled(NEBMT_SURFACEDX9, g, &bytes);
            IDirect3DSurface9* surface = Native<IDirect3DSurface9>(picture);
            // Keeps the surface alive past the picture for the last count. It is part of start:
            // one for the picture and one for the test make 2, and a shared round trip then ends
            // at 3.
            surface->AddRef();
            const ULONG start = References(surface);
            for (int trip = 0; trip < 2; ++trip) {
                // Starts as null because a shared conversion leaves it alone; the test after the
                // way back relies on that to know whether there is a reference to give up.
                void* out = nullptr;
                ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_IMAGEOPENCL, &out), NEB_OK);
                ASSERT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_IMAGEOPENCL);
                ExpectImagePattern(queue, picture, bytes);
                ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_SURFACEDX9, &out), NEB_OK);
                ASSERT_EQ(Buffer(picture)->GetMemoryType(), NEBMT_SURFACEDX9);
                // Only the copying conversion hands out a reference.
                if (out) static_cast<IDirect3DSurface9*>(out)->Release();
            }
            const bool shared = mode == kViews || mode == kCopies;
            // Shared: the same surface, held as native pointer and source, each with a reference.
            if (shared) {
                EXPECT_EQ(Native<IDirect3DSurface9>(picture), surface);
                EXPECT_EQ(References(surface), start + 1);
            }
            void* host = nullptr;
            ASSERT_EQ(Buffer(picture)->GetMemory(NEBMT_HOST, &host), NEB_OK);
            ExpectPattern(picture, bytes);
            // The picture first, then the cache it may have gone to; only then can the test's
            // reference be the last one, in the shared modes and the others alike.
            picture = nullptr;
            ReleaseCache();
            EXPECT_EQ(surface->Release(), 0u);
        }
        ReleaseCache();
        clFinish(queue);
        EXPECT_EQ(compat_opencl_held_mem_objects(), objects);
        EXPECT_EQ(compat_opencl_wait_released_mem_objects(kReleaseWaitMs), 0u);
        EXPECT_EQ(compat_opencl_live_host_blocks(), blocks);
        resources_ = nullptr;
    }
}

TEST_F(InteropTest, BusySurfaceFailsAfterTheRetries) {
    Queue();
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_SURFACEDX9, {NEBPF_BGRA, 8, 8, 0, 0});
    NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, {NEBPF_BGRA, 8, 8, 0, 0});
    IDirect3DSurface9* surface = Native<IDirect3DSurface9>(picture);
    D3DLOCKED_RECT locked{};
    // The test holds the lock itself, and a surface cannot be locked a second time meanwhile, so
    // the lock attempts inside the conversions run out.
    ASSERT_EQ(surface->LockRect(&locked, nullptr, 0), S_OK);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(host)->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    EXPECT_EQ(Impl(picture)->FromDX9ToSystem(surface, memory), NEB_FAIL);
    EXPECT_EQ(Impl(picture)->FromSystemToDX9(memory, surface), NEB_FAIL);
    // A host pointer is passed in place of an image, so this call depends on the surface being
    // locked before the image is used. The error code also differs from the NEB_FAIL of the two
    // host copies.
    EXPECT_EQ(Impl(picture)->FromImageOpenCLToDX9(memory, surface, 0), NEB_DIRECTX_FAILED);
    EXPECT_TRUE(Traced(L"FromImageOpenCLToDX9() - Surface Lock Failed", kScope));
    surface->UnlockRect();
    // The same call as before now succeeds, so the held lock was the only cause of the failure.
    EXPECT_EQ(Impl(picture)->FromDX9ToSystem(surface, memory), NEB_OK);
}

TEST_F(InteropTest, Direct3D9AndDirect3D11CopyThroughTheSharedHandleOrThroughHost) {
    Queue();
    // Nothing fails (the shared texture is opened on the Direct3D 9 device), StretchRect fails,
    // or the texture does not open: the host path carries the pixels then.
    const struct {
        const char* name;
        bool fails;
        // Ignored when fails is false; the first case names a call only to fill the field.
        compat_d3d_call call;
    } cases[] = {{"none", false, COMPAT_D3D9_STRETCH_RECT},
                 {"StretchRect", true, COMPAT_D3D9_STRETCH_RECT},
                 {"CreateTexture", true, COMPAT_D3D9_CREATE_TEXTURE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> bytes;
        NEBRefPtr<NEBPictureBuffer> dx9 = Filled(NEBMT_SURFACEDX9, {NEBPF_BGRA, 16, 4, 0, 0}, &bytes);
        NEBRefPtr<NEBPictureBuffer> dx11 = Picture(NEBMT_SURFACEDX11, {NEBPF_BGRA, 16, 4, 0, 0});
        // Set after the two source pictures are made and kept on for both directions. The picture
        // called back is allocated meanwhile, so making a plain surface must not depend on the
        // failing call.
        if (c.fails) compat_d3d_fail(c.call, E_FAIL, 0, COMPAT_D3D_ALWAYS);
        ASSERT_EQ(Impl(dx9)->Copy(Buffer(dx11)), NEB_OK);
        NEBRefPtr<NEBPictureBuffer> back = Picture(NEBMT_SURFACEDX9, {NEBPF_BGRA, 16, 4, 0, 0});
        ASSERT_EQ(Impl(dx11)->Copy(Buffer(back)), NEB_OK);
        compat_d3d_clear_failures();
        void* host = nullptr;
        ASSERT_EQ(Buffer(back)->GetMemory(NEBMT_HOST, &host), NEB_OK);
        ExpectPattern(back, bytes);
    }
}

TEST_F(InteropTest, CopiesIntoATextureKeepItsBytesOutsideThePictureAndReuseTheirStagingTexture) {
    resources_ = new NEBResourcesImpl();
    // With sharing off, the images and the texture are separate memory, and the copies between
    // them must go through a staging texture.
    SetSharing(false);
    const cl_command_queue queue = Queue();
    // The texture is 8 rows tall, the images 4.
    const Geometry g{NEBPF_BGRA, 16, 4, 0, 0}, tall{NEBPF_BGRA, 16, 4, 0, 8};
    std::vector<int32_t> bytes;
    NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, g);
    Fill(host);
    bytes = RowBytesOf(host);
    NEBRefPtr<NEBPictureBuffer> images = Picture(NEBMT_IMAGEOPENCL, g);
    ASSERT_EQ(Impl(host)->Copy(Buffer(images)), NEB_OK);
    NEBRefPtr<NEBPictureBuffer> dx11 = Picture(NEBMT_SURFACEDX11, tall);
    compat_d3d_pixels pixels{};
    ASSERT_EQ(compat_d3d11_texture_pixels(Native<ID3D11Texture2D>(dx11), &pixels), S_OK);
    // Fills all 8 rows of the texture. The 4-row images may write rows 0 to 3 only, so row 6,
    // checked after the copies, must still hold 0x77. The pointer into the texture stays usable
    // because dx11 keeps the texture.
    std::memset(pixels.data, 0x77, size_t(pixels.planes[0].row_pitch) * pixels.height);

    ASSERT_EQ(Impl(images)->Copy(Buffer(dx11)), NEB_OK);
    EXPECT_EQ(pixels.data[size_t(pixels.planes[0].row_pitch) * 6], 0x77);
    // The staging texture of the first copy serves the next ones: none can be made now.
    compat_d3d_fail(COMPAT_D3D11_CREATE_TEXTURE_2D, E_OUTOFMEMORY, 0, COMPAT_D3D_ALWAYS);
    ASSERT_EQ(Impl(images)->Copy(Buffer(dx11)), NEB_OK);
    NEBRefPtr<NEBPictureBuffer> back = Picture(NEBMT_IMAGEOPENCL, g);
    // Copying images to images needs no Direct3D 11 texture, so it passes while none can be made.
    ASSERT_EQ(Impl(images)->Copy(Buffer(back)), NEB_OK);
    compat_d3d_clear_failures();
    ASSERT_EQ(Impl(dx11)->Copy(Buffer(back)), NEB_OK);
    ExpectImagePattern(queue, back, bytes);
    EXPECT_EQ(pixels.data[size_t(pixels.planes[0].row_pitch) * 6], 0x77);
}

TEST_F(InteropTest, HostAndDirect3D9CopiesStayInsideBothRowsOrRefuseTheFormat) {
    Queue();
    // RGB: three bytes a pixel on both sides; the surface's row padding keeps its bytes.
    const Geometry rgb{NEBPF_RGB, 5, 3, 0, 0};
    std::vector<int32_t> bytes;
    NEBRefPtr<NEBPictureBuffer> surface = Picture(NEBMT_SURFACEDX9, rgb);
    compat_d3d_pixels pixels{};
    ASSERT_EQ(compat_d3d9_surface_pixels(Native<IDirect3DSurface9>(surface), &pixels), S_OK);
    // A row of 5 pixels with 3 bytes each takes bytes 0 to 14. The pitch must be larger so that
    // byte 15, the first padding byte, exists to be checked in each row.
    ASSERT_GT(pixels.planes[0].row_pitch, 15u);
    std::memset(pixels.data, 0x77, size_t(pixels.planes[0].row_pitch) * pixels.height);
    NEBRefPtr<NEBPictureBuffer> host = Picture(NEBMT_HOST, rgb);
    Fill(host);
    bytes = RowBytesOf(host);
    ASSERT_EQ(Impl(host)->Copy(Buffer(surface)), NEB_OK);
    for (UINT row = 0; row < pixels.height; ++row) {
        EXPECT_EQ(pixels.data[row * pixels.planes[0].row_pitch + 15], 0x77) << row;
    }
    NEBRefPtr<NEBPictureBuffer> back = Picture(NEBMT_HOST, rgb);
    ASSERT_EQ(Impl(surface)->Copy(Buffer(back)), NEB_OK);
    ExpectPattern(back, bytes);

    // A three-plane picture has no layout on a surface: refused, nothing copied.
    const Geometry planar{NEBPF_YUV420P, 8, 4, 0, 0};
    // Allocating such a surface works; it is the copy that refuses the format, in both directions.
    NEBRefPtr<NEBPictureBuffer> i420 = Picture(NEBMT_SURFACEDX9, planar);
    NEBRefPtr<NEBPictureBuffer> source = Picture(NEBMT_HOST, planar);
    void* memory = nullptr;
    ASSERT_EQ(Buffer(source)->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    IDirect3DSurface9* target = Native<IDirect3DSurface9>(i420);
    EXPECT_EQ(Impl(source)->FromSystemToDX9(memory, target), NEB_NOT_SUPPORTED_ON_PLATFORM);
    EXPECT_TRUE(Traced(L"Host and Direct3D copy - the picture format is not carried", kScope));
    EXPECT_EQ(Impl(source)->FromDX9ToSystem(target, memory), NEB_NOT_SUPPORTED_ON_PLATFORM);
    // The null check comes before the format check: this format is refused too, yet the answer is
    // NEB_INVALID_PARAM.
    EXPECT_EQ(Impl(source)->FromSystemToDX9(nullptr, target), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(L"FromSystemToDX9() - Invalid Param", kScope));
}
