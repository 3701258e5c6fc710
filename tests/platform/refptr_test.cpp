/*
 * Watches one object's reference count from outside while NEBRefPtr pointers are built, assigned,
 * detached and stored in a vector. The fixture holds one reference of its own, so the expected
 * counts are mostly that one plus the live smart pointers. A test has to leave exactly the
 * fixture's reference behind, because the teardown gives it back and expects the object to die at
 * that moment. The last test stands apart and checks that misuse ends the process.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core_test_objects.h"
#include "platform/refptr.h"

using coretest::ITestOther;
using coretest::ITestThing;
using coretest::TestBoth;
using coretest::TestThing;
using neb::NEBRefPtr;
using neb::NEBRefPtrAdapted;

namespace {

// One object held by the fixture with one reference; tests watch its count and its death.
class RefPtrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is zeroed after creation, so the 1 expected in TearDown counts only a
        // deletion that comes later.
        coretest::Create<TestBoth>(&thing, &deleted);
        deleted = 0;
    }
    void TearDown() override {
        // A leaked reference would show up here as a result above 0, and one release too many in a
        // test as an object that died early.
        EXPECT_EQ(thing->Release(), 0);
        EXPECT_EQ(deleted, 1);
    }
    int32_t Count() const { return thing->GetRefCount(); }

    int deleted = 0;
    ITestThing* thing = nullptr;
};

}  // namespace

// The fixture's reference plus a makes 2, and b makes 3. Both go at the closing brace, which
// leaves 1.
TEST_F(RefPtrTest, ConstructionAndDestructionCountOneReferenceEach) {
    {
        NEBRefPtr<ITestThing> a(thing);
        EXPECT_EQ(Count(), 2);
        NEBRefPtr<ITestThing> b(a);
        EXPECT_EQ(Count(), 3);
        EXPECT_EQ(static_cast<ITestThing*>(b), thing);
        EXPECT_EQ(b->Value(), 7);
    }
    EXPECT_EQ(Count(), 1);
    NEBRefPtr<ITestThing> empty;
    NEBRefPtr<ITestThing> fromZero(0);
    NEBRefPtr<ITestThing> fromNull(static_cast<ITestThing*>(nullptr));
    EXPECT_FALSE(empty);
    EXPECT_FALSE(fromZero);
    EXPECT_FALSE(fromNull);
}

TEST_F(RefPtrTest, QueryingConstructorTakesTheQueriedReferenceOrStaysEmpty) {
    {
        // The pointer types differ, so the object is queried for ITestOther. A count of 2 rather
        // than 3 shows that the reference from the query is taken over and not acquired a second
        // time.
        NEBRefPtr<ITestOther> other(thing);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->Other(), 9);
        EXPECT_EQ(Count(), 2);
        NEBRefPtr<ITestThing> back(other);
        EXPECT_EQ(static_cast<ITestThing*>(back), thing);
        EXPECT_EQ(Count(), 3);
    }
    EXPECT_EQ(Count(), 1);

    int plainDeleted = 0;
    ITestThing* plain = nullptr;
    coretest::Create<TestThing>(&plain, &plainDeleted);
    {
        // TestThing does not answer for ITestOther. The pointer stays empty and the count of plain
        // stays at 1.
        NEBRefPtr<ITestOther> none(plain);
        EXPECT_FALSE(none);
        EXPECT_EQ(plain->GetRefCount(), 1);
        NEBRefPtr<ITestOther> fromNull(static_cast<ITestThing*>(nullptr));
        EXPECT_FALSE(fromNull);
        NEBRefPtr<ITestOther> fromEmpty{NEBRefPtr<ITestThing>()};
        EXPECT_FALSE(fromEmpty);
    }
    EXPECT_EQ(plain->Release(), 0);
    EXPECT_EQ(plainDeleted, 1);
}

TEST_F(RefPtrTest, SelfAssignmentChangesNoCount) {
    NEBRefPtr<ITestThing> p(thing);
    p = static_cast<ITestThing*>(p);
    EXPECT_EQ(Count(), 2);
    NEBRefPtr<ITestThing>& alias = p;
    p = alias;
    EXPECT_EQ(Count(), 2);
    NEBRefPtr<ITestOther> other(thing);
    EXPECT_EQ(Count(), 3);
    // The temporary holds a reference of its own until the statement ends; after that the count is
    // back at 3.
    other = NEBRefPtr<ITestOther>(other);  // a copy of itself
    EXPECT_EQ(Count(), 3);
}

TEST_F(RefPtrTest, AssignmentAcquiresTheNewPointerBeforeReleasingTheOld) {
    // `holder` alone keeps `thing` alive (the fixture's reference moves into it).
    int holderDeleted = 0;
    ITestThing* holder = nullptr;
    coretest::Create<TestThing>(&holder, &holderDeleted);
    // The count of thing is 2 after this line, the fixture's and the one in kept. The Release
    // below leaves the one in kept.
    static_cast<TestThing*>(holder)->kept = NEBRefPtr<neb::NEBInterface>(thing);
    thing->Release();
    EXPECT_EQ(Count(), 1);

    NEBRefPtr<ITestThing> p;
    *&p = holder;  // takes over the creation reference
    // Releasing first would destroy the holder, and with it the last reference to thing, before p
    // had acquired it. Acquiring first takes the count from 1 to 2, and the holder's death brings
    // it back to 1.
    p = thing;     // the holder dies here and with it its reference to thing
    EXPECT_EQ(holderDeleted, 1);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(p->Value(), 7);
    thing->Acquire();  // the fixture's reference again
}

TEST_F(RefPtrTest, ConvertingAssignmentQueriesOrEmpties) {
    NEBRefPtr<ITestThing> source(thing);
    NEBRefPtr<ITestOther> other;
    other = source;
    ASSERT_TRUE(other);
    EXPECT_EQ(Count(), 3);

    int plainDeleted = 0;
    ITestThing* plain = nullptr;
    coretest::Create<TestThing>(&plain, &plainDeleted);
    NEBRefPtr<ITestThing> plainPtr;
    *&plainPtr = plain;
    other = plainPtr;  // plain has no ITestOther: the old reference goes, nothing comes
    EXPECT_FALSE(other);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(plain->GetRefCount(), 1);

    // Filled again (count 3) so that assigning an empty pointer of the other type has a reference
    // to give back (count 2).
    other = source;
    other = NEBRefPtr<ITestThing>();
    EXPECT_FALSE(other);
    EXPECT_EQ(Count(), 2);
}

TEST_F(RefPtrTest, AddressOfReleasesAtOnceAndTakesOverTheWrittenReference) {
    NEBRefPtr<ITestThing> p(thing);
    EXPECT_EQ(Count(), 2);
    // Taking the address empties the pointer, so an output parameter can overwrite the slot
    // without leaking the former reference.
    ITestThing** slot = &p;
    EXPECT_EQ(Count(), 1);  // before any callee runs
    EXPECT_EQ(*slot, nullptr);
    EXPECT_FALSE(p);
    // Plays the part of a callee that hands over a reference. Writing through the slot counts
    // nothing, so the reference must exist beforehand, and p = 0 later gives it back.
    thing->Acquire();
    *slot = thing;
    EXPECT_EQ(static_cast<ITestThing*>(p), thing);
    p = 0;
    EXPECT_EQ(Count(), 1);
}

TEST_F(RefPtrTest, DetachHandsTheReferenceOver) {
    NEBRefPtr<ITestThing> p(thing);
    // Detach empties p without releasing, so the count stays at 2 and the caller owes the Release
    // below.
    ITestThing* raw = p.Detach();
    EXPECT_FALSE(p);
    EXPECT_EQ(raw, thing);
    EXPECT_EQ(Count(), 2);
    raw->Release();
}

TEST_F(RefPtrTest, ComparesWithZeroAndConvertsToBool) {
    NEBRefPtr<ITestThing> p;
    EXPECT_TRUE(p == 0);
    EXPECT_FALSE(p != 0);
    EXPECT_FALSE(static_cast<bool>(p));
    p = thing;
    EXPECT_FALSE(p == 0);
    EXPECT_TRUE(p != 0);
    EXPECT_TRUE(p);
    EXPECT_TRUE(p == thing);
}

// Twenty elements, p and the fixture make 22. Copies made while the vector grows must balance out,
// as must the element assignments that close the gap after erase.
TEST_F(RefPtrTest, VectorOfAdaptedKeepsOneReferencePerElement) {
    NEBRefPtr<ITestThing> p(thing);
    std::vector<NEBRefPtrAdapted<ITestThing>> items;
    for (int i = 0; i < 20; ++i) items.push_back(NEBRefPtrAdapted<ITestThing>(p));  // regrows
    EXPECT_EQ(Count(), 22);
    items.erase(items.begin() + 3);
    EXPECT_EQ(Count(), 21);
    // The 19 elements left are copied, so 21 becomes 40.
    std::vector<NEBRefPtrAdapted<ITestThing>> copy = items;
    EXPECT_EQ(Count(), 40);
    copy.clear();
    items.clear();
    EXPECT_EQ(Count(), 2);
}

// EXPECT_DEATH runs its statement in a child process, so empty is still empty for the next check.
// The pattern is the message that the GNU C++ runtime prints from std::terminate. An integer other
// than 0 compiles in a comparison or an assignment but ends the process when it runs.
TEST(RefPtrDeathTest, MisuseEndsTheProcess) {
    NEBRefPtr<ITestThing> empty;
    EXPECT_DEATH(empty->Value(), "terminate called");
    EXPECT_DEATH((void)(empty == 5), "terminate called");
    EXPECT_DEATH(empty = 5, "terminate called");
}
