#include "platform/propertystorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "core_test_objects.h"
#include "property_test_objects.h"

using namespace neb;
using namespace proptest;

namespace {

int64_t Int64Of(NEBPropertyStorage* storage, const wchar_t* name) {
    NEBVariant value;
    EXPECT_EQ(NEB_OK, storage->GetProperty(name, &value)) << name;
    EXPECT_EQ(NEB_VARIANT_INT64, value.type) << name;
    return value.int64Val;
}

NEBInterface* InterfaceOf(NEBPropertyStorage* storage, const wchar_t* name) {
    NEBVariant value;
    EXPECT_EQ(NEB_OK, storage->GetProperty(name, &value)) << name;
    return value;  // the storage keeps its own reference
}

// A record no variant function accepts, so copying it fails.
NEBVARIANT BrokenRecord() {
    NEBVARIANT broken{};
    broken.type = static_cast<NEB_VARIANT_TYPE>(7);
    return broken;
}

}  // namespace

TEST(PropertyStorage, NamesAreCaseSensitive) {
    auto bag = Make<Bag>();
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"A", 1));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"a", 2));
    EXPECT_EQ(2, bag->GetPropertyCount());
    EXPECT_EQ(1, Int64Of(bag, L"A"));
    EXPECT_EQ(2, Int64Of(bag, L"a"));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"A", 3));
    EXPECT_EQ(2, bag->GetPropertyCount());
    EXPECT_EQ(3, Int64Of(bag, L"A"));
}

TEST(PropertyStorage, AbsentNameGivesNotFoundAndLeavesTheOutputUntouched) {
    auto bag = Make<Bag>();
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"present", 1));
    coretest::TraceCapture trace;

    NEBVariant value(int64_t{42});
    EXPECT_EQ(NEB_NOT_FOUND, bag->GetProperty(L"absent", static_cast<NEBVARIANT*>(&value)));
    EXPECT_EQ(NEB_VARIANT_INT64, value.type);
    EXPECT_EQ(42, value.int64Val);
    EXPECT_FALSE(bag->HasProperty(L"absent"));

    int32_t number = 7;
    EXPECT_EQ(NEB_NOT_FOUND, bag->GetProperty(L"absent", &number));
    EXPECT_EQ(7, number);

    auto thing = Make<coretest::TestThing>();
    NEBInterface* pointer = thing;
    EXPECT_EQ(NEB_NOT_FOUND, bag->GetProperty(L"absent", &pointer));
    EXPECT_EQ(static_cast<NEBInterface*>(thing), pointer);
    EXPECT_EQ(1, Refs(thing));
    EXPECT_TRUE(trace.lines.empty());
}

TEST(PropertyStorage, ValuesAreCopiedInAndOut) {
    auto bag = Make<Bag>();
    auto thing = Make<coretest::TestThing>();
    {
        NEBVariant text(L"first");
        ASSERT_EQ(NEB_OK, bag->SetProperty(L"text", static_cast<NEBVARIANT>(text)));
        text = NEBVariant(L"changed");  // the caller's variant stays its own
        ASSERT_EQ(NEB_OK, bag->SetProperty(L"thing", NEBVariant(static_cast<NEBInterface*>(thing))));
    }
    EXPECT_EQ(2, Refs(thing));  // the stored value holds one reference

    // Reading a text into a variant that held an interface gives that interface back and
    // hands out a fresh copy of the text.
    NEBVariant out(static_cast<NEBInterface*>(thing));
    EXPECT_EQ(3, Refs(thing));
    ASSERT_EQ(NEB_OK, bag->GetProperty(L"text", static_cast<NEBVARIANT*>(&out)));
    EXPECT_EQ(2, Refs(thing));
    ASSERT_EQ(NEB_VARIANT_WSTRING, out.type);
    EXPECT_STREQ(L"first", out.wstringVal);
    NEBVariant again;
    ASSERT_EQ(NEB_OK, bag->GetProperty(L"text", static_cast<NEBVARIANT*>(&again)));
    EXPECT_NE(out.wstringVal, again.wstringVal);

    ASSERT_EQ(NEB_OK, bag->SetProperty(L"thing", 5));  // replacing gives the reference back
    EXPECT_EQ(1, Refs(thing));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"thing", NEBVariant(static_cast<NEBInterface*>(thing))));
    EXPECT_EQ(NEB_OK, bag->Clear());
    EXPECT_EQ(0, bag->GetPropertyCount());
    EXPECT_EQ(1, Refs(thing));
}

