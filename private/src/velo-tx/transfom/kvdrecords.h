#pragma once
// The records exchanged with the display driver's private video-processing extension, and the
// extension's identifier. They are a wire format: field order is fixed, every field is 32 bits
// except the pointers, which are native and naturally aligned (the driver of a 64-bit process
// reads them at those offsets), and the size fields carry the native sizeof. Both layouts are
// pinned below, so that a change to a record fails the build instead of the driver call.
#include <windows.h>

#include <cstddef>
#include <cstdint>

// {EF00F9AC-1C38-4A82-B5F9-AC2079B12C6F}
DEFINE_GUID(KvdExtensionGuid, 0xEF00F9AC, 0x1C38, 0x4A82, 0xB5, 0xF9, 0xAC, 0x20, 0x79, 0xB1, 0x2C, 0x6F);

// Functions of a request: 1 to 5 ask for the driver's capability lists, 6 registers the
// list callback.
constexpr uint32_t kKvdRequestVersion = 2;
constexpr uint32_t kKvdRegistrationVersion = 1;
constexpr uint32_t kKvdFixedWord = 1;
constexpr uint32_t kKvdFirstQueryFunction = 1;
constexpr uint32_t kKvdLastQueryFunction = 5;
constexpr uint32_t kKvdListCallbackFunction = 6;

// One entry of the answers of functions 1 to 4: a driver feature number and its value, a bit
// mask.
struct KvdFeature {
    uint32_t featureId;
    uint32_t value;
};

// One entry of the answer of function 5, kept as the driver wrote it.
struct KvdFeatureValue {
    uint8_t bytes[32];
};

struct KvdRequest {
    uint32_t size;       // sizeof(KvdRequest)
    uint32_t version;    // kKvdRequestVersion
    uint32_t fixed;      // kKvdFixedWord
    uint32_t function;
    uint32_t inputSize;  // sizeof the input record
    void* input;
    uint32_t reserved;
};

// The input of functions 1 to 5. The driver writes outputSize: the bytes it needs (capacity 0)
// or the bytes it wrote to output.
struct KvdCapsQuery {
    uint32_t modeBits;
    uint32_t width;
    uint32_t height;
    uint32_t interlaced;
    uint32_t reserved[3];
    uint32_t outputCapacity;
    uint32_t outputSize;
    void* output;
};

// The single registration form: the driver calls the callback once per feature value.
struct KvdCallbackRegistration {
    uint32_t size;     // sizeof(KvdCallbackRegistration)
    uint32_t version;  // kKvdRegistrationVersion
    uint32_t fixed;    // kKvdFixedWord
    void* callback;    // null unregisters
    void* context;
};

// The input of function 6, the list registration form.
struct KvdCallbackBlock {
    void* callback;  // null unregisters
    void* context;
    uint32_t reserved[2];
};

// The driver's calling convention on this platform: the context is pointer-sized.
typedef uint32_t (*KvdFeatureOverrideCallback)(void* context, uint32_t, uint32_t value, uint32_t, uint32_t flag);
typedef uint32_t (*KvdFeatureListOverrideCallback)(void* context, uint32_t, uint32_t, KvdFeature* entries,
                                                   uint32_t count);

static_assert(sizeof(KvdFeature) == 8 && sizeof(KvdFeatureValue) == 32, "answer entries");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KvdRequest) == 28 && offsetof(KvdRequest, input) == 20 && offsetof(KvdRequest, reserved) == 24,
              "request, 32-bit");
static_assert(sizeof(KvdCapsQuery) == 40 && offsetof(KvdCapsQuery, outputCapacity) == 28 &&
                  offsetof(KvdCapsQuery, output) == 36,
              "capability query, 32-bit");
static_assert(sizeof(KvdCallbackRegistration) == 20 && offsetof(KvdCallbackRegistration, callback) == 12,
              "registration, 32-bit");
static_assert(sizeof(KvdCallbackBlock) == 16 && offsetof(KvdCallbackBlock, reserved) == 8, "callback block, 32-bit");
#else
static_assert(sizeof(KvdRequest) == 40 && offsetof(KvdRequest, inputSize) == 16 && offsetof(KvdRequest, input) == 24 &&
                  offsetof(KvdRequest, reserved) == 32,
              "request, 64-bit");
static_assert(sizeof(KvdCapsQuery) == 48 && offsetof(KvdCapsQuery, outputCapacity) == 28 &&
                  offsetof(KvdCapsQuery, outputSize) == 32 && offsetof(KvdCapsQuery, output) == 40,
              "capability query, 64-bit");
static_assert(sizeof(KvdCallbackRegistration) == 32 && offsetof(KvdCallbackRegistration, callback) == 16 &&
                  offsetof(KvdCallbackRegistration, context) == 24,
              "registration, 64-bit");
static_assert(sizeof(KvdCallbackBlock) == 24 && offsetof(KvdCallbackBlock, context) == 8 &&
                  offsetof(KvdCallbackBlock, reserved) == 16,
              "callback block, 64-bit");
#endif
