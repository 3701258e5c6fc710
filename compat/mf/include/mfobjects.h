#pragma once
// Stand-in for the Media Foundation object interfaces: attribute stores, media types, samples,
// buffers, events and the asynchronous callback pair. Written for this project from what the
// transform calls; only those methods exist. Interface identifiers are our own.
#include <mferror.h>
#include <propidl.h>
#include <unknwn.h>
#include <windows.h>

// Counted in units of 100 nanoseconds, so one second is 10,000,000.
typedef LONGLONG MFTIME;

// ---- attributes ----------------------------------------------------------------------------
// Item types are the variant types that hold them.
enum MF_ATTRIBUTE_TYPE {
    // Sharing the VT_ numbers lets the type tag of a PROPVARIANT serve as the attribute type
    // without a lookup table.
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    // Two values joined: the vector flag and the byte element type. Code testing for a blob must
    // compare the whole value, since VT_UI1 alone is a single byte.
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN
};

// How Compare matches two stores.
enum MF_ATTRIBUTES_MATCH_TYPE {
    // With ours {A=1} and theirs {A=1, B=2}, this mode matches, as do INTERSECTION and SMALLER;
    // THEIR_ITEMS and ALL_ITEMS fail because B is missing from ours.
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,     // every item of this store is in the other, equal
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,   // every item of the other is in this one, equal
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,     // same keys, equal values
    // Stores with no key in common match here, because there is nothing to disagree on.
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,  // keys both have hold equal values
    MF_ATTRIBUTES_MATCH_SMALLER = 4        // OUR_ITEMS from the store with fewer items
};

// Method order fixes the vtable layout, so inserting or moving a method here also shifts the slots
// of media types, samples and events; every module using them has to be rebuilt together.
struct IMFAttributes : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
    // The verdict is in result; the HRESULT only tells whether the comparison could be made.
    virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type,
                                              BOOL* result) = 0;
    // A missing key and an item of another type are distinct failures, MF_E_ATTRIBUTENOTFOUND and
    // MF_E_INVALIDTYPE.
    virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
    // Media types also pack pairs into one item, the first number in the high half: a frame size
    // of 1920 x 1080 is 0x0000078000000438.
    virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
    // Length in characters, without the terminator.
    virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) = 0;
    // size counts characters including the terminator; too small: MF_E_BUFFERTOOSMALL.
    virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) = 0;
    // The copy is CoTaskMemAlloc memory the caller frees.
    virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) = 0;
    // size is the capacity of buffer in bytes, and blobSize receives the length of the stored
    // blob.
    virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
    // The object comes back as the interface riid names, with a reference the caller must release.
    virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID riid, LPVOID* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) = 0;
    // Recursive: the thread holding the store may lock it again; other threads wait.
    virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
    // Because the lock is recursive, each successful LockStore needs its own UnlockStore before
    // other threads can enter.
    virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
    // Valid indexes for GetItemByIndex run from 0 to count - 1. Hold LockStore across the count
    // and the walk, or another thread may change the items in between.
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) = 0;
    // Items keep their insertion order; value may be null.
    virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
    // Replaces every item of destination with a copy of this store's items.
    virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, which
    // leaves Release as the way to end an object's life.
    ~IMFAttributes() = default;
};

// ---- media types ---------------------------------------------------------------------------
struct IMFMediaType : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* majorType) = 0;

protected:
    ~IMFMediaType() = default;
};

enum MFVideoInterlaceMode {
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7
};

// A 16-byte picture area (MF_MT_MINIMUM_DISPLAY_APERTURE).
struct MFOffset {
    // Fraction in 1/65536 steps, added to value: value 3 with fract 0x8000 means 3.5.
    WORD fract;
    int16_t value;
};
struct MFVideoArea {
    MFOffset OffsetX;
    MFOffset OffsetY;
    struct {
        LONG cx;
        LONG cy;
    } Area;
};
// The area travels as a raw blob, so its size is part of the format. Two 4-byte offsets and two
// 4-byte LONGs make 16; a LONG of 8 bytes would give 24 and stop the build here.
static_assert(sizeof(MFVideoArea) == 16, "MFVideoArea is a 16-byte record");

// ---- buffers and samples -------------------------------------------------------------------
struct IMFMediaBuffer : IUnknown {
    // The pointer is valid only until the matching Unlock. currentLength is the part holding data,
    // maxLength the capacity.
    virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) = 0;
    // Writing through the locked pointer does not update the length, so a producer sets it here,
    // at most to the maximum length.
    virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

// Row y starts at scanline0 + y * pitch. The pitch is signed and may exceed the visible row: at
// -7680, row 2 lies 15360 bytes before scanline0.
struct IMF2DBuffer : IUnknown {
    // First row and the distance between rows, in bytes.
    virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;

protected:
    ~IMF2DBuffer() = default;
};

struct IMFDXGIBuffer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetResource(REFIID riid, LPVOID* object) = 0;
    // Needed together with GetResource, since several buffers can share one texture array and
    // differ only in this index.
    virtual HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* index) = 0;

protected:
    ~IMFDXGIBuffer() = default;
};

struct IMFSample : IMFAttributes {
    // Having no time is a failure, MF_E_NO_SAMPLE_TIMESTAMP, and not a time of 0, which is a valid
    // stamp.
    virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
    // Indexes follow the order of the AddBuffer calls, starting at 0.
    virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
    // One buffer: that buffer. Several: they are replaced by one memory buffer holding their
    // current bytes in order.
    virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) = 0;