TEST(PropertyStorage, ValuesLiveAsLongAsTheStorage) {
    int deleted = 0;
    {
        auto bag = Make<Bag>();
        NEBInterface* thing = new coretest::TestThing(&deleted);
        ASSERT_EQ(NEB_OK, bag->SetProperty(L"thing", NEBVariant(thing)));
        EXPECT_EQ(0, deleted);
    }
    EXPECT_EQ(1, deleted);
}

TEST(PropertyStorage, FailedCopyKeepsTheFormerValueAndTellsNobody) {
    auto bag = Make<Bag>();
    std::vector<std::wstring> events;
    bag->events = &events;
    TestListener listener(L"L", &events);
    bag->RegisterListener(&listener);
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"kept", 1));
    events.clear();
    coretest::AssertCapture asserts;

    EXPECT_EQ(NEB_INVALID_PARAM, bag->SetProperty(L"kept", BrokenRecord()));
    EXPECT_EQ(NEB_INVALID_PARAM, bag->SetProperty(L"new", BrokenRecord()));
    EXPECT_EQ(1, Int64Of(bag, L"kept"));
    EXPECT_FALSE(bag->HasProperty(L"new"));
    EXPECT_EQ(1, bag->GetPropertyCount());
    EXPECT_TRUE(events.empty());
    bag->UnregisterListener(&listener);
}

TEST(PropertyStorage, TypedReadsAndWrites) {
    auto bag = Make<Bag>();
    auto thing = Make<coretest::TestThing>();
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"int", int32_t{-5}));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"big", int64_t{0x100000002}));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"double", 2.75));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"flag", true));
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"thing", thing));  // a smart pointer: its interface
    ASSERT_EQ(NEB_OK, bag->SetProperty(L"text", L"12"));

    NEBVariant stored;
    ASSERT_EQ(NEB_OK, bag->GetProperty(L"int", &stored));
    EXPECT_EQ(NEB_VARIANT_INT64, stored.type);  // 32-bit integers are stored as int64

    int32_t i = 0;
    uint32_t u = 0;
    int64_t l = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    EXPECT_EQ(NEB_OK, bag->GetProperty(L"int", &i));
    EXPECT_EQ(-5, i);
    EXPECT_EQ(NEB_OK, bag->GetProperty(L"big", &u));
    EXPECT_EQ(2u, u);  // the low 32 bits
    EXPECT_EQ(NEB_OK, bag->GetProperty(L"big", &l));
    EXPECT_EQ(0x100000002, l);
    EXPECT_EQ(NEB_OK, bag->GetProperty(L"double", &f));
    EXPECT_FLOAT_EQ(2.75f, f);
    EXPECT_EQ(NEB_OK, bag->GetProperty(L"double", &d));
    EXPECT_DOUBLE_EQ(2.75, d);
    EXPECT_EQ(NEB_OK, bag->GetProperty(L"flag", &b));
    EXPECT_TRUE(b);
    EXPECT_EQ(NEB_OK, bag->GetProperty(L"text", &i));  // converted through the variant
    EXPECT_EQ(12, i);

    EXPECT_EQ(2, Refs(thing));
    NEBInterface* held = nullptr;
    ASSERT_EQ(NEB_OK, bag->GetProperty(L"thing", &held));
    EXPECT_EQ(static_cast<NEBInterface*>(thing), held);
    EXPECT_EQ(3, Refs(thing));  // acquired for the caller
    held->Release();
    ASSERT_EQ(NEB_OK, bag->GetProperty(L"int", &held));
    EXPECT_EQ(nullptr, held);  // not an interface value
}

