// The output-sample pool over the Direct3D 11, Direct3D 9 and memory paths, with the samples'
// return through the tracked-sample release.
#include "mfbuffercache.h"

#include <atlcoremodule.h>
#include <evr.h>

#include <memory>
#include <vector>

#include "devicemanagerholder.h"
#include "frame_helpers.h"
#include "mfplatformapi.h"
#include "velotx_test_devices.h"

using ATL::CComPtr;
using velotest::TextureOf;

namespace {

// Checks a pool of output samples: what surface or memory buffer a new sample wraps, when a
// returned sample is reused and when it is dropped. The fixture ties one pool to a
// DeviceManagerHolder; a test puts a device manager into that holder, or none for the memory path,
// then calls SetFormat and GetSample. A sample that went through TrackSample comes back by a
// callback after its last outside reference is released, so the tests call
// compat_mf_wait_for_callbacks before they look. Reuse and dropping are read from the sample's
// address and the count of live textures.
struct Pool : ::testing::Test {
    // On the heap, so that a test can destroy the holder while a sample is still out, before the
    // fixture itself ends.
    std::unique_ptr<DeviceManagerHolder> holder = std::make_unique<DeviceManagerHolder>();
    CComPtr<IMFBufferCache> pool;

    void SetUp() override {
        // The entry-point table has to be bound before the pool makes its first sample.
        ASSERT_TRUE(MFPlatformApi::Instance()->Load());
        MFBufferCache* created = nullptr;
        ASSERT_EQ(S_OK, MFBufferCache::Create(&created));
        // Create hands out a bare pointer without a reference to give back; this query takes the
        // first one, and releasing the smart pointer later ends the pool.
        ASSERT_EQ(S_OK, created->QueryInterface(__uuidof(IMFBufferCache), reinterpret_cast<void**>(&pool)));
        pool->SetDeviceManagerHolder(holder.get());
    }
    // The order matters. A test's own samples are released when its body ends, so their returns
    // may still be running here: the pool is detached from the holder and released, the callbacks
    // finish, and only then do the holder and the bound entry points go away.
    void TearDown() override {
        // The pool is null when SetUp failed early or when the test released it itself.
        if (pool) pool->SetDeviceManagerHolder(nullptr);
        pool.Release();
        compat_mf_wait_for_callbacks();
        holder.reset();
        MFPlatformApi::Instance()->Unload();
    }

