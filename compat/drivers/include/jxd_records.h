#pragma once
// The records of the display driver's encode service ("zrvqxs32.dll", entry points by ordinal
// 1300 to 1309). They are a wire format shared by the encoder's client and the driver: field order
// is fixed, every field is 32 bits unless noted, each record starts with its own size. The three
// records that carry pointers are written once as templates over the pointer representation:
// the native form (naturally aligned native pointers, size fields holding the native size) is
// the one exchanged here; the 32-bit form is the driver's original layout, kept so that both
// layouts are pinned below and a change to a record fails the build.
#include <cstddef>
#include <cstdint>
#include <type_traits>

// A pointer field: a native pointer, or its 32-bit form.
template <bool Native, class T>
using JxdPointer = std::conditional_t<Native, T*, uint32_t>;

constexpr uint32_t JXD_INTERFACE_VERSION = 0x60000;

struct JXD_VERSION {
    uint32_t size;  // 12
    uint32_t reserved;
    uint32_t version;
};

// Bit k of validMask marks the optional field at offset 48 + 4k.
constexpr uint32_t JXD_CREATE_VALID_FEEDBACKS = 0x8;
constexpr uint32_t JXD_CREATE_VALID_INSERT_AUD = 0x10;

struct JXD_CREATE_INPUT {
    uint32_t size;  // 68
    uint32_t validMask;
    uint32_t reserved0;
    uint32_t usage;  // 0 Generic, 1 Wireless Display, 2 Low Latency
    uint32_t width;
    uint32_t height;
    uint32_t profile;
    uint32_t level;  // H.264 level times ten
    uint32_t fpsNumerator;
    uint32_t fpsDenominator;
    uint32_t reserved1;
    uint32_t outputType;
    uint32_t option0;
    uint32_t option1;
    uint32_t option2;
    uint32_t feedbacks;
    uint32_t insertAud;
};

struct JXD_CREATE_OUTPUT {
    uint32_t size;  // 16
    uint32_t reserved0;
    uint32_t handle;  // written by the driver
    uint32_t reserved1;
};

struct JXD_HANDLE_INPUT {
    uint32_t size;  // 16
    uint32_t reserved0;
    uint32_t handle;
    uint32_t reserved1;
};

// Bit k of validMask marks the optional field at offset 36 + 4k.
constexpr uint32_t JXD_CONFIG_VALID_INTRA_REFRESH = 0x1;
constexpr uint32_t JXD_CONFIG_VALID_VBV_SIZE = 0x4;
constexpr uint32_t JXD_CONFIG_VALID_VBV_FULLNESS = 0x8;
constexpr uint32_t JXD_CONFIG_VALID_MIN_QP = 0x10;
constexpr uint32_t JXD_CONFIG_VALID_MAX_QP = 0x20;
constexpr uint32_t JXD_CONFIG_VALID_DEBLOCKING = 0x80;
constexpr uint32_t JXD_CONFIG_VALID_MBS_PER_SLICE = 0x100;
constexpr uint32_t JXD_CONFIG_VALID_FILLER = 0x400;
constexpr uint32_t JXD_CONFIG_VALID_QP_I = 0x800;
constexpr uint32_t JXD_CONFIG_VALID_QP_P = 0x1000;
constexpr uint32_t JXD_CONFIG_VALID_HALF_PIXEL = 0x2000;
constexpr uint32_t JXD_CONFIG_VALID_QUARTER_PIXEL = 0x4000;
constexpr uint32_t JXD_CONFIG_VALID_TIMING_INFO = 0x8000;

struct JXD_CONFIG {
    uint32_t size;  // 100
    uint32_t validMask;
    uint32_t idrPeriod;
    uint32_t skippedPicPeriod;
    uint32_t reserved;
    uint32_t rateControlMethod;
    uint32_t bitrate;
    uint32_t peakBitrate;
    uint32_t idrDefaultPeriod;
    uint32_t intraRefreshMbs;
    uint32_t option1;
    uint32_t vbvBufferSize;
    uint32_t initialVbvFullness;
    uint32_t minQp;
    uint32_t maxQp;
    uint32_t option6;
    uint32_t disableDeblocking;
    uint32_t mbsPerSlice;
    uint32_t option9;
    uint32_t fillerData;
    uint32_t qpI;
    uint32_t qpP;
    uint32_t halfPixel;
    uint32_t quarterPixel;
    uint32_t timingInfo;
};

