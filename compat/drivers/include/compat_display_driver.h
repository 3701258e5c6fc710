#pragma once
// Stand-in for the display driver's private video-processing extension. The Direct3D 11 video
// context (VideoProcessorSetOutputExtension) and DXVA2 video processors created with the
// extension's GUID (VideoProcessBlt) hand their records to it; tests set its answers, read its
// call log, inject failures and call the callbacks it stores. Product code never includes this.
//
// The driver reads the records by its own offsets, those of the native (x86_64) layout, and
// refuses a record whose size, version, fixed word or input size is not that layout's with
// E_INVALIDARG, so that a layout slip on the caller's side fails a test:
//   request (40 bytes): size 0, version 4 (2), fixed word 8 (1), function 12, input size 16,
//                       input pointer 24, reserved 32
//   capability query (48 bytes, input of functions 1 to 5): mode 0, width 4, height 8,
//                       interlaced 12, reserved 16-24, capacity 28, output size 32, output 40
//   callback block (24 bytes, input of function 6): callback 0, context 8, reserved 16 and 20
//   callback registration (32 bytes): size 0, version 4 (1), fixed word 8 (1), callback 16,
//                       context 24
// Through Direct3D 9 the request's address travels as 8 bytes at offset 68 of the 120-byte
// blit parameters.
#include <windows.h>

#include <cstdint>
#include <vector>

#pragma GCC visibility push(default)

// {EF00F9AC-1C38-4A82-B5F9-AC2079B12C6F}
extern "C" const GUID compat_driver_extension_guid;

enum compat_driver_transport {
    COMPAT_DRIVER_D3D11,  // ID3D11VideoContext::VideoProcessorSetOutputExtension
    COMPAT_DRIVER_D3D9,   // IDirectXVideoProcessor::VideoProcessBlt
};

// ---- entry points of the video stand-ins --------------------------------------------------
// An output extension call: E_NOTIMPL for another GUID; E_INVALIDARG for a null record or a
// data size other than the record's size field.
HRESULT compat_driver_output_extension(const GUID* guid, UINT dataSize, void* data);
// A blit on a processor of the extension: the record whose address the parameters carry.
HRESULT compat_driver_blit(const void* bltParams);

// ---- answers ---------------------------------------------------------------------------------
// The bytes function 1 to 5 answers (8-byte entries for 1 to 4, 32-byte ones for 5). A fetch
// call receives at most its capacity of them, and the output size written is what was copied.
void compat_driver_set_answer(UINT function, const void* data, UINT bytes);
// A raw output size the function reports on every call instead (sizing and fetch); the bytes
// copied stay at most the capacity.
void compat_driver_set_reported_size(UINT function, UINT32 bytes);
// Function 6 (the list form of the callback registration) is refused: a failure code
// (E_NOTIMPL) through Direct3D 11, S_FALSE through Direct3D 9.
void compat_driver_refuse_list_form(bool refuse);

// ---- failure injection -----------------------------------------------------------------------
// After `skip` calls that go on as usual, the next `times` calls of `function` (1 to 6; 0 for
// the single registration form) answer `result` without doing anything.
void compat_driver_fail(UINT function, HRESULT result, UINT skip = 0, UINT times = 1);

// ---- call log -----------------------------------------------------------------------------
struct compat_driver_call {
    compat_driver_transport transport;
    UINT32 size;       // the record's fields as read
    UINT32 version;
    UINT32 fixed;
    UINT32 function;   // 0 for the single registration form
    UINT32 input_size;
    // Functions 1 to 5: the capability query as read before the answer.
    UINT32 mode;
    UINT32 width;
    UINT32 height;
    UINT32 interlaced;
    UINT32 capacity;
    UINT32 output_size;  // as the driver wrote it
    // Function 6 and the single form: what was registered (null removes).
    void* callback;
    void* context;
    HRESULT result;
};
// Every call so far, refused ones included, in call order.
std::vector<compat_driver_call> compat_driver_calls();
void compat_driver_clear_calls();

// ---- stored callbacks ---------------------------------------------------------------------
typedef uint32_t (*compat_driver_feature_callback)(void* context, uint32_t, uint32_t value, uint32_t,
                                                   uint32_t flag);
typedef uint32_t (*compat_driver_list_callback)(void* context, uint32_t, uint32_t, void* entries, uint32_t count);

struct compat_driver_registrations {
    compat_driver_feature_callback feature_callback;
    void* feature_context;
    compat_driver_list_callback list_callback;
    void* list_context;
};
compat_driver_registrations compat_driver_registered();
// Call the stored callback as the driver would; false when none is stored.
bool compat_driver_call_feature_callback(uint32_t value, uint32_t flag, uint32_t* result);
bool compat_driver_call_list_callback(void* entries, uint32_t count, uint32_t* result);

// Back to the defaults: no answers, nothing refused or failing, no callbacks, empty log.
void compat_driver_reset();

#pragma GCC visibility pop
