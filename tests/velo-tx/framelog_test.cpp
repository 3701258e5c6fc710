// The frame log: digests of the visible rows wherever a sample keeps them, the dump range and its
// description file, and frames that must fail without a digest.
#include "framelog.h"

#include <compat_crypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "frame_helpers.h"
#include "mfplatformapi.h"
#include "test_support.h"
#include "velotx_test_devices.h"

using namespace velotest;

namespace {

const D3DFORMAT kD3DFormatNV12 = static_cast<D3DFORMAT>(MAKEFOURCC('N', 'V', '1', '2'));

// The bytes of one row of a plane: the visible pattern, or junk that must never be hashed.
using RowSource = std::function<BYTE(int plane, int y, int x)>;

// MD5 of rows, computed by the test through the CryptoAPI stand-in, as upper-case hex.
class Md5 {
public:
    Md5() {
        EXPECT_TRUE(CryptAcquireContextW(&m_provider, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        EXPECT_TRUE(CryptCreateHash(m_provider, CALG_MD5, 0, 0, &m_hash));
    }
    ~Md5() {
        CryptDestroyHash(m_hash);
        CryptReleaseContext(m_provider, 0);
    }
    // `rows` rows of `width` bytes of a plane, from its row `top` on.
    void Add(const RowSource& source, int plane, int top, int rows, int width) {
        std::vector<BYTE> row(width);
        for (int y = top; y < top + rows; ++y) {
            for (int x = 0; x < width; ++x) row[x] = source(plane, y, x);
            EXPECT_TRUE(CryptHashData(m_hash, row.data(), DWORD(width), 0));
        }
    }
    std::string Hex() {
        BYTE value[16];
        DWORD size = sizeof(value);
        EXPECT_TRUE(CryptGetHashParam(m_hash, HP_HASHVAL, value, &size, 0));
        static const char digits[] = "0123456789ABCDEF";
        std::string text;
        for (BYTE b : value) text += {digits[b >> 4], digits[b & 15]};
        return text;
    }

private:
    HCRYPTPROV m_provider = 0;
    HCRYPTHASH m_hash = 0;
};

BYTE Junk(int plane, int y, int x, int seed) { return static_cast<BYTE>((plane + 3) * (y + 7) * (x + 11) + seed * 97); }

// Writes an NV12 frame into memory with rows `pitch` apart and the chroma plane at `chroma`:
// the visible width x height from the pattern, everything else of the surface junk.
void FillSurface(BYTE* luma, BYTE* chroma, LONG pitch, int width, int height, int surfaceHeight, int seed,
                 int junk) {
    for (int plane = 0; plane < 2; ++plane) {
        BYTE* base = plane == 0 ? luma : chroma;
        const int rows = plane == 0 ? surfaceHeight : surfaceHeight / 2;
        const int visible = plane == 0 ? height : height / 2;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < pitch; ++x)
                base[size_t(y) * pitch + x] =
                    y < visible && x < width ? PatternByte(plane, y, x, seed) : Junk(plane, y, x, junk);
    }
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string DigestLine(int index, const std::string& digest) {
    return "Frame index:" + std::to_string(index) + " | frame CRC:" + digest + "\r\n\r\n";
}

struct FrameLogTest : ::testing::Test {
    platformtest::TempFolder folder{"framelog"};

    void SetUp() override { ASSERT_TRUE(MFPlatformApi::Instance()->Load()); }
    void TearDown() override {
        MFPlatformApi::Instance()->Unload();
        compat_d3d_reset();  // row alignment and event-query polls some cases set
        compat_crypt_clear_failures();
        EXPECT_EQ(compat_crypt_live_hashes(), 0u) << "every hash was destroyed";
        EXPECT_EQ(compat_crypt_live_providers(), 0u) << "every context was released";
    }

    std::wstring Path(const char* name) const { return (folder.path() / name).wstring(); }
    std::string Text(const char* name) const { return ReadFile(folder.path() / name); }
};

// An NV12 host frame in a plain memory buffer, rows at the stride of the width.
CComPtr<IMFSample> PlainFrame(int width, int height, DWORD size, int seed) {
    return SampleOf(HostBuffer(width, height, width, size, seed));
}

// One place a 1920x1080 frame in a 1920x1088 surface can be kept, with a way to write it.
struct Kept {
    CComPtr<IMFSample> sample;
    std::function<void(int junk)> fill;  // writes the frame's pattern and the given junk around it
    bool d3d11 = false;
    bool d3d9 = false;
};

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSurfaceHeight = 1088;

Kept InTexture(ID3D11Device* device, UINT slices, UINT slice) {
    CComPtr<ID3D11Texture2D> texture = NewTexture(device, kWidth, kSurfaceHeight, DXGI_FORMAT_NV12, slices);
    const compat_d3d_pixels pixels = PixelsOf(texture);
    Kept kept;
    kept.sample = SampleOf(TextureBuffer(texture, slice));
    kept.d3d11 = true;
    kept.fill = [pixels, slice](int junk) {
        BYTE* base = pixels.data + size_t(slice) * pixels.slice_pitch;
        FillSurface(base, base + pixels.planes[1].offset, LONG(pixels.planes[0].row_pitch), kWidth, kHeight,
                    kSurfaceHeight, 1, junk);
    };
    return kept;
}

Kept InSurface(IDirect3DDevice9* device) {
    CComPtr<IDirect3DSurface9> surface = NewSurface(device, kWidth, kSurfaceHeight, kD3DFormatNV12);
    const compat_d3d_pixels pixels = PixelsOf(surface);
    Kept kept;
    kept.sample = SampleOf(SurfaceBuffer(surface));
    kept.d3d9 = true;
    kept.fill = [pixels](int junk) {
        FillSurface(pixels.data, pixels.data + pixels.planes[1].offset, LONG(pixels.planes[0].row_pitch), kWidth,
                    kHeight, kSurfaceHeight, 1, junk);
    };
    return kept;
}

Kept InHost2D(LONG pitch) {
    auto* buffer = new Host2DBuffer(pitch, kSurfaceHeight * 3 / 2);
    Kept kept;
    kept.sample = SampleOf(buffer);
    kept.fill = [buffer, pitch](int junk) {
        FillSurface(buffer->Data(), buffer->Data() + size_t(kSurfaceHeight) * pitch, pitch, kWidth, kHeight,
                    kSurfaceHeight, 1, junk);
    };
    return kept;
}

Kept InPlainBuffer() {
    CComPtr<IMFMediaBuffer> buffer = HostBuffer(kWidth, kHeight, kWidth, kWidth * kSurfaceHeight * 3 / 2);
    Kept kept;
    kept.sample = SampleOf(buffer);
    kept.fill = [buffer](int junk) {
        BYTE* data = nullptr;
        ASSERT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
        FillSurface(data, data + size_t(kSurfaceHeight) * kWidth, kWidth, kWidth, kHeight, kSurfaceHeight, 1, junk);
        buffer->Unlock();
    };
    return kept;
}

}  // namespace

TEST_F(FrameLogTest, HashesTheVisibleRowsWhereverTheSampleKeepsThem) {
    compat_d3d_set_row_pitch_alignment(256);  // rows longer than the picture: 2048 bytes
    compat_d3d_set_event_query_polls(2);
    CComPtr<ID3D11Device> device11 = NewD3D11Device();
    CComPtr<IDirect3DDevice9> device9 = NewD3D9Device();
    struct Case {
        const char* name;
        std::function<Kept()> make;
    };
    const Case cases[] = {
        {"Direct3D 11 texture", [&] { return InTexture(device11, 1, 0); }},
        {"texture-array slice", [&] { return InTexture(device11, 2, 1); }},
        {"Direct3D 9 surface", [&] { return InSurface(device9); }},
        {"host buffer with rows", [] { return InHost2D(2048); }},
        {"plain host buffer", [] { return InPlainBuffer(); }},
    };
    // 1080 luma rows, then 540 chroma rows taken from 1088 rows below the first.
    const RowSource frame = [](int plane, int y, int x) { return PatternByte(plane, y, x, 1); };
    Md5 once;
    once.Add(frame, 0, 0, kHeight, kWidth);
    once.Add(frame, 1, 0, kHeight / 2, kWidth);
    const std::string digest = once.Hex();
    Md5 twice;
    for (int i = 0; i < 2; ++i) {
        twice.Add(frame, 0, 0, kHeight, kWidth);
        twice.Add(frame, 1, 0, kHeight / 2, kWidth);
    }
    const std::string total = twice.Hex();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kept kept = c.make();
        const compat_d3d_query_counts before11 = compat_d3d11_event_query_counts();
        const compat_d3d_query_counts before9 = compat_d3d9_event_query_counts();
        {
            FrameLog log;
            log.SetFiles(Path("digests.txt"), L"", 0, 0);
            log.Configure(kWidth, kHeight, MFVideoFormat_NV12, 25.0);
            // The same picture twice, with other bytes below and beside it the second time.
            for (int junk : {1, 2}) {
                kept.fill(junk);
                EXPECT_EQ(S_OK, log.LogFrame(kept.sample, kWidth, kSurfaceHeight));
            }
            log.Close();
        }
        EXPECT_EQ(Text("digests.txt"), DigestLine(0, digest) + DigestLine(1, digest) + "Total CRC:" + total);
        // A texture or surface is read once its device is idle: one event per frame, polled
        // until done.
        const compat_d3d_query_counts after11 = compat_d3d11_event_query_counts();
        const compat_d3d_query_counts after9 = compat_d3d9_event_query_counts();
        EXPECT_EQ(after11.ends - before11.ends, kept.d3d11 ? 2u : 0u);
        EXPECT_EQ(after11.flushes - before11.flushes, kept.d3d11 ? 2u : 0u);
        EXPECT_EQ(after11.polls - before11.polls, kept.d3d11 ? 6u : 0u);
        EXPECT_EQ(after9.ends - before9.ends, kept.d3d9 ? 2u : 0u);
        EXPECT_EQ(after9.polls - before9.polls, kept.d3d9 ? 6u : 0u);
    }
    EXPECT_EQ(compat_d3d_live_textures(), 0u) << "the staging copies are gone with the frames";
}

TEST_F(FrameLogTest, TextureOfAnotherSizeIsReadThroughItsRows) {
    // A 48x64 texture (rows 64 bytes apart) logged as a 48x40 surface: the staging copy is
    // refused, and the rows are read as the surface size says, chroma 40 rows below the first.
    CComPtr<ID3D11Device> device = NewD3D11Device();
    CComPtr<ID3D11Texture2D> texture = NewTexture(device, 48, 64);
    const compat_d3d_pixels pixels = PixelsOf(texture);
    ASSERT_EQ(pixels.planes[0].row_pitch, 64u);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 64; ++x) pixels.data[y * 64 + x] = PatternByte(0, y, x);
    {
        FrameLog log;
        log.SetFiles(Path("digests.txt"), L"", 0, 0);
        log.Configure(48, 40, MFVideoFormat_NV12, 25.0);
        ASSERT_EQ(S_OK, log.LogFrame(SampleOf(TextureBuffer(texture)), 48, 40));
        log.Close();
    }
    const RowSource memory = [](int, int y, int x) { return PatternByte(0, y, x); };
    Md5 expected;
    expected.Add(memory, 0, 0, 40, 48);
    expected.Add(memory, 0, 40, 20, 48);
    const std::string digest = expected.Hex();
    EXPECT_EQ(Text("digests.txt"), DigestLine(0, digest) + "Total CRC:" + digest);
}