template <bool Native>
struct JxdConfigInput {
    uint32_t size;  // 24 native, 16 in the 32-bit layout
    uint32_t reserved0;
    JxdPointer<Native, JXD_CONFIG> config;
    uint32_t reserved1;
};
typedef JxdConfigInput<true> JXD_CONFIG_INPUT;

struct JXD_CONTROL_INPUT {
    uint32_t size;  // 12
    uint32_t reserved[2];
};

struct JXD_RESULT {
    uint32_t size;    // 8
    uint32_t status;  // filled by the driver; nobody reads it
};

struct JXD_QUERY_INPUT {
    uint32_t size;  // 16
    uint32_t reserved0;
    uint32_t count;  // descriptors wanted
    uint32_t reserved1;
};

struct JXD_OUTPUT_EXTRA {
    uint32_t size;  // 16
    uint8_t reserved[12];
};

constexpr uint32_t JXD_OUTPUT_FLAG_EXTRA = 0x1;

template <bool Native>
struct JxdOutputDesc {
    uint32_t size;  // 72 native, 56 in the 32-bit layout
    uint32_t flags;
    uint32_t frameId;  // shared by the pieces of one frame; names the resource to reclaim
    uint32_t reserved0;
    uint32_t type;
    JxdPointer<Native, uint8_t> data;
    uint32_t dataSize;
    uint32_t reserved1;
    int64_t timestamp;
    JxdPointer<Native, JXD_OUTPUT_EXTRA> extra;
    uint8_t reserved2[12];
};
typedef JxdOutputDesc<true> JXD_OUTPUT_DESC;

template <bool Native>
struct JxdQueryOutput {
    uint32_t size;  // 24 native, 16 in the 32-bit layout
    uint32_t reserved0;
    uint32_t count;  // written by the driver: descriptors filled
    JxdPointer<Native, JxdOutputDesc<Native>> descriptors;
};
typedef JxdQueryOutput<true> JXD_QUERY_OUTPUT;

struct JXD_RECLAIM_INPUT {
    uint32_t size;  // 16
    uint32_t reserved0;
    uint32_t frameId;
    uint32_t reserved1;
};

struct JXD_CAPS_INPUT {
    uint32_t size;  // 16
    uint32_t reserved[3];
};

constexpr uint32_t JXD_MAX_CAPS = 64;

struct JXD_CAPS_OUTPUT {
    uint32_t size;  // 268
    uint32_t reserved;
    uint32_t count;
    uint32_t ids[JXD_MAX_CAPS];
};

// The entry points, in the order of their ordinals: the client calls them through these types and
// the stand-in defines them with exactly these types.
typedef uint32_t (*JXD_CREATE_FN)(JXD_CREATE_INPUT* input, JXD_VERSION* versionIn, JXD_CREATE_OUTPUT* output,
                                  JXD_VERSION* versionOut);
typedef uint32_t (*JXD_DESTROY_FN)(JXD_HANDLE_INPUT* input, JXD_RESULT* result);
typedef uint32_t (*JXD_SET_CONFIG_FN)(uint32_t handle, JXD_CONFIG_INPUT* input, JXD_RESULT* result);
typedef uint32_t (*JXD_CONTROL_FN)(uint32_t handle, JXD_CONTROL_INPUT* input, JXD_RESULT* result);
typedef uint32_t (*JXD_QUERY_OUTPUTS_FN)(uint32_t handle, JXD_QUERY_INPUT* input, JXD_QUERY_OUTPUT* output);
typedef uint32_t (*JXD_RECLAIM_FN)(uint32_t handle, JXD_RECLAIM_INPUT* input, JXD_RESULT* result);
typedef uint32_t (*JXD_QUERY_CAPS_FN)(uint32_t handle, JXD_CAPS_INPUT* input, JXD_CAPS_OUTPUT* output);

// ---- both layouts, pinned -------------------------------------------------------------------
static_assert(sizeof(JXD_VERSION) == 12 && offsetof(JXD_VERSION, version) == 8, "version");
static_assert(sizeof(JXD_CREATE_INPUT) == 68 && offsetof(JXD_CREATE_INPUT, usage) == 12 &&
                  offsetof(JXD_CREATE_INPUT, fpsNumerator) == 32 && offsetof(JXD_CREATE_INPUT, outputType) == 44 &&
                  offsetof(JXD_CREATE_INPUT, option0) == 48 && offsetof(JXD_CREATE_INPUT, insertAud) == 64,
              "create input");
