/*
 * Checks what a primitive inherits from NEBPrimitiveImpl, using a subclass whose Process just
 * returns NEB_OK. Each test makes its own primitive with a null first argument and an ID string,
 * so no primitive is shared between tests. They set a state, a status text, a name or a counter
 * and read it back through the getters. The NEBRefPtr in each test holds one reference, so an
 * expected count of 1 means that nobody else holds the object.
 */
#include "framework/primitive.h"

#include <gtest/gtest.h>

#include <string>

#include "core_test_objects.h"
#include "platform/refptr.h"

namespace {

using neb::NEBPrimitive;
using neb::NEBRefPtr;

// The smallest primitive: a Process that does nothing.
class TestPrimitive : public neb::NEBPrimitiveImpl {
public:
    using NEBPrimitiveImpl::NEBPrimitiveImpl;
    neb::NEB_ERROR Process(int32_t, neb::NEBBuffer*, int32_t, neb::NEBBuffer**, bool) override {
        return neb::NEB_OK;
    }
};

// The buffer starts zeroed and one element less than its size is passed, so the text is terminated
// in any case. A description that is not copied comes back as an empty string.
std::wstring Description(NEBPrimitive& primitive) {
    wchar_t buffer[1024] = {};
    primitive.GetErrorDescription(buffer, 1023);
    return buffer;
}

TEST(Primitive, NewPrimitiveIsNotInitialized) {
    NEBRefPtr<TestPrimitive> primitive(new TestPrimitive(nullptr, L"Cat|Test"));
    EXPECT_EQ(neb::NEB_NOT_INITIALIZED, primitive->GetErrorCode());
    EXPECT_EQ(L"Not initialized", Description(*primitive));
    EXPECT_STREQ(L"Cat|Test", primitive->GetID());
    EXPECT_STREQ(L"", primitive->GetName());
    EXPECT_EQ(0, primitive->GetStatus());
    EXPECT_EQ(nullptr, primitive->GetContext());
    EXPECT_EQ(nullptr, primitive->GetPerformanceCounter());
    EXPECT_EQ(1, primitive->GetRefCount());
}

TEST(Primitive, AnswersItsInterfaces) {
    NEBRefPtr<TestPrimitive> primitive(new TestPrimitive(nullptr, L"p"));
    // Each successful query adds a reference, 1 to 2. It is given back through the primitive
    // because face is an untyped pointer, and without that the second name would already see 3.
    for (const char* iid : {"NEBUnknown", "NEBPrimitive", "NEBPropertyStorage", "NEBPropertyStorageEx"}) {
        SCOPED_TRACE(iid);
        void* face = nullptr;
        ASSERT_EQ(neb::NEB_OK, primitive->QueryInterface(iid, &face));
        EXPECT_EQ(2, primitive->GetRefCount());
        primitive->Release();
    }
    void* face = nullptr;
    EXPECT_EQ(neb::NEB_NO_INTERFACE, primitive->QueryInterface("NEBBuffer", &face));
    EXPECT_EQ(nullptr, face);
}

TEST(Primitive, StatusTextIsOneLineAndTracedOnceInTheScopeOfTheId) {
    coretest::TraceCapture trace;
    NEBRefPtr<TestPrimitive> primitive(new TestPrimitive(nullptr, L"Cat|Test"));
    primitive->SetName(L"scaler");
    // The format expands to "a", a line break and "b". The break becomes "; ", giving "a; b", and
    // the trace line also carries the name in front.
    primitive->SetStatusText(neb::NEB_FORMAT_NOT_SUPPORTED, L"%s\n%s", L"a", L"b");
    EXPECT_EQ(neb::NEB_FORMAT_NOT_SUPPORTED, primitive->GetErrorCode());
    EXPECT_EQ(L"a; b", Description(*primitive));
    ASSERT_EQ(1u, trace.lines.size());
    EXPECT_EQ(L"Cat|Test", trace.lines[0].scope);
    EXPECT_EQ(L"scaler : a; b", trace.lines[0].message);

    // Setting a bare state replaces the earlier text with the one for the code and traces nothing,
    // so the line count stays at 1.
    primitive->SetState(neb::NEB_OK);
    EXPECT_EQ(neb::NEB_OK, primitive->GetErrorCode());
    EXPECT_EQ(L"No error", Description(*primitive));
    EXPECT_EQ(1u, trace.lines.size());
}

TEST(Primitive, DescriptionIsCopiedOnlyWhenItFits) {
    NEBRefPtr<TestPrimitive> primitive(new TestPrimitive(nullptr, L"p"));
    // The length has to cover the terminating null: "Not initialized" needs 15 + 1 = 16 and "abc"
    // needs 3 + 1 = 4. One less leaves the buffer as it was.
    const struct {
        const wchar_t* status;  // null: the error code's text, "Not initialized" (15 characters)
        size_t length;
        const wchar_t* expected;
    } cases[] = {
        {nullptr, 16, L"Not initialized"}, {nullptr, 15, L"untouched"},
        {L"abc", 4, L"abc"},               {L"abc", 3, L"untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length);
        if (c.status) {
            primitive->SetStatusText(neb::NEB_FAIL, L"%s", c.status);
        } else {
            primitive->SetState(neb::NEB_NOT_INITIALIZED);
        }
        // Filled beforehand so that a refused copy can be told from an empty description.
        wchar_t buffer[32] = L"untouched";
        primitive->GetErrorDescription(buffer, c.length);
        EXPECT_STREQ(c.expected, buffer);
    }
    EXPECT_NE(neb::NEB_OK, primitive->GetErrorDescription(nullptr, 100));
}

TEST(Primitive, DefaultSlotsAndConnections) {
    NEBRefPtr<TestPrimitive> primitive(new TestPrimitive(nullptr, L"p"));
    EXPECT_EQ(0, primitive->GetInputSlotCount());
    EXPECT_EQ(0, primitive->GetOutputSlotCount());
    // An arbitrary non-null address that is only compared, not dereferenced. It shows that the
    // unimplemented getters leave the caller's pointer alone.
    neb::NEBSlotDescription* marker = reinterpret_cast<neb::NEBSlotDescription*>(0x10);
    neb::NEBSlotDescription* description = marker;
    EXPECT_EQ(neb::NEB_NOT_IMPLEMENTED, primitive->GetInputSlotDescription(0, &description));
    EXPECT_EQ(neb::NEB_NOT_IMPLEMENTED, primitive->GetOutputSlotDescription(0, &description));
    EXPECT_EQ(marker, description);
    EXPECT_EQ(neb::NEB_OK, primitive->ConnectInputSlot(0, nullptr));
    EXPECT_EQ(neb::NEB_OK, primitive->Flush(-1, 0, 0));
    // The output connection answers the error code.
    EXPECT_EQ(neb::NEB_NOT_INITIALIZED, primitive->ConnectOutputSlot(0, nullptr));
    primitive->SetState(neb::NEB_OK);
    EXPECT_EQ(neb::NEB_OK, primitive->ConnectOutputSlot(0, nullptr));
}

TEST(Primitive, InitNamesTheCounterAndTerminateLetsItGo) {
    NEBRefPtr<TestPrimitive> primitive(new TestPrimitive(nullptr, L"Cat|Id"));
    ASSERT_EQ(neb::NEB_OK, primitive->Init());
    // This reference keeps the counter alive past Terminate. The count of 1 below then proves that
    // the primitive let go, and the second counter cannot reuse the address of the first.
    NEBRefPtr<neb::NEBPerformanceCounter> first = primitive->GetPerformanceCounter();
    ASSERT_TRUE(first);
    EXPECT_STREQ(L"Cat|Id", first->GetName());

    EXPECT_EQ(neb::NEB_OK, primitive->Terminate());
    EXPECT_EQ(nullptr, primitive->GetPerformanceCounter());
    EXPECT_EQ(1, first->GetRefCount());

    // Without a name the counter is called after the ID; once a name is set, the next Init uses
    // the name.
    primitive->SetName(L"instance");
    ASSERT_EQ(neb::NEB_OK, primitive->Init());
    neb::NEBPerformanceCounter* second = primitive->GetPerformanceCounter();
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first.operator->(), second);
    EXPECT_STREQ(L"instance", second->GetName());
}

TEST(Primitive, SetPerformanceCounterHoldsTheCounter) {
    NEBRefPtr<TestPrimitive> primitive(new TestPrimitive(nullptr, L"p"));
    NEBRefPtr<neb::NEBPerformanceCounter> counter;
    ASSERT_EQ(neb::NEB_OK, NEBGetPerformanceMonitor()->CreateCounter(L"c", &counter));
    primitive->SetPerformanceCounter(counter);
    EXPECT_EQ(2, counter->GetRefCount());
    EXPECT_EQ(static_cast<neb::NEBPerformanceCounter*>(counter), primitive->GetPerformanceCounter());
    primitive->SetPerformanceCounter(nullptr);
    EXPECT_EQ(1, counter->GetRefCount());
}

}  // namespace
