#pragma once
// Stand-in for the free-threaded marshaler, which makes an object agile: callable from any
// thread without a proxy. This process has no apartments and marshals nothing, so the marshaler
// only answers its queries; IMarshal carries no operations here.
#include <unknwn.h>

// The marshaling face; an object aggregating the free-threaded marshaler answers it.
struct IMarshal : IUnknown {};

// The marker of an object that may be called from any thread.
struct IAgileObject : IUnknown {};

COMPAT_DECLARE_UUID(IMarshal, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21, 0x4D, 0x88, 0x1A);
COMPAT_DECLARE_UUID(IAgileObject, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21, 0x4D, 0x88, 0x1B);

#pragma GCC visibility push(default)
extern "C" {

// A new free-threaded marshaler aggregated by `outer` (or standing alone when outer is null):
// *marshaler is its own IUnknown, which the outer object keeps and asks for IMarshal when it is
// asked for that; the IMarshal face counts its references on the outer object. E_INVALIDARG for
// a null result place, E_OUTOFMEMORY.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler);
}
#pragma GCC visibility pop
