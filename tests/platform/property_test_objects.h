#pragma once
// Objects shared by the property storage tests: storages over a test interface, a clonable
// object standing in for a buffer, and a listener that records what it hears.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/interface.h"
#include "platform/propertyinfo.h"
#include "platform/propertystorage.h"
#include "platform/refptr.h"

namespace proptest {

class ITestBag : public virtual neb::NEBInterface {
public:
    NEB_DECLARE_IID(ITestBag)
};

// Records its own change hook, so tests see that it runs, and runs before the listeners.
template <class Storage>
class Recording : public Storage {
public:
    void OnPropertyChanged(const wchar_t* name) override { events->push_back(L"hook:" + std::wstring(name)); }
    std::vector<std::wstring>* events = &ownEvents;
    std::vector<std::wstring> ownEvents;
};

using Bag = Recording<neb::NEBPropertyStorageImpl_T<neb::NEBInterfaceImpl<ITestBag>>>;
using DescribedBag = Recording<neb::NEBPropertyStorageExImpl_T<neb::NEBInterfaceImpl<ITestBag>>>;

// Creates a storage the way creation functions do: the caller owns one reference.
template <class T>
neb::NEBRefPtr<T> Make() {
    return neb::NEBRefPtr<T>(new T);
}

// Stands in for a buffer: clonable, counts the clones it makes, can be told to fail.
class TestClonable : public neb::NEBInterfaceImpl<neb::NEBClonable> {
public:
    neb::NEB_ERROR Clone(neb::NEBClonable** clone) override {
        if (cloneResult != neb::NEB_OK && cloneResult != neb::NEB_REPEAT) return cloneResult;
        ++clones;
        auto* copy = new TestClonable;
        copy->Acquire();
        *clone = copy;
        return cloneResult;
    }
    neb::NEB_ERROR cloneResult = neb::NEB_OK;
    int clones = 0;
};

// Records every notification in a shared event list; an optional action runs inside it.
class TestListener : public neb::NEBPropertyStorageListener {
public:
    TestListener(std::wstring tag, std::vector<std::wstring>* events) : m_tag(std::move(tag)), m_events(events) {}
    void OnPropertyChanged(const wchar_t* name) override {
        m_events->push_back(m_tag + L":" + name);
        if (action) action();
    }
    std::function<void()> action;

private:
    std::wstring m_tag;
    std::vector<std::wstring>* m_events;
};

inline int32_t Refs(neb::NEBInterface* object) { return object->GetRefCount(); }

// Expects `object` to answer each identifier with one added reference, and to refuse
// "NEBClonable" without touching the out-pointer.
inline void ExpectAnswers(neb::NEBInterface* object, std::initializer_list<neb::NEBIID> answered) {
    const int32_t refs = object->GetRefCount();
    for (neb::NEBIID iid : answered) {
        SCOPED_TRACE(iid);
        void* out = nullptr;
        ASSERT_EQ(neb::NEB_OK, object->QueryInterface(iid, &out));
        EXPECT_EQ(refs + 1, object->GetRefCount());
        object->Release();
    }
    void* out = nullptr;
    EXPECT_EQ(neb::NEB_NO_INTERFACE, object->QueryInterface(neb::NEBClonable::IID(), &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(refs, object->GetRefCount());
}

}  // namespace proptest