static_assert(sizeof(JXD_CREATE_OUTPUT) == 16 && offsetof(JXD_CREATE_OUTPUT, handle) == 8, "create output");
static_assert(sizeof(JXD_HANDLE_INPUT) == 16 && offsetof(JXD_HANDLE_INPUT, handle) == 8, "handle input");
static_assert(sizeof(JXD_CONFIG) == 100 && offsetof(JXD_CONFIG, idrDefaultPeriod) == 32 &&
                  offsetof(JXD_CONFIG, intraRefreshMbs) == 36 && offsetof(JXD_CONFIG, vbvBufferSize) == 44 &&
                  offsetof(JXD_CONFIG, mbsPerSlice) == 68 && offsetof(JXD_CONFIG, timingInfo) == 96,
              "config");
static_assert(sizeof(JXD_CONTROL_INPUT) == 12 && sizeof(JXD_RESULT) == 8, "control, result");
static_assert(sizeof(JXD_QUERY_INPUT) == 16 && offsetof(JXD_QUERY_INPUT, count) == 8, "query input");
static_assert(sizeof(JXD_OUTPUT_EXTRA) == 16 && sizeof(JXD_RECLAIM_INPUT) == 16 &&
                  offsetof(JXD_RECLAIM_INPUT, frameId) == 8,
              "extra, reclaim");
static_assert(sizeof(JXD_CAPS_INPUT) == 16 && sizeof(JXD_CAPS_OUTPUT) == 268 && offsetof(JXD_CAPS_OUTPUT, count) == 8 &&
                  offsetof(JXD_CAPS_OUTPUT, ids) == 12,
              "capabilities");
// The driver's original 32-bit layout of the records with pointers.
static_assert(sizeof(JxdConfigInput<false>) == 16 && offsetof(JxdConfigInput<false>, config) == 8 &&
                  offsetof(JxdConfigInput<false>, reserved1) == 12,
              "config input, 32-bit");
static_assert(sizeof(JxdQueryOutput<false>) == 16 && offsetof(JxdQueryOutput<false>, count) == 8 &&
                  offsetof(JxdQueryOutput<false>, descriptors) == 12,
              "query output, 32-bit");
static_assert(sizeof(JxdOutputDesc<false>) == 56 && offsetof(JxdOutputDesc<false>, type) == 16 &&
                  offsetof(JxdOutputDesc<false>, data) == 20 && offsetof(JxdOutputDesc<false>, dataSize) == 24 &&
                  offsetof(JxdOutputDesc<false>, timestamp) == 32 && offsetof(JxdOutputDesc<false>, extra) == 40 &&
                  offsetof(JxdOutputDesc<false>, reserved2) == 44,
              "output descriptor, 32-bit");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(JXD_CONFIG_INPUT) == 24 && offsetof(JXD_CONFIG_INPUT, config) == 8 &&
                  offsetof(JXD_CONFIG_INPUT, reserved1) == 16,
              "config input, 64-bit");
static_assert(sizeof(JXD_QUERY_OUTPUT) == 24 && offsetof(JXD_QUERY_OUTPUT, count) == 8 &&
                  offsetof(JXD_QUERY_OUTPUT, descriptors) == 16,
              "query output, 64-bit");
static_assert(sizeof(JXD_OUTPUT_DESC) == 72 && offsetof(JXD_OUTPUT_DESC, flags) == 4 &&
                  offsetof(JXD_OUTPUT_DESC, frameId) == 8 && offsetof(JXD_OUTPUT_DESC, type) == 16 &&
                  offsetof(JXD_OUTPUT_DESC, data) == 24 && offsetof(JXD_OUTPUT_DESC, dataSize) == 32 &&
                  offsetof(JXD_OUTPUT_DESC, timestamp) == 40 && offsetof(JXD_OUTPUT_DESC, extra) == 48 &&
                  offsetof(JXD_OUTPUT_DESC, reserved2) == 56,
              "output descriptor, 64-bit");
#endif
