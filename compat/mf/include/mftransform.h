/*
 * Describes how a caller drives a media transform: one COM interface plus the plain records,
 * message codes and flag bits that travel through it. Nothing here has a body; a transform derives
 * from the interface and fills in its pure virtual methods. In normal use the caller agrees on
 * media types first, then sends streaming messages, hands samples in through ProcessInput and
 * collects results through ProcessOutput. The stream information records tell it beforehand how
 * large and how aligned its buffers must be.
 */
#pragma once
// Stand-in for the Media Foundation transform interface, its records, messages and flags.
#include <mfapi.h>
#include <mfobjects.h>

// The codes cross the interface as plain numbers, so the lines may be reordered but the values
// must stay. The four notifications count up from 0x10000000.
enum MFT_MESSAGE_TYPE {
    MFT_MESSAGE_COMMAND_FLUSH = 0,
    MFT_MESSAGE_COMMAND_DRAIN = 1,
    MFT_MESSAGE_SET_D3D_MANAGER = 2,
    MFT_MESSAGE_COMMAND_MARKER = 0x20000000,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
    MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
    MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003
};

// The 8-byte member comes first, so the four DWORDs follow without padding and the record takes 8
// + 4 * 4 = 24 bytes. Latency is in units of 100 nanoseconds: 10000 is one millisecond.
struct MFT_INPUT_STREAM_INFO {
    LONGLONG hnsMaxLatency;
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbMaxLookahead;
    DWORD cbAlignment;
};

struct MFT_OUTPUT_STREAM_INFO {
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbAlignment;
};

struct IMFCollection;  // the event collection of an output buffer; never used here

// Pointer fields are native pointers.
struct MFT_OUTPUT_DATA_BUFFER {
    // In a 64-bit build 4 bytes of padding follow this field, which puts pSample at offset 8.
    DWORD dwStreamID;
    IMFSample* pSample;
    DWORD dwStatus;
    IMFCollection* pEvents;
};

// Stream information flags.
#define MFT_INPUT_STREAM_WHOLE_SAMPLES 0x1u
#define MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER 0x2u
// Output flags reuse the bits of the input flags, so test a dwFlags value only against the set
// that belongs to its record.
#define MFT_OUTPUT_STREAM_WHOLE_SAMPLES 0x1u
#define MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER 0x2u
#define MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE 0x4u
#define MFT_OUTPUT_STREAM_PROVIDES_SAMPLES 0x100u

// Status and call flags.
#define MFT_INPUT_STATUS_ACCEPT_DATA 0x1u
#define MFT_OUTPUT_STATUS_SAMPLE_READY 0x1u
// This value has two bits, 0x100 and 0x200. Mask and compare with the whole value, since a
// non-zero test would also accept either bit alone.
#define MFT_OUTPUT_DATA_BUFFER_NO_SAMPLE 0x300u
#define MFT_SET_TYPE_TEST_ONLY 0x1u

struct IMFTransform : IUnknown {
    // Declaration order fixes the vtable slots. IUnknown fills slots 0 to 2 and this method is
    // slot 3, so moving or inserting a method breaks callers compiled against the present order.
    virtual HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum,
                                                      DWORD* outputMinimum, DWORD* outputMaximum) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD inputIdArraySize, DWORD* inputIds,
                                                   DWORD outputIdArraySize, DWORD* outputIds) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD inputStreamId, IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD outputStreamId, IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD streamId) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD streams, DWORD* streamIds) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex,
                                                            IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex,
                                                             IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD inputStreamId, DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG lowerBound, LONGLONG upperBound) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD inputStreamId, IMFMediaEvent* event) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD outputBufferCount,
                                                    MFT_OUTPUT_DATA_BUFFER* outputSamples, DWORD* status) = 0;

protected:
    // Being protected, it stops a delete through an interface pointer; objects end through
    // Release. Being non-virtual, it adds no vtable slot.
    ~IMFTransform() = default;
};

COMPAT_DECLARE_UUID(IMFTransform, 0x54e0f58a, 0xc3f1, 0x5a67, 0x84, 0x1e, 0xc4, 0xcd, 0x81, 0xc8, 0x89, 0xbb);

// The property a transform's property store offers to tell that it supports attributes.
#include <wtypes.h>
static const PROPERTYKEY MFPKEY_EXATTRIBUTE_SUPPORTED = {
    {0x456FE843, 0x3C87, 0x40C0, {0x94, 0x9D, 0x14, 0x09, 0xC9, 0x7D, 0xAB, 0x2C}}, 1};