TEST(PropertyStorage, AnswersItsInterfaces) {
    auto bag = Make<Bag>();
    ExpectAnswers(bag, {NEBInterface::IID(), ITestBag::IID(), NEBPropertyStorage::IID()});
    void* face = nullptr;
    ASSERT_EQ(NEB_OK, bag->QueryInterface(NEBPropertyStorage::IID(), &face));
    EXPECT_EQ(static_cast<NEBPropertyStorage*>(bag), face);
    static_cast<NEBPropertyStorage*>(face)->Release();
}

// ---- AddTo and CopyTo ----------------------------------------------------------------------

class PropertyCopy : public testing::Test {
protected:
    PropertyCopy() {
        source->SetProperty(L"A", 10);
        source->SetProperty(L"B", 20);
        destination->SetProperty(L"A", 1);
        destination->SetProperty(L"C", 3);
    }
    NEBRefPtr<Bag> source = Make<Bag>();
    NEBRefPtr<Bag> destination = Make<Bag>();
};

TEST_F(PropertyCopy, AddToWithAndWithoutOverwrite) {
    struct Row {
        bool overwrite;
        int64_t a;
    } rows[] = {{false, 1}, {true, 10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.overwrite ? "overwrite" : "keep");
        auto target = Make<Bag>();
        ASSERT_EQ(NEB_OK, destination->CopyTo(target, false));
        ASSERT_EQ(NEB_OK, source->AddTo(target, row.overwrite, false));
        EXPECT_EQ(3, target->GetPropertyCount());
        EXPECT_EQ(row.a, Int64Of(target, L"A"));
        EXPECT_EQ(20, Int64Of(target, L"B"));
        EXPECT_EQ(3, Int64Of(target, L"C"));
    }
}

TEST_F(PropertyCopy, DeepCopyClonesAndShallowCopyShares) {
    NEBRefPtr<TestClonable> buffer = new TestClonable;
    auto thing = Make<coretest::TestThing>();  // an interface that cannot be cloned
    source->SetProperty(L"X", buffer);
    source->SetProperty(L"T", thing);
    ASSERT_EQ(2, Refs(buffer));

    auto shallow = Make<Bag>();
    ASSERT_EQ(NEB_OK, source->AddTo(shallow, true, false));
    EXPECT_EQ(static_cast<NEBInterface*>(buffer), InterfaceOf(shallow, L"X"));
    EXPECT_EQ(3, Refs(buffer));
    EXPECT_EQ(0, buffer->clones);

    auto deep = Make<Bag>();
    ASSERT_EQ(NEB_OK, source->AddTo(deep, true, true));
    NEBInterface* clone = InterfaceOf(deep, L"X");
    ASSERT_NE(nullptr, clone);
    EXPECT_NE(static_cast<NEBInterface*>(buffer), clone);
    EXPECT_EQ(1, Refs(clone));  // only the destination holds the clone
    EXPECT_EQ(3, Refs(buffer));
    EXPECT_EQ(1, buffer->clones);
    EXPECT_EQ(static_cast<NEBInterface*>(thing), InterfaceOf(deep, L"T"));
    EXPECT_EQ(20, Int64Of(deep, L"B"));
}

TEST_F(PropertyCopy, FailedCloneStopsTheCopy) {
    NEBRefPtr<TestClonable> buffer = new TestClonable;
    buffer->cloneResult = NEB_NO_MEMORY;
    source->SetProperty(L"X", buffer);  // after "A" and "B" in name order
    source->SetProperty(L"Z", 26);
    coretest::TraceCapture trace;
    coretest::AssertCapture asserts;

    auto target = Make<Bag>();
    EXPECT_EQ(NEB_NO_MEMORY, source->AddTo(target, true, true));
    EXPECT_TRUE(target->HasProperty(L"A"));  // copied before the failure, and kept
    EXPECT_TRUE(target->HasProperty(L"B"));
    EXPECT_FALSE(target->HasProperty(L"X"));
    EXPECT_FALSE(target->HasProperty(L"Z"));
    ASSERT_EQ(1u, trace.lines.size());
    EXPECT_EQ(L"NEBPropertyStorageImpl", trace.lines[0].scope);
    EXPECT_EQ(L"AddTo() - failed to duplicate buffer=X", trace.lines[0].message);
    ASSERT_EQ(1u, asserts.raised.size());
    EXPECT_EQ("exp_res==neb::NEB_OK || exp_res==neb::NEB_REPEAT", asserts.raised[0].expression);

    // A clone that asks to be repeated still counts as made.
    buffer->cloneResult = NEB_REPEAT;
    EXPECT_EQ(NEB_OK, source->AddTo(target, true, true));
    EXPECT_EQ(26, Int64Of(target, L"Z"));
}