TEST_F(FrameLogTest, DumpsExactlyTheRangeAndDescribesIt) {
    struct Case {
        const char* name;
        GUID subtype;
        const char* dump;       // as given
        const char* written;    // the dump as written
        const char* described;  // its description file
        int rowBytes;
        std::string description;
    };
    const Case cases[] = {
        {"NV12 without extension", MFVideoFormat_NV12, "clip", "clip.yuv", "clip.ini", 64,
         "[INFO]\nWidth=64\nHeight=32\nStride=64\nFormat=NV12\nFrameRate=29.970"},
        {"RGB32 with extension", MFVideoFormat_RGB32, "clip.raw", "clip.raw", "clip.ini", 256,
         "[INFO]\nWidth=64\nHeight=32\nStride=256\nFormat=BGRA\nFrameRate=29.970"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool nv12 = IsEqualGUID(c.subtype, MFVideoFormat_NV12);
        const int rows = nv12 ? 48 : 32;  // rows of one frame in the dump
        std::string frames[15];
        {
            FrameLog log;
            log.SetFiles(Path("digests.txt"), Path(c.dump), 10, 12);
            log.Configure(64, 32, c.subtype, 29.97);
            for (int i = 0; i < 15; ++i) {
                CComPtr<IMFMediaBuffer> buffer;
                ASSERT_EQ(S_OK, MFCreateMemoryBuffer(DWORD(c.rowBytes * rows), &buffer));
                BYTE* data = nullptr;
                ASSERT_EQ(S_OK, buffer->Lock(&data, nullptr, nullptr));
                for (int b = 0; b < c.rowBytes * rows; ++b) data[b] = PatternByte(0, b / c.rowBytes, b % c.rowBytes, i);
                frames[i].assign(reinterpret_cast<const char*>(data), size_t(c.rowBytes) * rows);
                buffer->Unlock();
                ASSERT_EQ(S_OK, log.LogFrame(SampleOf(buffer), 64, 32)) << i;
            }
            log.Close();
        }
        EXPECT_EQ(Text(c.written), frames[10] + frames[11] + frames[12]);
        EXPECT_EQ(Text(c.described), c.description);
        const std::string digests = Text("digests.txt");
        EXPECT_NE(digests.find(DigestLine(14, "").substr(0, 20)), std::string::npos);
        EXPECT_EQ(digests.find("Frame index:15"), std::string::npos);
    }
}

TEST_F(FrameLogTest, FramesThatDoNotFitFailWithoutDigestOrDump) {
    // Each frame fails, reads nothing and gets no digest; the index moves on all the same.
    auto bottomUp = new Host2DBuffer(-64, 48);
    struct Case {
        const char* name;
        CComPtr<IMFSample> sample;
        UINT32 surfaceWidth, surfaceHeight;
    };
    CComPtr<ID3D11Device> device = NewD3D11Device();
    const Case cases[] = {
        {"plain buffer a byte short", PlainFrame(64, 32, 64 * 48 - 1, 0), 64, 32},
        {"buffer with too few rows", SampleOf(new Host2DBuffer(64, 47)), 64, 32},
        {"bottom-up rows", SampleOf(bottomUp), 64, 32},
        {"picture taller than its surface", PlainFrame(64, 32, 64 * 48 * 2, 0), 64, 24},
        {"picture wider than its surface", PlainFrame(64, 32, 64 * 48 * 2, 0), 32, 32},
        {"texture smaller than the surface", SampleOf(TextureBuffer(NewTexture(device, 64, 32))), 64, 48},
    };
    FrameLog log;
    log.SetFiles(Path("digests.txt"), Path("dump.yuv"), 0, 100);
    log.Configure(64, 32, MFVideoFormat_NV12, 25.0);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(E_INVALIDARG, log.LogFrame(c.sample, c.surfaceWidth, c.surfaceHeight));
        EXPECT_EQ(log.FrameIndex(), ++index);
    }
    ASSERT_EQ(S_OK, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32));
    log.Close();
    const std::string digests = Text("digests.txt");
    EXPECT_EQ(digests.rfind("Frame index:", 0), 0u);
    EXPECT_EQ(digests.find("Frame index:"), digests.rfind("Frame index:")) << "one digest line only";
    EXPECT_EQ(digests.find("Frame index:" + std::to_string(index) + " |"), 0u);
    EXPECT_EQ(Text("dump.yuv").size(), 64u * 48) << "only the frame that fitted was dumped";
}

