#pragma once
// Stand-in for the Media Foundation result codes: the ones the transform and its hosts check.
// Codes whose value the product relies on are the platform's; the few that only this stand-in
// returns (missing attribute, wrong attribute type, no event, locked device) carry values of our
// own in the same facility.
#include <windows.h>

#define MF_E_BUFFERTOOSMALL ((HRESULT)0xC00D36B1u)
#define MF_E_INVALIDREQUEST ((HRESULT)0xC00D36B2u)
#define MF_E_INVALIDSTREAMNUMBER ((HRESULT)0xC00D36B3u)
#define MF_E_INVALIDMEDIATYPE ((HRESULT)0xC00D36B4u)
#define MF_E_NOTACCEPTING ((HRESULT)0xC00D36B5u)
#define MF_E_NO_MORE_TYPES ((HRESULT)0xC00D36B9u)
#define MF_E_SHUTDOWN ((HRESULT)0xC00D3E85u)
#define MF_E_TRANSFORM_TYPE_NOT_SET ((HRESULT)0xC00D6D60u)
#define MF_E_TRANSFORM_NEED_MORE_INPUT ((HRESULT)0xC00D6D72u)
#define MF_E_UNSUPPORTED_D3D_TYPE ((HRESULT)0xC00D6D76u)
#define MF_E_TRANSFORM_ASYNC_LOCKED ((HRESULT)0xC00D6D77u)

// The device behind a device manager was replaced since the handle was opened.
#define MF_E_DXGI_NEW_VIDEO_DEVICE ((HRESULT)0x80041001u)

// Our own values.
#define MF_E_ATTRIBUTENOTFOUND ((HRESULT)0xC00D3F01u)    // no item under that key
#define MF_E_INVALIDTYPE ((HRESULT)0xC00D3F02u)          // the item has another type
#define MF_E_NO_EVENTS_AVAILABLE ((HRESULT)0xC00D3F03u)  // GetEvent without waiting found none
#define MF_E_MULTIPLE_SUBSCRIBERS ((HRESULT)0xC00D3F04u) // a BeginGetEvent is already pending
#define MF_E_DXGI_VIDEO_DEVICE_LOCKED ((HRESULT)0x80041002u)  // another handle holds the device
#define MF_E_NO_SAMPLE_TIMESTAMP ((HRESULT)0xC00D3F05u)   // the sample has no time (or duration)