TEST_F(PropertyCopy, NullDestinationIsRefused) {
    coretest::TraceCapture trace;
    coretest::AssertCapture asserts;
    EXPECT_EQ(NEB_INVALID_PARAM, source->AddTo(nullptr, true, false));
    EXPECT_EQ(NEB_INVALID_PARAM, source->CopyTo(nullptr, false));
    ASSERT_EQ(2u, trace.lines.size());
    for (const auto& line : trace.lines) {
        EXPECT_EQ(L"NEBPropertyStorageImpl", line.scope);
        EXPECT_EQ(L"CopyTo() - Invalid Param", line.message);
    }
    EXPECT_EQ(2u, asserts.raised.size());
}

TEST_F(PropertyCopy, OntoItselfNothingChanges) {
    NEBRefPtr<TestClonable> buffer = new TestClonable;
    source->SetProperty(L"X", buffer);
    std::vector<std::wstring> events;
    source->events = &events;
    TestListener listener(L"L", &events);
    source->RegisterListener(&listener);

    EXPECT_EQ(NEB_OK, source->AddTo(source, true, true));
    EXPECT_EQ(NEB_OK, source->CopyTo(source, true));
    EXPECT_EQ(3, source->GetPropertyCount());
    EXPECT_EQ(10, Int64Of(source, L"A"));
    EXPECT_EQ(static_cast<NEBInterface*>(buffer), InterfaceOf(source, L"X"));
    EXPECT_EQ(0, buffer->clones);
    EXPECT_TRUE(events.empty());
    source->UnregisterListener(&listener);
}

TEST_F(PropertyCopy, CopyToEmptiesTheDestinationFirst) {
    std::vector<std::wstring> events;
    destination->events = &events;
    TestListener listener(L"L", &events);
    destination->RegisterListener(&listener);

    ASSERT_EQ(NEB_OK, source->CopyTo(destination, false));
    EXPECT_EQ(2, destination->GetPropertyCount());
    EXPECT_FALSE(destination->HasProperty(L"C"));
    EXPECT_EQ(10, Int64Of(destination, L"A"));
    // The destination hears of every copied entry, its own hook first.
    const std::vector<std::wstring> expected = {L"hook:A", L"L:A", L"hook:B", L"L:B"};
    EXPECT_EQ(expected, events);
    destination->UnregisterListener(&listener);
}

// A destination whose listener takes entries away from the source while the copy runs.
TEST_F(PropertyCopy, SourceChangedByTheDestinationsListener) {
    source->SetProperty(L"C", 30);
    TestListener listener(L"L", &source->ownEvents);
    listener.action = [&] { source->Clear(); };
    auto target = Make<Bag>();
    target->RegisterListener(&listener);
    EXPECT_EQ(NEB_OK, source->AddTo(target, true, false));
    EXPECT_EQ(1, target->GetPropertyCount());  // "A" was copied, then the source was empty
    target->UnregisterListener(&listener);
}

// ---- listeners -----------------------------------------------------------------------------

class PropertyListeners : public testing::Test {
protected:
    PropertyListeners() { bag->events = &events; }
    std::vector<std::wstring> events;
    NEBRefPtr<Bag> bag = Make<Bag>();
};

TEST_F(PropertyListeners, OneNotificationPerSetAfterTheHook) {
    TestListener listener(L"L", &events);
    bag->RegisterListener(&listener);
    bag->SetProperty(L"x", 1);
    bag->SetProperty(L"x", 1);
    bag->SetProperty(L"y", 2);
    const std::vector<std::wstring> expected = {L"hook:x", L"L:x", L"hook:x", L"L:x", L"hook:y", L"L:y"};
    EXPECT_EQ(expected, events);

    events.clear();
    bag->Clear();  // clearing tells nobody
    EXPECT_TRUE(events.empty());
    bag->UnregisterListener(&listener);
}

