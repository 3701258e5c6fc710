// The encoder edition's interface root: quoted wide identifiers, and the reference-count getter
// only on the implementation template.
#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

#include "platform/interface.h"
#include "platform/propertyinfo.h"
#include "platform/propertystorage.h"

namespace {

// Settles at compile time, through a detection trait, which class offers GetRefCount, then checks
// at run time the identifier texts and how QueryInterface matches them.
template <class T, class = void>
struct HasGetRefCount : std::false_type {};
// Chosen only when the GetRefCount call compiles for T; otherwise substitution fails quietly and
// the false primary template stands.
template <class T>
struct HasGetRefCount<T, std::void_t<decltype(std::declval<T&>().GetRefCount())>> : std::true_type {};

static_assert(!HasGetRefCount<neb::NEBInterface>::value, "the root has no reference-count getter");
static_assert(HasGetRefCount<neb::NEBInterfaceImpl<neb::NEBInterface>>::value,
              "the implementation template adds one");

class Plain : public neb::NEBInterfaceImpl<neb::NEBInterface> {};

TEST(EncoderInterfaceRoot, IdentifiersAreQuotedWideNames) {
    EXPECT_STREQ(neb::NEBInterface::IID(), L"\"NEBUnknown\"");
    EXPECT_STREQ(neb::NEBPropertyStorage::IID(), L"\"NEBPropertyStorage\"");
    EXPECT_STREQ(neb::NEBPropertyStorageEx::IID(), L"\"NEBPropertyStorageEx\"");
    EXPECT_STREQ(neb::NEBClonable::IID(), L"\"NEBClonable\"");
    EXPECT_STREQ(NEB_IID_TEXT(NEBJxdBuffer), L"\"NEBJxdBuffer\"");
    EXPECT_STREQ(NEB_IID_TEXT(NEBEncoderTQEJXD), L"\"NEBEncoderTQEJXD\"");
    // EXPECT_EQ on two pointers compares addresses, so an equal text stored elsewhere would fail
    // here, unlike in the EXPECT_STREQ lines.
    EXPECT_EQ(neb::NEBPropertyStorageEx::IID(), neb::NEBPropertyStorageEx::s_iid) << "the exported text itself";
}

TEST(EncoderInterfaceRoot, OnlyTheQuotedFormAnswers) {
    auto* object = new Plain;
    object->Acquire();
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(L"NEBUnknown", &out), neb::NEB_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->QueryInterface(L"\"NEBUnknown\"", &out), neb::NEB_OK);
    EXPECT_EQ(out, static_cast<neb::NEBInterface*>(object));
    // One reference comes from Acquire and one from the successful query; the refused query added
    // none. The two releases below give these back, so the count goes 2, 1, 0.
    EXPECT_EQ(object->GetRefCount(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(object->Release(), 0);
}

}  // namespace