    // A sample handed out and registered for its return.
    CComPtr<IMFSample> Tracked() {
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value;
        // after a failure the caller may get a null sample.
        CComPtr<IMFSample> sample;
        EXPECT_EQ(S_OK, pool->GetSample(&sample));
        if (sample) {
            EXPECT_EQ(S_OK, pool->TrackSample(sample));
        }
        return sample;
    }
};

// The surface is not an interface of the media buffer itself, so it is asked for as a service of
// the sample's first buffer. A failed step is reported and gives null, which the caller has to
// check.
CComPtr<IDirect3DSurface9> SurfaceOf(IMFSample* sample) {
    CComPtr<IMFMediaBuffer> buffer;
    CComPtr<IDirect3DSurface9> surface;
    EXPECT_EQ(S_OK, sample->GetBufferByIndex(0, &buffer));
    EXPECT_EQ(S_OK, MFGetService(buffer, MR_BUFFER_SERVICE, __uuidof(IDirect3DSurface9),
                                 reinterpret_cast<void**>(&surface)));
    return surface;
}

// The pool stamps its samples with the width, height and subtype they were made for; this reads
// the three back and compares them.
void ExpectPrivateAttributes(IMFSample* sample, UINT32 width, UINT32 height, REFGUID subtype) {
    UINT32 value = 0;
    GUID guid{};
    EXPECT_EQ(S_OK, sample->GetUINT32(VT_SAMPLE_ATTRIBUTE_WIDTH, &value));
    EXPECT_EQ(width, value);
    EXPECT_EQ(S_OK, sample->GetUINT32(VT_SAMPLE_ATTRIBUTE_HEIGHT, &value));
    EXPECT_EQ(height, value);
    EXPECT_EQ(S_OK, sample->GetGUID(VT_SAMPLE_ATTRIBUTE_SUBTYPE, &guid));
    EXPECT_TRUE(guid == subtype);
}

TEST(PoolCreate, ANullOutPointerIsRefusedAndTheFacesAnswer) {
    EXPECT_EQ(E_POINTER, MFBufferCache::Create(nullptr));
    MFBufferCache* created = nullptr;
    ASSERT_EQ(S_OK, MFBufferCache::Create(&created));
    CComPtr<IMFAsyncCallback> callback;
    ASSERT_EQ(S_OK, created->QueryInterface(__uuidof(IMFAsyncCallback), reinterpret_cast<void**>(&callback)));
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(S_OK, callback->QueryInterface(__uuidof(IUnknown), reinterpret_cast<void**>(&unknown)));
    // Starts as a non-null pointer, so the check below proves that a refused query clears the out
    // parameter.
    void* other = &unknown;
    EXPECT_EQ(E_NOINTERFACE, callback->QueryInterface(__uuidof(IMFSample), &other));
    EXPECT_EQ(nullptr, other);
    // The limit on idle samples that the ninth-sample test relies on.
    EXPECT_EQ(8u, created->GetMaxSamples());
}

TEST_F(Pool, Direct3D11TexturesOfEachOutputFormat) {
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(device);
    holder->SetDXGIDeviceManager(manager);
    struct Case {
        const char* name;
        GUID subtype;
        DXGI_FORMAT format;
        // The exact bind flags: 0x28 is shader resource (0x8) with render target (0x20), 0x88 is
        // shader resource with unordered access (0x80). Of these rows only RGB32 is a render
        // target.
        UINT bind;
    };
    const Case cases[] = {
        {"RGB32", MFVideoFormat_RGB32, DXGI_FORMAT_B8G8R8A8_UNORM, 0x28},
        {"NV12", MFVideoFormat_NV12, DXGI_FORMAT_NV12, 0x88},
        {"YUY2", MFVideoFormat_YUY2, DXGI_FORMAT_YUY2, 0x88},
        {"RGB24", MFVideoFormat_RGB24, DXGI_FORMAT_B8G8R8X8_UNORM, 0x88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One pool serves all rows, so each SetFormat must replace the format of the row before.
        // The samples are not tracked here and do not come back to the pool.
        pool->SetFormat(1280, 720, c.subtype);
        CComPtr<IMFSample> sample;
        ASSERT_EQ(S_OK, pool->GetSample(&sample));
        D3D11_TEXTURE2D_DESC desc{};
        // Held in a variable and checked first, since the description can be read only from a
        // texture that exists.
        CComPtr<ID3D11Texture2D> texture = TextureOf(sample);
        ASSERT_TRUE(texture);
        texture->GetDesc(&desc);
        EXPECT_EQ(1280u, desc.Width);
        EXPECT_EQ(720u, desc.Height);
        EXPECT_EQ(c.format, desc.Format);
        EXPECT_EQ(c.bind, desc.BindFlags);
        EXPECT_EQ(UINT(D3D11_RESOURCE_MISC_SHARED), desc.MiscFlags);
        EXPECT_EQ(1u, desc.MipLevels);
        EXPECT_EQ(1u, desc.ArraySize);
        EXPECT_EQ(0u, desc.CPUAccessFlags);
        EXPECT_EQ(D3D11_USAGE_DEFAULT, desc.Usage);
        EXPECT_EQ(1u, desc.SampleDesc.Count);
        ExpectPrivateAttributes(sample, 1280, 720, c.subtype);
        CComPtr<IMFMediaBuffer> buffer;
        DWORD current = 0;
        ASSERT_EQ(S_OK, sample->GetBufferByIndex(0, &buffer));
        EXPECT_EQ(S_OK, buffer->GetCurrentLength(&current));
        EXPECT_NE(0u, current);  // set to the maximum length
    }
}

TEST_F(Pool, Direct3D9SurfacesCarryTheirSharedHandle) {
    CComPtr<IDirect3DDeviceManager9> manager = NewD3D9Manager(NewD3D9Device());
    holder->SetD3D9DeviceManager(manager);
    struct Case {
        const char* name;
        GUID subtype;
        D3DFORMAT format;
    };
    // The YUV subtypes map to their FOURCC codes. RGB32 becomes the format with an alpha channel,
    // while RGB24 stays a true 24-bit format, unlike the 32-bit one it gets on the Direct3D 11
    // path.
    const Case cases[] = {
        {"NV12", MFVideoFormat_NV12, D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2'))},
        {"RGB32", MFVideoFormat_RGB32, D3DFMT_A8R8G8B8},
        {"YUY2", MFVideoFormat_YUY2, D3DFORMAT(MAKEFOURCC('Y', 'U', 'Y', '2'))},
        {"RGB24", MFVideoFormat_RGB24, D3DFMT_R8G8B8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool->SetFormat(640, 360, c.subtype);
        CComPtr<IMFSample> sample;
        ASSERT_EQ(S_OK, pool->GetSample(&sample));
        CComPtr<IDirect3DSurface9> surface = SurfaceOf(sample);
        ASSERT_TRUE(surface);
        D3DSURFACE_DESC desc{};
        ASSERT_EQ(S_OK, surface->GetDesc(&desc));
        EXPECT_EQ(640u, desc.Width);
        EXPECT_EQ(360u, desc.Height);
        EXPECT_EQ(c.format, desc.Format);
        EXPECT_EQ(D3DPOOL_DEFAULT, desc.Pool);
        compat_d3d_pixels pixels{};
        ASSERT_EQ(S_OK, compat_d3d9_surface_pixels(surface, &pixels));
        ASSERT_NE(nullptr, pixels.shared_handle);
        DWORD stored = 0;
        // In and out: the room in the variable before the call, the number of bytes stored after
        // it.
        DWORD size = sizeof(stored);
        ASSERT_EQ(S_OK, surface->GetPrivateData(VT_SURFACE_SHARED_HANDLE, &stored, &size));
        EXPECT_EQ(4u, size);
        // The private data holds four bytes, so on a 64-bit build the handle is compared by its
        // low 32 bits.
        EXPECT_EQ(DWORD(reinterpret_cast<uintptr_t>(pixels.shared_handle)), stored);
        ExpectPrivateAttributes(sample, 640, 360, c.subtype);
    }
}

TEST_F(Pool, AReleasedSampleIsHandedOutAgainWithoutANewTexture) {
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(NewD3D11Device());
    holder->SetDXGIDeviceManager(manager);
    pool->SetFormat(320, 240, MFVideoFormat_NV12);
    CComPtr<IMFSample> sample = Tracked();
    // Kept for its address only and not dereferenced after the release.
    IMFSample* const first = sample;
    // Counted while the sample is out, so its texture is included. An equal count at the end means
    // that no texture was added and none was freed.
    const UINT textures = compat_d3d_live_textures();
    sample.Release();
    // Without this wait GetSample could run before the sample is back in the list, and would then
    // make a new one.
    compat_mf_wait_for_callbacks();
    CComPtr<IMFSample> again;
    ASSERT_EQ(S_OK, pool->GetSample(&again));
    EXPECT_EQ(first, again.p);
    EXPECT_EQ(textures, compat_d3d_live_textures());
}

TEST_F(Pool, ANinthIdleSampleIsDropped) {
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(NewD3D11Device());
    holder->SetDXGIDeviceManager(manager);
    pool->SetFormat(64, 64, MFVideoFormat_RGB32);
    const UINT before = compat_d3d_live_textures();
    std::vector<CComPtr<IMFSample>> samples;
    // All nine are out at the same time, so none can be reused and nine textures are made.
    for (int i = 0; i < 9; ++i) samples.push_back(Tracked());
    EXPECT_EQ(before + 9, compat_d3d_live_textures());
    samples.clear();
    compat_mf_wait_for_callbacks();
    // The list takes eight of the returned samples; the ninth finds it full and its texture is
    // freed.
    EXPECT_EQ(before + 8, compat_d3d_live_textures());
    // Flush empties the idle list, which brings the count back to where it began.
    pool->Flush();
    EXPECT_EQ(before, compat_d3d_live_textures());
}

TEST_F(Pool, ASizeChangeEmptiesTheListAndDropsAnOldSizeSampleOnItsReturn) {
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(NewD3D11Device());
    holder->SetDXGIDeviceManager(manager);
    pool->SetFormat(64, 64, MFVideoFormat_NV12);
    const UINT before = compat_d3d_live_textures();
    // Two samples of the old size: one is back in the list when the size changes, the other is
    // still outside.
    CComPtr<IMFSample> idle = Tracked();
    CComPtr<IMFSample> held = Tracked();
    idle.Release();
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(before + 2, compat_d3d_live_textures());
    // GUID_NULL changes the size and keeps the subtype, which is why the fresh sample below is
    // still NV12.
    pool->SetFormat(128, 64, GUID_NULL);
    EXPECT_EQ(before + 1, compat_d3d_live_textures());  // the idle one is gone
    held.Release();
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(before, compat_d3d_live_textures());  // the old size is not kept
    CComPtr<IMFSample> fresh;
    ASSERT_EQ(S_OK, pool->GetSample(&fresh));
    D3D11_TEXTURE2D_DESC desc{};
    TextureOf(fresh)->GetDesc(&desc);
    EXPECT_EQ(128u, desc.Width);
    EXPECT_EQ(DXGI_FORMAT_NV12, desc.Format);
}

TEST_F(Pool, ASampleOfAnotherDeviceIsDropped) {
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(NewD3D11Device());
    holder->SetDXGIDeviceManager(manager);
    pool->SetFormat(64, 64, MFVideoFormat_RGB32);
    const UINT before = compat_d3d_live_textures();
    CComPtr<IMFSample> sample = Tracked();
    CComPtr<ID3D11Device> other = NewD3D11Device();
    CComPtr<IMFDXGIDeviceManager> second = NewDXGIManager(other);
    // The sample outside still belongs to the first device when the holder moves to the second.
    holder->SetDXGIDeviceManager(second);
    // On its return the sample's device no longer matches the holder's, so it is freed although
    // size and subtype still fit.
    sample.Release();
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(before, compat_d3d_live_textures());
    CComPtr<IMFSample> fresh;
    ASSERT_EQ(S_OK, pool->GetSample(&fresh));
    CComPtr<ID3D11Device> owner;
    TextureOf(fresh)->GetDevice(&owner);
    // The new texture comes from the second device, compared by object address.
    EXPECT_EQ(other.p, owner.p);
}

TEST_F(Pool, RefusalsOfTrackAndGet) {
    // A plain sample does not offer the tracking that the return depends on, so it is refused in
    // the same way as null.
    CComPtr<IMFSample> plain;
    ASSERT_EQ(S_OK, MFCreateSample(&plain));
    EXPECT_EQ(E_INVALIDARG, pool->TrackSample(plain));
    EXPECT_EQ(E_INVALIDARG, pool->TrackSample(nullptr));
    EXPECT_EQ(E_POINTER, pool->GetSample(nullptr));

    // With a device in place, the failure below can come only from the format that was not set.
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(NewD3D11Device());
    holder->SetDXGIDeviceManager(manager);
    CComPtr<IMFSample> sample;
    EXPECT_EQ(E_FAIL, pool->GetSample(&sample));  // no format yet
    EXPECT_EQ(nullptr, sample.p);
}

TEST_F(Pool, WithoutADeviceAMemorySampleOfTheImageSize) {
    struct Case {
        const char* name;
        UINT32 width;
        UINT32 height;
        GUID subtype;
        HRESULT result;
    };
    // The size comes from MFCalculateImageSize: 33x17 in RGB32 gives 33 * 4 * 17 = 2244 bytes, and
    // 1280x720 in NV12 gives 1280 * 720 * 3 / 2 = 1382400. A zero size fails, and so does H264, a
    // compressed subtype whose frames have no fixed size.
    const Case cases[] = {
        {"NV12 1280x720", 1280, 720, MFVideoFormat_NV12, S_OK},
        {"RGB32 33x17", 33, 17, MFVideoFormat_RGB32, S_OK},
        {"no size yet", 0, 0, MFVideoFormat_NV12, E_FAIL},
        {"a subtype without an image size", 64, 64, MFVideoFormat_H264, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each row, so that no format from an earlier row can hide a failure.
        MFBufferCache* created = nullptr;
        ASSERT_EQ(S_OK, MFBufferCache::Create(&created));
        CComPtr<IMFBufferCache> fresh;
        ASSERT_EQ(S_OK, created->QueryInterface(__uuidof(IMFBufferCache), reinterpret_cast<void**>(&fresh)));
        fresh->SetDeviceManagerHolder(holder.get());
        fresh->SetFormat(c.width, c.height, c.subtype);
        CComPtr<IMFSample> sample;
        ASSERT_EQ(c.result, fresh->GetSample(&sample));
        if (FAILED(c.result)) {
            EXPECT_EQ(nullptr, sample.p);
            // A refused row has no buffer to look at; its pool is released as the loop moves on.
            continue;
        }
        UINT32 size = 0;
        ASSERT_EQ(S_OK, MFCalculateImageSize(c.subtype, c.width, c.height, &size));
        CComPtr<IMFMediaBuffer> buffer;
        DWORD maxLength = 0;
        ASSERT_EQ(S_OK, sample->GetBufferByIndex(0, &buffer));
        EXPECT_EQ(S_OK, buffer->GetMaxLength(&maxLength));
        EXPECT_EQ(size, maxLength);
        ExpectPrivateAttributes(sample, c.width, c.height, c.subtype);
        fresh->SetDeviceManagerHolder(nullptr);
    }
    EXPECT_FALSE(holder->HasDX11Manager());  // asking made no device
}

TEST_F(Pool, AMemorySampleComesBackAndIsReused) {
    // No device manager is set, so the reuse is shown by the sample's address and not by the
    // texture count.
    pool->SetFormat(64, 64, MFVideoFormat_NV12);
    CComPtr<IMFSample> sample = Tracked();
    IMFSample* const first = sample;
    sample.Release();
    compat_mf_wait_for_callbacks();
    CComPtr<IMFSample> again;
    ASSERT_EQ(S_OK, pool->GetSample(&again));
    EXPECT_EQ(first, again.p);
}

TEST_F(Pool, ASampleReturnedAfterTheHolderWasDetachedIsDropped) {
    CComPtr<IMFDXGIDeviceManager> manager = NewDXGIManager(NewD3D11Device());
    holder->SetDXGIDeviceManager(manager);
    pool->SetFormat(64, 64, MFVideoFormat_RGB32);
    const UINT before = compat_d3d_live_textures();
    CComPtr<IMFSample> sample = Tracked();
    // The transform goes away: it detaches its holder, which then dies with it.
    pool->SetDeviceManagerHolder(nullptr);
    // From here on the pool must not touch the holder, even when the sample returns.
    holder.reset();
    CComPtr<IMFSample> none;
    // The format is still set; it is the detached holder that makes GetSample fail.
    EXPECT_EQ(E_FAIL, pool->GetSample(&none));
    pool.Release();  // only the sample keeps the pool now
    // The last reference from outside: the sample returns to a pool without a holder and is freed
    // there, texture included.
    sample.Release();
    compat_mf_wait_for_callbacks();
    EXPECT_EQ(before, compat_d3d_live_textures());
}

// The library's module, as each deliverable has one.
class CountingModule : public ATL::CAtlModule {
public:
    // A pure virtual of CAtlModule, overridden only so that the class can be instantiated.
    HRESULT AddCommonRGSReplacements(ATL::IRegistrarBase*) override { return E_NOTIMPL; }
};

// A host that holds output samples after the transform is gone runs the pool's code when it lets
// them go (the sample's return): until then the library must not be unloaded.
TEST(PoolModule, ThePoolAndTheSamplesItTracksKeepTheLibraryLoaded) {
    // Its constructor enters the object as the process's ATL module, so it must exist before the
    // pool is created for the pool to be counted on it.
    CountingModule module;
    ASSERT_EQ(ATL::_pAtlModule, &module) << "no other module in this program";
    ASSERT_TRUE(MFPlatformApi::Instance()->Load());
    DeviceManagerHolder holder;
    MFBufferCache* created = nullptr;
    ASSERT_EQ(S_OK, MFBufferCache::Create(&created));
    CComPtr<IMFBufferCache> pool;
    ASSERT_EQ(S_OK, created->QueryInterface(__uuidof(IMFBufferCache), reinterpret_cast<void**>(&pool)));
    // The one lock belongs to the pool object; the samples add none of their own.
    EXPECT_EQ(1, module.GetLockCount());
    pool->SetDeviceManagerHolder(&holder);
    pool->SetFormat(64, 64, MFVideoFormat_NV12);
    CComPtr<IMFSample> sample;
    ASSERT_EQ(S_OK, pool->GetSample(&sample));
    ASSERT_EQ(S_OK, pool->TrackSample(sample));
    // The transform goes away.
    pool->SetDeviceManagerHolder(nullptr);
    pool.Release();
    // The test has given up its reference, yet the tracked sample still keeps the pool alive and
    // with it the lock.
    EXPECT_EQ(1, module.GetLockCount()) << "the host still holds a sample";
    sample.Release();
    compat_mf_wait_for_callbacks();
    // The lock goes only after the return callback has let go of the pool, hence the wait before
    // this check.
    EXPECT_EQ(0, module.GetLockCount());
    MFPlatformApi::Instance()->Unload();
}

}  // namespace