TEST_F(PropertyListeners, NoneAfterUnregistering) {
    TestListener listener(L"L", &events);
    struct Row {
        const char* name;
        int registrations;
    } rows[] = {{"once", 1}, {"twice", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < row.registrations; ++i) bag->RegisterListener(&listener);
        bag->SetProperty(L"x", 1);
        EXPECT_EQ(2u, events.size());  // the hook and one notification
        bag->UnregisterListener(&listener);
        events.clear();
        bag->SetProperty(L"x", 2);
        const std::vector<std::wstring> hookOnly = {L"hook:x"};
        EXPECT_EQ(hookOnly, events);
        events.clear();
    }
    bag->UnregisterListener(nullptr);  // not registered: nothing happens
    bag->RegisterListener(nullptr);    // refused, never called
    EXPECT_EQ(NEB_OK, bag->SetProperty(L"x", 3));
}

TEST_F(PropertyListeners, AListenerMayUnregisterItselfOrAnother) {
    // Listeners are told in address order, so both orders of the two are covered by letting
    // each one remove the other in turn.
    for (int remover = 0; remover < 2; ++remover) {
        SCOPED_TRACE(remover);
        auto* first = new TestListener(L"first", &events);
        auto* second = new TestListener(L"second", &events);
        TestListener* listeners[2] = {first, second};
        TestListener* self = listeners[remover];
        TestListener* other = listeners[1 - remover];
        bool otherDeleted = false;
        self->action = [&] {
            bag->UnregisterListener(self);
            if (!otherDeleted) {
                bag->UnregisterListener(other);
                delete other;  // gone: it must not be called in this round
                otherDeleted = true;
            }
        };
        bag->RegisterListener(first);
        bag->RegisterListener(second);
        events.clear();
        bag->SetProperty(L"x", 1);
        bag->SetProperty(L"x", 2);
        // The remover heard the first change once; the other one was told before it or not at
        // all, never after it had been taken away.
        const std::wstring selfTag = remover == 0 ? L"first:" : L"second:";
        size_t selfCalls = 0;
        size_t otherCallsAfter = 0;
        for (const auto& event : events) {
            if (event.rfind(selfTag, 0) == 0)
                ++selfCalls;
            else if (event.rfind(L"hook:", 0) != 0 && selfCalls > 0)
                ++otherCallsAfter;
        }
        EXPECT_EQ(1u, selfCalls);
        EXPECT_EQ(0u, otherCallsAfter);
        delete self;
    }
}

TEST_F(PropertyListeners, AListenerMaySetPropertiesAndRegisterOthers) {
    TestListener late(L"late", &events);
    TestListener listener(L"L", &events);
    listener.action = [&] {
        bag->RegisterListener(&late);
        if (!bag->HasProperty(L"echo")) bag->SetProperty(L"echo", 1);
    };
    bag->RegisterListener(&listener);
    bag->SetProperty(L"x", 1);
    EXPECT_TRUE(bag->HasProperty(L"echo"));
    bag->UnregisterListener(&listener);
    bag->UnregisterListener(&late);
}

// An object kept as a value of the storage it listens to goes when the values go, and
// unregisters (and looks at the storage) on its way out: the storage must still be whole then.
TEST(PropertyStorageValues, AValueMayCallBackIntoTheStorageAsItGoes) {
    class KeptListener : public NEBInterfaceImpl<NEBInterface>, public NEBPropertyStorageListener {
    public:
        KeptListener(NEBPropertyStorage* storage, std::vector<std::wstring>* seen)
            : m_storage(storage), m_seen(seen) {
            m_storage->RegisterListener(this);
        }
        ~KeptListener() override {
            m_storage->UnregisterListener(this);
            m_seen->push_back(m_storage->HasProperty(L"other") ? L"other" : L"none");
        }
        void OnPropertyChanged(const wchar_t*) override {}

    private:
        NEBPropertyStorage* m_storage;
        std::vector<std::wstring>* m_seen;
    };
    // "a" sorts before "other", so the map's root goes first while clearing.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cleared");
        std::vector<std::wstring> seen;
        auto bag = Make<Bag>();
        ASSERT_EQ(NEB_OK, bag->SetProperty(L"other", 1));
        ASSERT_EQ(NEB_OK, bag->SetProperty(L"a", NEBVariant(static_cast<NEBInterface*>(new KeptListener(bag, &seen)))));
        if (destroy)
            bag = 0;
        else
            EXPECT_EQ(NEB_OK, bag->Clear());
        EXPECT_EQ(std::vector<std::wstring>{L"none"}, seen);
    }
}

