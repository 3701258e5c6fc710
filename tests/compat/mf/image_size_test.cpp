// Image sizes and strides of the formats the transform handles.
#include <mfapi.h>

#include <gtest/gtest.h>

namespace {

// Checks MFCalculateImageSize and MFGetStrideForBitmapInfoHeader side by side. A table drives the
// sizes and strides that succeed; separate tests cover subtypes neither function accepts, results
// too large for their type, and null out pointers. Out variables start at 7, which is no expected
// size or stride here, so an untouched variable can be told from a written one.
struct SizeCase {
    const char* name;
    const GUID* subtype;
    UINT32 width;
    UINT32 height;
    HRESULT result;
    UINT32 size;
    LONG stride;  // of MFGetStrideForBitmapInfoHeader on the subtype's first field
};

// The odd rows pin down the rounding. At 321 x 241, NV12 widens to 322 and adds 121 chroma rows to
// 241; YUY2 takes 322 pixels of 2 bytes, 644; RGB24 needs 963 bytes and pads to 964, a multiple of
// 4.
const SizeCase kSizes[] = {
    {"NV12 even", &MFVideoFormat_NV12, 1920, 1080, S_OK, 1920 * 1620, 1920},
    {"NV12 odd", &MFVideoFormat_NV12, 321, 241, S_OK, 322 * (241 + 121), 322},
    {"YUY2 even", &MFVideoFormat_YUY2, 640, 480, S_OK, 1280 * 480, 1280},
    {"YUY2 odd", &MFVideoFormat_YUY2, 321, 241, S_OK, 644 * 241, 644},
    {"RGB32 even", &MFVideoFormat_RGB32, 1280, 720, S_OK, 5120 * 720, 5120},
    {"RGB32 odd", &MFVideoFormat_RGB32, 321, 241, S_OK, 1284 * 241, 1284},
    {"RGB24 even", &MFVideoFormat_RGB24, 640, 480, S_OK, 1920 * 480, 1920},
    {"RGB24 odd", &MFVideoFormat_RGB24, 321, 241, S_OK, 964 * 241, 964},
    {"empty", &MFVideoFormat_NV12, 0, 0, S_OK, 0, 0},
};

TEST(ImageSize, SizeAndStrideOfEachFormat) {
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        UINT32 size = 7;
        EXPECT_EQ(c.result, MFCalculateImageSize(*c.subtype, c.width, c.height, &size));
        EXPECT_EQ(c.size, size);
        LONG stride = 7;
        EXPECT_EQ(S_OK, MFGetStrideForBitmapInfoHeader(c.subtype->Data1, c.width, &stride));
        EXPECT_EQ(c.stride, stride);
    }
}

TEST(ImageSize, UnknownSubtypeFailsAndWritesNothing) {
    // Real Media Foundation formats are among these: unknown means that the two functions do not
    // handle them.
    const GUID* unknown[] = {&MFVideoFormat_I420, &MFVideoFormat_ARGB32, &MFMediaType_Video, &GUID_NULL};
    for (const GUID* subtype : unknown) {
        UINT32 size = 7;
        EXPECT_EQ(E_INVALIDARG, MFCalculateImageSize(*subtype, 64, 64, &size));
        EXPECT_EQ(7u, size);
        LONG stride = 7;
        EXPECT_EQ(E_INVALIDARG, MFGetStrideForBitmapInfoHeader(subtype->Data1, 64, &stride));
        EXPECT_EQ(7, stride);
    }
}

TEST(ImageSize, SizeBeyond32BitsOverflows) {
    const HRESULT overflow = HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    UINT32 size = 7;
    // 65536 x 4 bytes x 16384 rows is exactly 2^32, one more than a UINT32 holds.
    EXPECT_EQ(overflow, MFCalculateImageSize(MFVideoFormat_RGB32, 65536, 16384, &size));
    // Rounding this odd width up to even already gives 2^32.
    EXPECT_EQ(overflow, MFCalculateImageSize(MFVideoFormat_NV12, 0xFFFFFFFFu, 2, &size));
    EXPECT_EQ(7u, size);
    // 65536 x 16383 x 4 is just below 2^32.
    EXPECT_EQ(S_OK, MFCalculateImageSize(MFVideoFormat_RGB32, 65536, 16383, &size));
    EXPECT_EQ(0xFFFC0000u, size);
    LONG stride = 7;
    // 0x20000000 pixels x 4 bytes is 2^31, one beyond the largest LONG, though it would still fit
    // an unsigned 32-bit value.
    EXPECT_EQ(overflow, MFGetStrideForBitmapInfoHeader(MFVideoFormat_RGB32.Data1, 0x20000000u, &stride));
    EXPECT_EQ(7, stride);
}

TEST(ImageSize, NullOutPointers) {
    EXPECT_EQ(E_POINTER, MFCalculateImageSize(MFVideoFormat_NV12, 2, 2, nullptr));
    EXPECT_EQ(E_POINTER, MFGetStrideForBitmapInfoHeader(MFVideoFormat_NV12.Data1, 2, nullptr));
}

}  // namespace
