// The free-threaded marshaler: an aggregatable object whose own IUnknown answers IMarshal. Its
// IMarshal face forwards IUnknown to the outer object, as an aggregated object's faces do, so
// that a query through it reaches the object that made it.
#include <ftm.h>

#include <atomic>
#include <new>

namespace {

class FreeThreadedMarshaler {
public:
    explicit FreeThreadedMarshaler(IUnknown* outer) : m_marshal(this, outer) {}

    IUnknown* Unknown() { return &m_inner; }

private:
    // The non-delegating IUnknown that the outer object keeps.
    class Inner : public IUnknown {
    public:
        explicit Inner(FreeThreadedMarshaler* owner) : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
            if (!object) return E_POINTER;
            *object = nullptr;
            if (IsEqualGUID(iid, __uuidof(IUnknown))) {
                *object = static_cast<IUnknown*>(this);
            } else if (IsEqualGUID(iid, __uuidof(IMarshal))) {
                *object = static_cast<IMarshal*>(&m_owner->m_marshal);
            } else {
                return E_NOINTERFACE;
            }
            static_cast<IUnknown*>(*object)->AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_owner->m_references; }
        ULONG STDMETHODCALLTYPE Release() override {
            const ULONG left = --m_owner->m_references;
            if (left == 0) delete m_owner;
            return left;
        }

    private:
        FreeThreadedMarshaler* const m_owner;
    };

    // IMarshal; its IUnknown is the outer object's, or the inner one when standing alone.
    class Marshal : public IMarshal {
    public:
        Marshal(FreeThreadedMarshaler* owner, IUnknown* outer)
            : m_controlling(outer ? outer : owner->Unknown()) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
            return m_controlling->QueryInterface(iid, object);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_controlling->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_controlling->Release(); }

    private:
        IUnknown* const m_controlling;
    };

    Inner m_inner{this};
    Marshal m_marshal;
    std::atomic<ULONG> m_references{1};
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
    if (!marshaler) return E_INVALIDARG;
    auto* created = new (std::nothrow) FreeThreadedMarshaler(outer);
    *marshaler = created ? created->Unknown() : nullptr;
    return created ? S_OK : E_OUTOFMEMORY;
}