TEST_F(FrameLogTest, FramesWithNothingVisibleReadNothing) {
    // An empty plain buffer locks as null. Each frame has no visible byte: it is logged with the
    // digest of nothing, and no row is walked (every hash call is made to fail, so a walk would
    // show as E_FAIL, or as a hang over the 2^31 rows the first cases claim).
    const UINT32 kTall = 0x7FFFFF80;
    struct Case {
        const char* name;
        int width, height;
        GUID subtype;
        UINT32 surfaceWidth, surfaceHeight;
    } cases[] = {
        {"NV12, width 0 and a huge height", 0, int(kTall), MFVideoFormat_NV12, 16, kTall},
        {"RGB32, width 0 and a huge height", 0, int(kTall), MFVideoFormat_RGB32, 16, kTall},
        {"NV12 16x0 in a 16x16 surface", 16, 0, MFVideoFormat_NV12, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CComPtr<IMFMediaBuffer> empty;
        ASSERT_EQ(S_OK, MFCreateMemoryBuffer(0, &empty));
        {
            FrameLog log;
            log.SetFiles(Path("digests.txt"), Path("dump.raw"), 0, 10);
            log.Configure(c.width, c.height, c.subtype, 25.0);
            compat_crypt_fail(COMPAT_CRYPT_HASH_DATA, NTE_BAD_HASH, 0, COMPAT_CRYPT_ALWAYS);
            EXPECT_EQ(S_OK, log.LogFrame(SampleOf(empty), c.surfaceWidth, c.surfaceHeight));
            compat_crypt_clear_failures();
            log.Close();
        }
        const std::string nothing = "D41D8CD98F00B204E9800998ECF8427E";  // MD5 of no bytes
        EXPECT_EQ(Text("digests.txt"), DigestLine(0, nothing) + "Total CRC:" + nothing);
        EXPECT_EQ(Text("dump.raw"), "");
    }
}

TEST_F(FrameLogTest, FrameWhoseHashFailsGetsNoDigest) {
    FrameLog log;
    log.SetFiles(Path("digests.txt"), L"", 0, 0);
    log.Configure(64, 32, MFVideoFormat_NV12, 25.0);
    compat_crypt_fail(COMPAT_CRYPT_HASH_DATA, NTE_BAD_HASH, 5, 1);
    EXPECT_EQ(E_FAIL, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32));
    EXPECT_EQ(S_OK, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32));
    log.Close();
    const std::string digests = Text("digests.txt");
    EXPECT_EQ(digests.find("Frame index:0"), std::string::npos);
    EXPECT_EQ(digests.rfind("Frame index:1 | frame CRC:", 0), 0u);
}