// Listeners come and go on another thread while this one sets properties: the listener set is
// guarded, and a listener is only told while it is registered.
TEST_F(PropertyListeners, RegisteringOnAnotherThreadWhileNotifying) {
    std::atomic<int> heard{0};
    struct Counting : NEBPropertyStorageListener {
        explicit Counting(std::atomic<int>* count) : count(count) {}
        void OnPropertyChanged(const wchar_t*) override { ++*count; }
        std::atomic<int>* count;
    } counting(&heard);
    std::vector<std::wstring> ignored;
    bag->events = &ignored;

    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            bag->RegisterListener(&counting);
            bag->UnregisterListener(&counting);
        }
    });
    for (int i = 0; i < 2000; ++i) bag->SetProperty(L"x", i);
    done = true;
    churn.join();
    bag->SetProperty(L"x", -1);  // unregistered for good: not heard
    EXPECT_LE(heard.load(), 2000);
}

// A host sets properties while connector threads read them for their frames. Every read is a
// whole value of the reader's own: a number never torn, a text never half replaced, an object
// alive for as long as the reader holds it, also while names are added and the storage cleared.
TEST(PropertyStorageThreads, WritersAndReadersOfNumbersTextsAndObjects) {
    using Storage = NEBPropertyStorageImpl_T<NEBInterfaceImpl<ITestBag>>;
    auto storage = Make<Storage>();
    constexpr int kWrites = 3000;
    std::atomic<int> writersLeft{2};
    // A number whose halves agree, and a text of fixed length that spells it.
    auto numberOf = [](int i) { return (static_cast<int64_t>(i) << 32) | i; };
    auto textOf = [](int i) {
        wchar_t text[16];
        swprintf(text, 16, L"text %08d", i);
        return std::wstring(text);
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kWrites; ++i) {
            storage->SetProperty(L"number", numberOf(i));
            storage->SetProperty(L"text", textOf(i).c_str());
            // The storage holds the only reference: the former object goes as it is replaced.
            storage->SetProperty(L"object", NEBVariant(static_cast<NEBInterface*>(new TestClonable)));
        }
        --writersLeft;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kWrites; ++i) {
            storage->SetProperty((L"extra" + std::to_wstring(i % 50)).c_str(), i);
            if (i % 100 == 99) storage->Clear();
        }
        --writersLeft;
    });
    for (int reader = 0; reader < 3; ++reader) {
        threads.emplace_back([&, reader] {
            auto copy = Make<Storage>();
            while (writersLeft > 0) {
                NEBVariant value;
                if (storage->GetProperty(L"number", &value) == NEB_OK) {
                    ASSERT_EQ(NEB_VARIANT_INT64, value.type);
                    ASSERT_EQ(value.int64Val >> 32, value.int64Val & 0xFFFFFFFF);
                }
                if (storage->GetProperty(L"text", &value) == NEB_OK) {
                    ASSERT_EQ(NEB_VARIANT_WSTRING, value.type);
                    ASSERT_EQ(13u, std::wcslen(value.wstringVal));
                    ASSERT_EQ(0, std::wcsncmp(value.wstringVal, L"text ", 5));
                }
                if (storage->GetProperty(L"object", &value) == NEB_OK) {
                    NEBInterface* object = value;
                    ASSERT_TRUE(object);
                    ASSERT_GE(Refs(object), 1);
                }
                storage->HasProperty(L"extra7");
                ASSERT_GE(storage->GetPropertyCount(), 0);
                if (reader == 0) {
                    ASSERT_EQ(NEB_OK, storage->CopyTo(copy, false));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}