protected:
    ~IMFSample() = default;
};

// ---- asynchronous calls --------------------------------------------------------------------
struct IMFAsyncResult : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) = 0;
    // The return value is itself the outcome of the asynchronous operation, not of this call.
    virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) = 0;
    // Borrowed pointer: the caller must not release it, and needs the result kept alive while
    // using it. GetState is the counted form.
    virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;

protected:
    ~IMFAsyncResult() = default;
};

struct IMFAsyncCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) = 0;

protected:
    ~IMFAsyncCallback() = default;
};

// ---- events --------------------------------------------------------------------------------
typedef DWORD MediaEventType;
// Left unnamed, so the constants convert to the DWORD MediaEventType. For an asynchronous
// transform, one NeedInput allows one ProcessInput and one HaveOutput one ProcessOutput.
enum {
    METransformUnknown = 600,
    METransformNeedInput = 601,
    METransformHaveOutput = 602,
    METransformDrainComplete = 603,
    METransformMarker = 604
};

// GetEvent flag: answer MF_E_NO_EVENTS_AVAILABLE instead of waiting.
#define MF_EVENT_FLAG_NO_WAIT 0x00000001u

struct IMFMediaEvent : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* extendedType) = 0;
    // Two results are in play: the return value covers this call, while status carries what the
    // event reports.
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) = 0;

protected:
    ~IMFMediaEvent() = default;
};

// Mirrors IMFMediaEventQueue, so an implementer can forward to a queue. QueueEvent here takes the
// event's fields and corresponds to the queue's QueueEventParamVar, not to its QueueEvent.
struct IMFMediaEventGenerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
    // One request may be pending at a time; a second is refused with MF_E_MULTIPLE_SUBSCRIBERS.
    // Each completion yields one event, so a listener calls this again to get the next.
    virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                 const PROPVARIANT* value) = 0;

protected:
    ~IMFMediaEventGenerator() = default;
};

// ---- device manager of Direct3D 11 ----------------------------------------------------------
struct IMFDXGIDeviceManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CloseDeviceHandle(HANDLE device) = 0;
    // With block false, a device held through another handle gives MF_E_DXGI_VIDEO_DEVICE_LOCKED.
    // After a device change the answer is MF_E_DXGI_NEW_VIDEO_DEVICE, and the caller has to close
    // the handle and open a new one.
    virtual HRESULT STDMETHODCALLTYPE LockDevice(HANDLE device, REFIID riid, void** object, BOOL block) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenDeviceHandle(HANDLE* device) = 0;
    // resetToken is the number handed out when the manager was created; it ties the right to
    // replace the device to the creator.
    virtual HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT resetToken) = 0;
    virtual HRESULT STDMETHODCALLTYPE TestDevice(HANDLE device) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockDevice(HANDLE device, BOOL saveState) = 0;

protected:
    ~IMFDXGIDeviceManager() = default;
};

// QueryInterface matches on these values, so modules built with different ones would not recognise
// each other's interfaces.
COMPAT_DECLARE_UUID(IMFAttributes, 0x483295da, 0xd4d7, 0x5013, 0xa9, 0x8d, 0x06, 0x96, 0x22, 0x00, 0xce, 0xc9);
COMPAT_DECLARE_UUID(IMFMediaType, 0xd0275081, 0x8bc1, 0x5dff, 0xb6, 0xe8, 0x03, 0x0d, 0x5a, 0xd2, 0x31, 0x4d);
COMPAT_DECLARE_UUID(IMFMediaBuffer, 0xba666136, 0xde2e, 0x5b25, 0x8d, 0xf7, 0xb5, 0xfc, 0xa0, 0x81, 0x53, 0x6a);
COMPAT_DECLARE_UUID(IMF2DBuffer, 0xbca5da78, 0xbf00, 0x5ddb, 0x83, 0x30, 0x11, 0x95, 0x95, 0x9a, 0xf6, 0x85);
COMPAT_DECLARE_UUID(IMFDXGIBuffer, 0x07718ff2, 0x536c, 0x5ef8, 0x89, 0xc7, 0x25, 0x8d, 0x53, 0xd5, 0x4f, 0xa5);
COMPAT_DECLARE_UUID(IMFSample, 0xc068c3c7, 0x7621, 0x5752, 0x8e, 0xd3, 0xb6, 0xec, 0x77, 0x32, 0xbf, 0x4a);
COMPAT_DECLARE_UUID(IMFAsyncResult, 0x487ad3ae, 0x4dad, 0x5c52, 0xb8, 0x84, 0xad, 0x5e, 0xca, 0x86, 0x1f, 0xe6);
COMPAT_DECLARE_UUID(IMFAsyncCallback, 0x4a3833f4, 0xcf91, 0x5970, 0x91, 0x66, 0xdb, 0x0e, 0x09, 0x70, 0x03, 0x9b);
COMPAT_DECLARE_UUID(IMFMediaEvent, 0xf1eea1bd, 0xbedc, 0x57d3, 0xa0, 0xc3, 0xbf, 0x25, 0x4b, 0x00, 0x06, 0x9e);
COMPAT_DECLARE_UUID(IMFMediaEventGenerator, 0x1757185b, 0x2704, 0x5b8e, 0xb8, 0x1f, 0xb6, 0x98, 0x02, 0xae, 0x93, 0x37);
COMPAT_DECLARE_UUID(IMFDXGIDeviceManager, 0xcfd365a4, 0xd65b, 0x5ce0, 0xba, 0xac, 0xc7, 0xe5, 0xe5, 0xf0, 0x1c, 0x94);
