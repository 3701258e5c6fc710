#pragma once
// Stand-in for the runtime's observable property set ("Windows.Foundation.Collections.PropertySet")
// and the map and event faces it offers. Only the key and value types the product uses, HSTRING
// keys and IInspectable* values, have interface identifiers.
//
// The set is made by its class's activation factory (RoGetActivationFactory, then
// IActivationFactory::ActivateInstance). Keys compare character by character (letter case
// counts); a null HSTRING is the empty key. Values may be null. The set holds one reference to
// each value and to each registered handler. It may be used from any thread: every call takes the
// set's lock, and handlers run after the change, synchronously on the changing thread, with the
// lock released, so that a handler may read or change the set again.
#include <eventtoken.h>
#include <inspectable.h>
#include <rpcndr.h>

#define RuntimeClass_Windows_Foundation_Collections_PropertySet L"Windows.Foundation.Collections.PropertySet"

#ifndef E_BOUNDS
#define E_BOUNDS ((HRESULT)0x8000000Bu)
#endif

namespace ABI {
namespace Windows {
namespace Foundation {
namespace Collections {

enum CollectionChange {
    CollectionChange_Reset = 0,
    CollectionChange_ItemInserted = 1,
    CollectionChange_ItemRemoved = 2,
    CollectionChange_ItemChanged = 3,
};

template <class K>
struct IMapChangedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_CollectionChange(CollectionChange* change) = 0;
    // A new copy of the key, which the caller deletes.
    virtual HRESULT STDMETHODCALLTYPE get_Key(K* key) = 0;
};

template <class K, class V>
struct IObservableMap;

template <class K, class V>
struct MapChangedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IObservableMap<K, V>* sender, IMapChangedEventArgs<K>* event) = 0;
};

template <class K, class V>
struct IObservableMap : IInspectable {
    // Registers the handler (one reference held until it is removed or the set goes). E_INVALIDARG
    // for a null handler or token place.
    virtual HRESULT STDMETHODCALLTYPE add_MapChanged(MapChangedEventHandler<K, V>* handler,
                                                     EventRegistrationToken* token) = 0;
    // Removes the registration and releases its handler; an unknown token changes nothing (S_OK).
    virtual HRESULT STDMETHODCALLTYPE remove_MapChanged(EventRegistrationToken token) = 0;
};

template <class K, class V>
struct IMap : IInspectable {
    // The value under the key, with a reference; E_BOUNDS when the key is absent.
    virtual HRESULT STDMETHODCALLTYPE Lookup(K key, V* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(unsigned int* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE HasKey(K key, boolean* found) = 0;
    // Puts the value under the key; *replaced tells whether the key held one before (the change
    // is then ItemChanged, else ItemInserted).
    virtual HRESULT STDMETHODCALLTYPE Insert(K key, V value, boolean* replaced) = 0;
    // E_BOUNDS when the key is absent (nothing raised).
    virtual HRESULT STDMETHODCALLTYPE Remove(K key) = 0;
};

// The set's class face; its map and change event are the two interfaces above.
struct IPropertySet : IInspectable {};

}  // namespace Collections
}  // namespace Foundation
}  // namespace Windows
}  // namespace ABI

// The macro takes one type name: the instantiations get plain names first.
namespace compat_winrt_collections {
using namespace ABI::Windows::Foundation::Collections;
typedef IMap<HSTRING, IInspectable*> Map;
typedef IObservableMap<HSTRING, IInspectable*> ObservableMap;
typedef IMapChangedEventArgs<HSTRING> MapChangedEventArgs;
typedef MapChangedEventHandler<HSTRING, IInspectable*> MapChangedHandler;
}  // namespace compat_winrt_collections

COMPAT_DECLARE_UUID(ABI::Windows::Foundation::Collections::IPropertySet, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51,
                    0x3C, 0x7E, 0x21, 0x4D, 0x88, 0x10);
COMPAT_DECLARE_UUID(compat_winrt_collections::Map, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E, 0x21, 0x4D,
                    0x88, 0x11);
COMPAT_DECLARE_UUID(compat_winrt_collections::ObservableMap, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E,
                    0x21, 0x4D, 0x88, 0x12);
COMPAT_DECLARE_UUID(compat_winrt_collections::MapChangedEventArgs, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C,
                    0x7E, 0x21, 0x4D, 0x88, 0x13);
COMPAT_DECLARE_UUID(compat_winrt_collections::MapChangedHandler, 0x6E1B6D3A, 0x2F0C, 0x4B8E, 0x9A, 0x51, 0x3C, 0x7E,
                    0x21, 0x4D, 0x88, 0x14);
