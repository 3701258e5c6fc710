#pragma once
// A framework object holding one COM pointer, so that a COM object (an input or output sample)
// can travel along the chain as an interface value in a picture's property storage.
#include <atlbase.h>

#include "platform/interface.h"
#include "platform/propertystorage.h"
#include "platform/refptr.h"

class NEBIUnknownContainer : public neb::NEBInterfaceImpl<neb::NEBInterface> {
public:
    // Adds a reference to the object; the destructor releases it.
    explicit NEBIUnknownContainer(IUnknown* object) : m_object(object) {}

    // The held object, without a reference.
    IUnknown* GetUnknown() { return m_object; }

    // The COM object held in a container under `name`, asked for as T, with a reference; null
    // when the storage has no container there.
    template <class T>
    static ATL::CComPtr<T> Find(neb::NEBPropertyStorage* storage, const wchar_t* name) {
        ATL::CComPtr<T> found;
        neb::NEBInterface* value = nullptr;
        if (!storage || storage->GetProperty(name, &value) != neb::NEB_OK || !value) return found;
        NEBIUnknownContainer* container = dynamic_cast<NEBIUnknownContainer*>(value);
        if (container && container->m_object)
            container->m_object->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&found));
        value->Release();
        return found;
    }

private:
    ATL::CComPtr<IUnknown> m_object;
};