TEST_F(FrameLogTest, SampleWithoutBufferKeepsTheIndex) {
    FrameLog log;
    log.SetFiles(Path("digests.txt"), L"", 0, 0);
    log.Configure(64, 32, MFVideoFormat_NV12, 25.0);
    EXPECT_EQ(E_POINTER, log.LogFrame(nullptr, 64, 32));
    EXPECT_EQ(E_INVALIDARG, log.LogFrame(SampleOf(nullptr), 64, 32));
    EXPECT_EQ(log.FrameIndex(), 0);
    EXPECT_EQ(S_OK, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32));
    EXPECT_EQ(log.FrameIndex(), 1);
}

TEST_F(FrameLogTest, FailedOpeningHoldsUntilConfiguredAgain) {
    FrameLog log;
    EXPECT_EQ(E_FAIL, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32)) << "not configured";
    log.SetFiles(Path("missing/digests.txt"), L"", 0, 0);
    log.Configure(64, 32, MFVideoFormat_NV12, 25.0);
    EXPECT_EQ(E_FAIL, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32));
    EXPECT_EQ(log.Failure(), Path("missing/digests.txt") + L": No such file or directory");
    log.SetFiles(Path("digests.txt"), L"", 0, 0);
    EXPECT_EQ(E_FAIL, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32)) << "files count from the next opening";
    log.Configure(64, 32, MFVideoFormat_NV12, 25.0);
    EXPECT_EQ(S_OK, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32));
    EXPECT_EQ(log.FrameIndex(), 1);
}

TEST_F(FrameLogTest, DestructionClosesBothFilesAndCloseStartsAgain) {
    {
        FrameLog log;
        log.SetFiles(Path("digests.txt"), Path("dump.yuv"), 0, 10);
        log.Configure(64, 32, MFVideoFormat_NV12, 25.0);
        ASSERT_EQ(S_OK, log.LogFrame(PlainFrame(64, 32, 64 * 48, 0), 64, 32));
        log.Close();
        // The next frame opens both files again, truncated, counting from 0.
        ASSERT_EQ(S_OK, log.LogFrame(PlainFrame(64, 32, 64 * 48, 1), 64, 32));
        ASSERT_EQ(S_OK, log.LogFrame(PlainFrame(64, 32, 64 * 48, 2), 64, 32));
        EXPECT_EQ(log.FrameIndex(), 2);
    }
    const std::string digests = Text("digests.txt");
    EXPECT_EQ(digests.rfind("Frame index:0 |", 0), 0u);
    EXPECT_NE(digests.find("Frame index:1 |"), std::string::npos);
    EXPECT_EQ(digests.find("Total CRC"), std::string::npos) << "destruction writes no total";
    EXPECT_EQ(Text("dump.yuv").size(), 2u * 64 * 48);
}

// A full disk, made by linking one of the files to /dev/full: the write or close that fails
// names the file and the system's reason, and the frames are never taken as recorded. A frame
// whose write fails ends the recording; one that fits the buffer fails at closing.
TEST_F(FrameLogTest, AFullDiskIsReportedWithTheFileAndTheReason) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const HRESULT kDiskFull = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    struct Case {
        const char* name;
        const char* full;  // the file that is /dev/full
        int frames;        // 64x32 NV12 frames of 3072 bytes; the write buffer holds 4096
        bool endsInAFrame;
    } cases[] = {
        {"dump, seen by a frame's write", "dump.yuv", 4, true},
        {"dump, seen at closing", "dump.yuv", 1, false},
        {"digest log, seen at closing", "digests.txt", 1, false},
        {"description", "dump.ini", 1, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path sub = folder.path() / ("case" + std::to_string(index++));
        std::filesystem::create_directory(sub);
        const auto path = [&](const char* name) { return (sub / name).wstring(); };
        std::filesystem::create_symlink("/dev/full", sub / c.full);
        FrameLog log;
        log.SetFiles(path("digests.txt"), path("dump.yuv"), 0, 100);
        log.Configure(64, 32, MFVideoFormat_NV12, 25.0);
        int failedFrame = -1;
        for (int i = 0; i < c.frames && failedFrame < 0; ++i) {
            const HRESULT hr = log.LogFrame(PlainFrame(64, 32, 64 * 48, i), 64, 32);
            if (FAILED(hr)) {
                EXPECT_EQ(hr, kDiskFull);
                failedFrame = i;
            }
        }
        if (c.endsInAFrame) {
            EXPECT_GE(failedFrame, 0);
            EXPECT_EQ(log.LogFrame(PlainFrame(64, 32, 64 * 48, 9), 64, 32), E_FAIL) << "the recording has ended";
            EXPECT_EQ(log.Close(), S_OK) << "nothing was open";
            EXPECT_FALSE(std::filesystem::exists(sub / "dump.ini"));
        } else {
            EXPECT_EQ(failedFrame, -1);
            EXPECT_EQ(log.Close(), kDiskFull);
        }
        EXPECT_EQ(log.Failure(), path(c.full) + L": No space left on device");
    }
}
