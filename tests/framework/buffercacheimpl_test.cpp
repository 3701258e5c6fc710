/*
 * Tests how the buffer cache keeps released buffers and hands them out again. It has separate idle
 * lists for plain, picture and audio buffers; a buffer that is reusable and holds memory joins the
 * front of its list on its last release, and a later request that matches takes it from there. The
 * tests recognise a buffer by its presentation time, which survives idling: a nonzero tag means
 * that particular buffer was reused, and 0 means a new one was made. Counts of created and
 * destroyed buffers, taken relative to the start of the test, show what the cache kept. Because a
 * buffer becomes idle as soon as its last reference goes, the scopes and null assignments in the
 * tests are part of what they test.
 */
#include "framework/buffercacheimpl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "test_support.h"
#include "cache_test_resources.h"
#include "framework/audiobuffer.h"
#include "framework/bufferimpl.h"
#include "framework/picturebuffer.h"
#include "platform/refptr.h"

using namespace neb;

namespace {

class BufferCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is for calling Ready() on the concrete class; ownership lies with
        // resources.
        neb_test::CacheResources* made = new neb_test::CacheResources();
        resources = made;
        ASSERT_TRUE(made->Ready());
        cache = resources->GetBufferCache();
        // The tracer is one object shared by all tests in the process, so its totals mean
        // something only as differences. They are read after the setup, which keeps buffers made
        // during it out of the counts.
        destroyedAtStart = Destroyed();
        createdAtStart = NEBBufferTracer::Instance().m_iCreatedCount;
    }
    // Lets go of the cache before the resources it came from.
    void TearDown() override {
        cache = nullptr;
        resources = nullptr;
    }

    static int64_t Destroyed() { return NEBBufferTracer::Instance().m_iDestroyedCount; }
    int64_t DestroyedSinceStart() const { return Destroyed() - destroyedAtStart; }
    int64_t CreatedSinceStart() const {
        return NEBBufferTracer::Instance().m_iCreatedCount - createdAtStart;
    }

    // A plain buffer from the cache, tagged through its presentation time (which a buffer keeps
    // while it is idle; a new buffer has 0).
    NEBRefPtr<NEBBuffer> Alloc(NEB_MEMORY_TYPE memType, uint32_t size, int64_t tag = 0) {
        NEBRefPtr<NEBBuffer> buffer;
        EXPECT_EQ(NEB_OK, cache->AllocBuffer(memType, size, &buffer));
        // A tag of 0 is not written, since that would wipe the old tag of a reused buffer, the
        // very thing the tests read to tell reuse from creation.
        if (buffer && tag) buffer->SetPts(tag);
        return buffer;
    }
    struct IdleBuffer {
        uint32_t size;
        int64_t tag;
        NEB_MEMORY_TYPE memType;
    };
    // Allocates the buffers all at once, so that none is served by another, tags them and
    // releases them in order: the last one becomes the newest idle buffer.
    void Idle(std::initializer_list<IdleBuffer> buffers) {
        std::vector<NEBRefPtr<NEBBuffer>> held;
        for (const IdleBuffer& b : buffers) held.push_back(Alloc(b.memType, b.size, b.tag));
        // Releases one by one from the front, rather than leaving the order to the vector's
        // destructor, because the position in the idle list depends on it.
        for (auto& buffer : held) buffer = nullptr;
    }

    // Picture counterpart of Alloc: a nonzero tag is set through the general buffer face, and a
    // tag of 0 leaves whatever a reused picture carries. The pitches are requests, with 0 leaving
    // the choice to the allocation.
    NEBRefPtr<NEBPictureBuffer> Picture(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format,
                                        int32_t width, int32_t height, int32_t hpitch,
                                        int32_t vpitch, int64_t tag = 0) {
        NEBRefPtr<NEBPictureBuffer> picture;
        EXPECT_EQ(NEB_OK, cache->AllocPictureBuffer(memType, format, width, height, hpitch,
                                                    vpitch, &picture));
        if (picture && tag) NEBRefPtr<NEBBuffer>(static_cast<NEBPictureBuffer*>(picture))->SetPts(tag);
        return picture;
    }
    // Goes through the buffer face because that is where the presentation time is read; the
    // temporary reference ends with the statement.
    static int64_t TagOf(NEBPictureBuffer* picture) {
        return NEBRefPtr<NEBBuffer>(picture)->GetPts();
    }

    // Audio counterpart of Alloc, with the same rule that a tag of 0 leaves the existing one
    // readable.
    NEBRefPtr<NEBAudioBuffer> Audio(NEB_MEMORY_TYPE memType, NEB_AUDIO_SAMPLE_FORMAT format,
                                    int32_t count, int32_t rate, int32_t channels,
                                    int64_t tag = 0) {
        NEBRefPtr<NEBAudioBuffer> audio;
        EXPECT_EQ(NEB_OK, cache->AllocAudioBuffer(memType, format, count, rate, channels, &audio));
        if (audio && tag) NEBRefPtr<NEBBuffer>(static_cast<NEBAudioBuffer*>(audio))->SetPts(tag);
        return audio;
    }
    static int64_t TagOf(NEBAudioBuffer* audio) { return NEBRefPtr<NEBBuffer>(audio)->GetPts(); }

    NEBRefPtr<NEBResources> resources;
    NEBRefPtr<NEBBufferCache> cache;
    int64_t destroyedAtStart = 0;
    int64_t createdAtStart = 0;
};

}  // namespace

// Init and Clear both answer NEB_OK on a cache with no idle buffers. Each successful query is
// paired with a Release, since it added a reference.
TEST_F(BufferCacheTest, StartsEmptyWithAMaximumOf40) {
    EXPECT_EQ(40, cache->GetMaxCount());
    EXPECT_EQ(NEB_OK, cache->Init());
    EXPECT_EQ(NEB_OK, cache->Clear());
    void* out = nullptr;
    NEBBufferCache* face = cache;
    ASSERT_EQ(NEB_OK, face->QueryInterface("NEBUnknown", &out));
    face->Release();
    ASSERT_EQ(NEB_OK, face->QueryInterface("NEBBufferCache", &out));
    face->Release();
    EXPECT_EQ(NEB_NO_INTERFACE, face->QueryInterface("NEBBuffer", &out));
}

TEST_F(BufferCacheTest, CreateBufferMakesEachKindEmptyAndReusable) {
    const struct {
        NEB_BUFFER_TYPE type;
        NEBIID face;
    } cases[] = {{NEBBT_BUFFER, "NEBBuffer"}, {NEBBT_PICTURE, "NEBPictureBuffer"},
                 {NEBBT_AUDIO, "NEBAudioBuffer"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        NEBRefPtr<NEBBuffer> buffer;
        ASSERT_EQ(NEB_OK, cache->CreateBuffer(c.type, &buffer));
        ASSERT_TRUE(buffer);
        EXPECT_EQ(1, buffer->GetRefCount());
        EXPECT_EQ(c.type, buffer->GetBufferType());
        EXPECT_EQ(NEBMT_UNKNOWN, buffer->GetMemoryType());
        // The flag is already set on an empty buffer, so what keeps these three out of the idle
        // lists is their lack of memory, not the flag.
        EXPECT_TRUE(buffer->IsReusable());
        EXPECT_EQ(0, buffer->GetPts());
        EXPECT_EQ(0, buffer->GetDuration());
        void* out = nullptr;
        ASSERT_EQ(NEB_OK, buffer->QueryInterface(c.face, &out));
        // Gives back the reference from the query; otherwise the buffer would outlive its pointer
        // and the count of three destroyed buffers below would not be reached.
        buffer->Release();
    }
    EXPECT_EQ(3, DestroyedSinceStart());   // empty buffers are not kept
}

// The two refusals differ: an unknown kind is turned down without a trace line, a null out pointer
// with one. Neither gets as far as creating a buffer.
TEST_F(BufferCacheTest, CreateBufferRefusals) {
    neb_test::TraceCapture trace;
    for (int32_t kind : {7, 3, -1}) {
        SCOPED_TRACE(kind);
        NEBBuffer* untouched = nullptr;
        EXPECT_EQ(NEB_INVALID_PARAM, cache->CreateBuffer(static_cast<NEB_BUFFER_TYPE>(kind), &untouched));
        EXPECT_EQ(nullptr, untouched);
    }
    EXPECT_TRUE(trace.lines.empty());
    EXPECT_EQ(NEB_INVALID_PARAM, cache->CreateBuffer(NEBBT_BUFFER, nullptr));
    ASSERT_EQ(1u, trace.lines.size());
    EXPECT_EQ(L"NEBBufferCacheImpl", trace.lines[0].scope);
    EXPECT_EQ(L"CreateBuffer() - Invalid Param", trace.lines[0].message);
    EXPECT_EQ(0, CreatedSinceStart());
}

TEST_F(BufferCacheTest, ReleasedHostBufferIsReusedBySize) {
    // The idle buffer: size 100 in 192 allocated bytes. A request is served by it when it is at
    // most 192 and 192 is below twice the request.
    const struct {
        // The limits worked out: 97 is the smallest request served, as twice 97 is 194 and 192 is
        // below that. For 96 the double is exactly 192, which is not enough, and 193 no longer
        // fits.
        uint32_t request;
        bool reused;
    } cases[] = {{100, true}, {150, true}, {192, true}, {97, true},
                 {193, false}, {96, false}, {50, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        {
            // This pointer lives in its own scope so that the buffer is already idle when the
            // second request is made.
            NEBRefPtr<NEBBuffer> first = Alloc(NEBMT_HOST, 100, 1);
            ASSERT_EQ(192u, first->GetAllocatedSize());
            void* memory = nullptr;
            ASSERT_EQ(NEB_OK, first->GetMemory(NEBMT_HOST, &memory));
            std::memset(memory, 0x5A, 100);
        }
        NEBRefPtr<NEBBuffer> again = Alloc(NEBMT_HOST, c.request);
        EXPECT_EQ(c.reused ? 1 : 0, again->GetPts());
        // A reused buffer reports the size now requested, not the 100 bytes of its first use.
        EXPECT_EQ(c.request, again->GetSize());
        if (c.reused) {
            void* memory = nullptr;
            ASSERT_EQ(NEB_OK, again->GetMemory(NEBMT_HOST, &memory));
            EXPECT_EQ(0x5A, static_cast<uint8_t*>(memory)[0]);   // the old content stays
            // Only the first 100 bytes were filled, so the last index looked at is 99 for a
            // request of 150, but 96 for a request of 97.
            EXPECT_EQ(0x5A, static_cast<uint8_t*>(memory)[std::min<uint32_t>(c.request, 100) - 1]);
        }
        // Must come before Clear. Released later, at the end of the loop body, the buffer would go
        // idle after the clearing and could serve the next case.
        again = nullptr;
        cache->Clear();
    }
}

// Two idle host buffers with 256 and 192 allocated bytes: the smallest allocation that serves a
// request wins, whatever its place in the list.
TEST_F(BufferCacheTest, BestFitTakesTheSmallestAllocation) {
    // For 130 both buffers qualify, since twice 130 is 260, above 256 and 192, and the smaller one
    // is chosen. For 100 the limit is 200, which rules out the 256-byte one. For 90 it is 180, so
    // neither is used and a new buffer is made.
    const struct {
        uint32_t request;
        int64_t expected;   // 256: the 256-byte buffer, 192: the other, 0: a new one
        bool smallReleasedLast;
    } cases[] = {{130, 192, true}, {130, 192, false}, {100, 192, true},
                 {100, 192, false}, {90, 0, true},     {90, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << (c.smallReleasedLast ? " 192 newest" : " 256 newest"));
        // Both release orders are run, so a search that simply took the first or the last suitable
        // buffer would fail one of them.
        if (c.smallReleasedLast) {
            Idle({{150, 256, NEBMT_HOST}, {120, 192, NEBMT_HOST}});
        } else {
            Idle({{120, 192, NEBMT_HOST}, {150, 256, NEBMT_HOST}});
        }
        NEBRefPtr<NEBBuffer> taken = Alloc(NEBMT_HOST, c.request);
        EXPECT_EQ(c.expected, taken->GetPts());
        EXPECT_EQ(c.request, taken->GetSize());
        if (c.expected) {
            // The tags were chosen equal to the allocated sizes, so the tag also says how large
            // the allocation must be.
            EXPECT_EQ(static_cast<uint32_t>(c.expected), taken->GetAllocatedSize());
        }
        taken = nullptr;
        cache->Clear();
    }
}

TEST_F(BufferCacheTest, ExactMatchLaterInTheListWinsOverABestFit) {
    // The older one is exact for the request, the newer one a best fit of smaller allocation.
    Idle({{130, 1, NEBMT_HOST}, {120, 2, NEBMT_HOST}});
    // The search meets the newer buffer first, and its 192 bytes would do for 130. It must still
    // go on to the end of the list, because the older buffer has exactly the requested size.
    NEBRefPtr<NEBBuffer> taken = Alloc(NEBMT_HOST, 130);
    EXPECT_EQ(1, taken->GetPts());
    // With the exact one still held by taken, the same request now falls back to the best fit.
    NEBRefPtr<NEBBuffer> next = Alloc(NEBMT_HOST, 130);
    EXPECT_EQ(2, next->GetPts());
}

// Only host buffers are served by best fit; other kinds need size and memory type exactly.
TEST_F(BufferCacheTest, OpenCLBuffersNeedAnExactMatch) {
    Idle({{100, 1, NEBMT_OPENCL}});
    // The buffers from this line and the next are temporaries and go idle themselves when their
    // statement ends. Neither is 100 bytes of OpenCL memory, so the tagged buffer remains the only
    // match for the last request.
    EXPECT_EQ(0, Alloc(NEBMT_OPENCL, 90)->GetPts());
    EXPECT_EQ(0, Alloc(NEBMT_HOST, 100)->GetPts());
    NEBRefPtr<NEBBuffer> taken = Alloc(NEBMT_OPENCL, 100);
    EXPECT_EQ(1, taken->GetPts());
    EXPECT_EQ(NEBMT_OPENCL, taken->GetMemoryType());
}

TEST_F(BufferCacheTest, MaximumCountBoundsEachList) {
    const struct {
        // Each release puts a buffer at the front and the oldest is dropped when the list is too
        // long. With a maximum of 2, tag 1 is destroyed and the others come back as 3, then 2. A
        // maximum of 0 keeps nothing.
        int32_t maxCount;
        std::vector<int64_t> kept;   // in the order they come back
    } cases[] = {{0, {}}, {1, {3}}, {2, {3, 2}}, {3, {3, 2, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxCount);
        // The buffers the previous case held went idle at its end, so every case begins by
        // emptying the lists.
        cache->Clear();
        ASSERT_EQ(NEB_OK, cache->SetMaxCount(c.maxCount));
        EXPECT_EQ(c.maxCount, cache->GetMaxCount());
        const int64_t before = Destroyed();
        Idle({{64, 1, NEBMT_HOST}, {64, 2, NEBMT_HOST}, {64, 3, NEBMT_HOST}});
        EXPECT_EQ(static_cast<int64_t>(3 - c.kept.size()), Destroyed() - before);
        // Keeps the buffers taken so far, so that each request has to use the next idle one
        // instead of getting the same one back.
        std::vector<NEBRefPtr<NEBBuffer>> held;
        for (int64_t tag : c.kept) {
            held.push_back(Alloc(NEBMT_HOST, 64));
            EXPECT_EQ(tag, held.back()->GetPts());
        }
        held.push_back(Alloc(NEBMT_HOST, 64));
        EXPECT_EQ(0, held.back()->GetPts());   // the list is empty now
        held.clear();
        cache->SetMaxCount(40);
    }
}

TEST_F(BufferCacheTest, LoweringTheMaximumTrimsLongerListsOnly) {
    Idle({{64, 1, NEBMT_HOST}, {64, 2, NEBMT_HOST}, {64, 3, NEBMT_HOST}});
    { Audio(NEBMT_HOST, NEBAF_S16, 16, 8000, 1, 4); }
    // The picture list holds nothing.
    { NEBRefPtr<NEBPictureBuffer> held = Picture(NEBMT_HOST, NEBPF_BGRA, 8, 8, 0, 0, 5); }
    // Takes the only idle picture and holds it to the end of the test. The picture list is thus
    // empty when the maximum is lowered, and the buffer in use must not be touched by it.
    NEBRefPtr<NEBPictureBuffer> outstanding = Picture(NEBMT_HOST, NEBPF_BGRA, 8, 8, 0, 0);
    ASSERT_EQ(5, TagOf(outstanding));

    // Read just before the call, so that the difference counts only what lowering the maximum
    // destroys.
    const int64_t before = Destroyed();
    ASSERT_EQ(NEB_OK, cache->SetMaxCount(1));
    EXPECT_EQ(2, Destroyed() - before);   // the two oldest plain buffers
    EXPECT_EQ(1, cache->GetMaxCount());
    EXPECT_EQ(NEB_OK, cache->SetMaxCount(5));   // raising changes no list
    EXPECT_EQ(2, Destroyed() - before);

    // Elements of a braced list are evaluated from left to right, so the first gets the surviving
    // newest buffer, tag 3, and the second finds the list empty.
    std::vector<NEBRefPtr<NEBBuffer>> plain = {Alloc(NEBMT_HOST, 64), Alloc(NEBMT_HOST, 64)};
    EXPECT_EQ(3, plain[0]->GetPts());
    EXPECT_EQ(0, plain[1]->GetPts());
    NEBRefPtr<NEBAudioBuffer> audio = Audio(NEBMT_HOST, NEBAF_S16, 16, 8000, 1);
    // The audio list held a single buffer, within the new maximum of 1, so it was left alone: the
    // limit applies to each list, not to their sum.
    EXPECT_EQ(4, TagOf(audio));
    NEBRefPtr<NEBPictureBuffer> picture = Picture(NEBMT_HOST, NEBPF_BGRA, 8, 8, 0, 0);
    // The tagged picture is still held by outstanding, so this one has to be new.
    EXPECT_EQ(0, TagOf(picture));
}

// A refused maximum changes neither the setting nor the lists: the idle buffer is still there
// afterwards. Each refusal writes one trace line.
TEST_F(BufferCacheTest, NegativeMaximumIsRefused) {
    Idle({{64, 1, NEBMT_HOST}});
    neb_test::TraceCapture trace;
    EXPECT_EQ(NEB_INVALID_PARAM, cache->SetMaxCount(-1));
    EXPECT_EQ(NEB_INVALID_PARAM, cache->SetMaxCount(INT32_MIN));
    EXPECT_EQ(40, cache->GetMaxCount());
    EXPECT_EQ(2u, trace.lines.size());
    EXPECT_EQ(1, Alloc(NEBMT_HOST, 64)->GetPts());
}

TEST_F(BufferCacheTest, ReusableBufferComesBackWithoutItsProperties) {
    {
        NEBRefPtr<NEBBuffer> buffer = Alloc(NEBMT_HOST, 200, 1);
        buffer->SetDuration(400);
        NEBRefPtr<NEBPropertyStorage>(static_cast<NEBBuffer*>(buffer))->SetProperty(L"Frame", 12);
    }
    // Nothing destroyed means the buffer went to the idle list instead.
    EXPECT_EQ(0, DestroyedSinceStart());
    NEBRefPtr<NEBBuffer> again = Alloc(NEBMT_HOST, 200);
    // Times are kept through idling while properties are removed. A user of a reused buffer must
    // therefore set its times anew and cannot rely on finding zeros.
    EXPECT_EQ(1, again->GetPts());
    EXPECT_EQ(400, again->GetDuration());
    EXPECT_EQ(1, again->GetRefCount());
    EXPECT_EQ(0, NEBRefPtr<NEBPropertyStorage>(static_cast<NEBBuffer*>(again))->GetPropertyCount());
}

// Two separate reasons for not keeping a buffer: the first has memory but is marked as not
// reusable, the second is reusable but never got memory. The last request confirms that neither
// was left in the list.
TEST_F(BufferCacheTest, NonReusableOrEmptyBuffersAreDestroyed) {
    {
        NEBRefPtr<NEBBuffer> buffer = Alloc(NEBMT_HOST, 200, 1);
        buffer->SetReusable(false);
    }
    EXPECT_EQ(1, DestroyedSinceStart());
    {
        NEBRefPtr<NEBBuffer> empty;
        ASSERT_EQ(NEB_OK, cache->CreateBuffer(NEBBT_BUFFER, &empty));
    }
    EXPECT_EQ(2, DestroyedSinceStart());
    EXPECT_EQ(0, Alloc(NEBMT_HOST, 200)->GetPts());
}

// The faulty extra Release of an idle buffer reaches the cache, which leaves the list as it
// was and keeps the buffer alive with the list's one reference.
TEST_F(BufferCacheTest, ReleasingAnIdleBufferAgainIsReported) {
    NEBBuffer* raw = nullptr;
    {
        NEBRefPtr<NEBBuffer> buffer = Alloc(NEBMT_HOST, 64, 1);
        // Takes no reference. The pointer stays usable after the scope only because the idle list
        // keeps the buffer alive.
        raw = buffer;
    }
    ASSERT_EQ(1, raw->GetRefCount());   // the list's reference
    neb_test::TraceCapture trace;
    // Drops the list's reference, so the count reaches 0 and the cache is called for a buffer it
    // already has. It restores the count to 1 instead of destroying the buffer or listing it
    // twice.
    raw->Release();
    ASSERT_EQ(1u, trace.lines.size());
    EXPECT_EQ(L"NEBBufferCacheImpl", trace.lines[0].scope);
    EXPECT_EQ(L"NEBBuffer::Release was called too many times", trace.lines[0].message);
    EXPECT_EQ(1, raw->GetRefCount());
    EXPECT_EQ(0, DestroyedSinceStart());

    // Called as the buffer's last Release calls it, the cache answers NEB_WRONG_STATE; the
    // reference it gives back to the list is the one this direct call did not take.
    EXPECT_EQ(NEB_WRONG_STATE, cache->OnBufferRelease(raw));
    EXPECT_EQ(2u, trace.lines.size());
    // Balances the extra reference from the direct call, taking the count from 2 back to the
    // list's own 1.
    raw->Release();
    EXPECT_EQ(1, raw->GetRefCount());

    // It is idle once: handed out once, then the list is empty.
    NEBRefPtr<NEBBuffer> first = Alloc(NEBMT_HOST, 64);
    NEBRefPtr<NEBBuffer> second = Alloc(NEBMT_HOST, 64);
    EXPECT_EQ(1, first->GetPts());
    EXPECT_EQ(1, first->GetRefCount());
    EXPECT_EQ(0, second->GetPts());
}

TEST_F(BufferCacheTest, HostPictureMatchesByPitchRules) {
    // A horizontal pitch of 0 stands for this minimum, so the first two rows below are the same
    // request and both match. A vertical pitch of 0 is not compared at all, while 1000 is, and
    // fails.
    const int32_t minPitch = NEBPictureFormatMinPitch(64, NEBPF_NV12);
    const struct {
        NEB_MEMORY_TYPE memType;
        NEB_PICTURE_FORMAT format;
        int32_t width, height, hpitch, vpitch;
        bool reused;
    } cases[] = {
        {NEBMT_HOST, NEBPF_NV12, 64, 48, 0, 0, true},
        {NEBMT_HOST, NEBPF_NV12, 64, 48, minPitch, 0, true},
        {NEBMT_HOST, NEBPF_NV12, 64, 48, minPitch + 64, 0, false},
        {NEBMT_HOST, NEBPF_NV12, 64, 48, 0, 1000, false},
        {NEBMT_HOST, NEBPF_NV12, 66, 48, 0, 0, false},
        {NEBMT_HOST, NEBPF_NV12, 64, 50, 0, 0, false},
        {NEBMT_HOST, NEBPF_YUV420P, 64, 48, 0, 0, false},
        {NEBMT_OPENCL, NEBPF_NV12, 64, 48, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
        int32_t vpitch = 0;
        {
            NEBRefPtr<NEBPictureBuffer> idle = Picture(NEBMT_HOST, NEBPF_NV12, 64, 48, 0, 0, 1);
            ASSERT_EQ(minPitch, idle->GetHPitch());
            // The vertical pitch is chosen by the allocation, so it is read from the picture for
            // the second half of the loop body.
            vpitch = idle->GetVPitch();
        }
        NEBRefPtr<NEBPictureBuffer> taken =
            Picture(c.memType, c.format, c.width, c.height, c.hpitch, c.vpitch);
        EXPECT_EQ(c.reused ? 1 : 0, TagOf(taken));
        // Released before Clear, as otherwise this picture would go idle afterwards and be found
        // by the request further down.
        taken = nullptr;
        cache->Clear();
        // The vertical pitch the picture got is matched as well.
        {
            NEBRefPtr<NEBPictureBuffer> idle = Picture(NEBMT_HOST, NEBPF_NV12, 64, 48, 0, 0, 1);
        }
        EXPECT_EQ(1, TagOf(Picture(NEBMT_HOST, NEBPF_NV12, 64, 48, 0, vpitch)));
        cache->Clear();
    }
}

// A host picture with a pitch of its own is found only by that pitch.
TEST_F(BufferCacheTest, HostPictureWithAWiderPitch) {
    // Wider than the minimum, so it differs from what a request with pitch 0 is taken to mean.
    const int32_t wide = NEBPictureFormatMinPitch(64, NEBPF_BGRA) + 64;
    { Picture(NEBMT_HOST, NEBPF_BGRA, 64, 16, wide, 0, 1); }
    // Not served by the wide picture. The new one made here goes idle at once in front of it, and
    // the next line shows that the search passes over it to reach the matching pitch.
    EXPECT_EQ(0, TagOf(Picture(NEBMT_HOST, NEBPF_BGRA, 64, 16, 0, 0)));
    EXPECT_EQ(1, TagOf(Picture(NEBMT_HOST, NEBPF_BGRA, 64, 16, wide, 0)));
}

// Pictures in device memory keep the pitch the device gave them: a request is not compared by
// its horizontal pitch, only by format, size and (when given) vertical pitch.
TEST_F(BufferCacheTest, ImagePictureMatchesWhateverTheRowPitch) {
    int32_t vpitch = 0;
    {
        NEBRefPtr<NEBPictureBuffer> probe = Picture(NEBMT_IMAGEOPENCL, NEBPF_NV12, 62, 48, 0, 0);
        ASSERT_TRUE(probe);
        // The device decides this value, so a trial picture is made to learn it before the table
        // of cases is built.
        vpitch = probe->GetVPitch();
    }
    // Removes the trial picture, so that the first case starts from an empty list as the others
    // do.
    cache->Clear();
    const struct {
        // Horizontal pitches of 999 and 64 both match here, though in host memory a different
        // pitch would rule the picture out. Changing the vertical pitch by 2, the width or the
        // format still prevents a match.
        int32_t hpitch, vpitch;
        NEB_PICTURE_FORMAT format;
        int32_t width;
        bool reused;
    } cases[] = {
        {0, 0, NEBPF_NV12, 62, true},
        {999, 0, NEBPF_NV12, 62, true},
        {64, vpitch, NEBPF_NV12, 62, true},
        {0, vpitch + 2, NEBPF_NV12, 62, false},
        {0, 0, NEBPF_NV12, 64, false},
        {0, 0, NEBPF_BGRA, 62, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
        { Picture(NEBMT_IMAGEOPENCL, NEBPF_NV12, 62, 48, 0, 0, 1); }
        NEBRefPtr<NEBPictureBuffer> taken =
            Picture(NEBMT_IMAGEOPENCL, c.format, c.width, 48, c.hpitch, c.vpitch);
        ASSERT_TRUE(taken);
        EXPECT_EQ(c.reused ? 1 : 0, TagOf(taken));
        taken = nullptr;
        cache->Clear();
    }
}

TEST_F(BufferCacheTest, TracerCountsImagePicturesMadeAndReused) {
    // A shared object whose counts may already be above zero from other tests; the expectations
    // are therefore relative to the values read here.
    NEBBufferCacheTracer& tracer = NEBBufferCacheTracer::Instance();
    const int64_t created = tracer.m_iCreatedCount;
    const int64_t reused = tracer.m_iReusedCount;
    { Picture(NEBMT_IMAGEOPENCL, NEBPF_BGRA, 32, 32, 0, 0); }
    EXPECT_EQ(created + 1, tracer.m_iCreatedCount);
    EXPECT_EQ(reused, tracer.m_iReusedCount);
    { Picture(NEBMT_IMAGEOPENCL, NEBPF_BGRA, 32, 32, 0, 0); }
    // The first picture was idle by now and served the same request, so only the reuse count
    // moves.
    EXPECT_EQ(created + 1, tracer.m_iCreatedCount);
    EXPECT_EQ(reused + 1, tracer.m_iReusedCount);
    // Other memory kinds and other buffers are not counted.
    { Picture(NEBMT_HOST, NEBPF_BGRA, 32, 32, 0, 0); }
    { Picture(NEBMT_HOST, NEBPF_BGRA, 32, 32, 0, 0); }
    { Alloc(NEBMT_HOST, 100); }
    EXPECT_EQ(created + 1, tracer.m_iCreatedCount);
    EXPECT_EQ(reused + 1, tracer.m_iReusedCount);
    // A failed allocation is not counted either.
    NEBPictureBuffer* untouched = nullptr;
    // The refused request leaves the out pointer null and is not counted as a creation: the count
    // goes up for successful allocations only.
    EXPECT_NE(NEB_OK, cache->AllocPictureBuffer(NEBMT_IMAGEOPENCL, NEBPF_RGB, 32, 32, 0, 0, &untouched));
    EXPECT_EQ(nullptr, untouched);
    EXPECT_EQ(created + 1, tracer.m_iCreatedCount);
}

TEST_F(BufferCacheTest, TracerReportLine) {
    // A tracer of its own, so the invented counts do not disturb the shared one.
    NEBBufferCacheTracer tracer;
    tracer.m_iCreatedCount = 12;
    // Larger than a 32-bit integer can hold, so a report that printed the count in 32 bits would
    // show a different number.
    tracer.m_iReusedCount = 3000000000LL;
    platformtest::DebugOutputCapture output;
    tracer.Report();
    // The whole text with its line breaks is a single debug output call.
    ASSERT_EQ(1u, output.lines.size());
    EXPECT_EQ(L"\n+++ NEBBufferCacheImpl(NEBMT_IMAGEOPENCL): m_iCreatedCount=12 "
              L"m_iReusedCount=3000000000\n\n",
              output.lines[0]);
}

// Audio buffers have no best fit, even in host memory. The row with 1000 samples needs 4000 bytes
// and would fit the idle buffer's 4096, yet it gets a new buffer. In the S32 row 512 * 4 * 2
// equals 1024 * 2 * 2, so equal byte counts are not enough either.
TEST_F(BufferCacheTest, AudioBufferMatchesOnlyItsExactShape) {
    const struct {
        NEB_MEMORY_TYPE memType;
        NEB_AUDIO_SAMPLE_FORMAT format;
        int32_t count, rate, channels;
        bool reused;
    } cases[] = {
        {NEBMT_HOST, NEBAF_S16, 1024, 48000, 2, true},
        {NEBMT_HOST, NEBAF_S32, 512, 48000, 2, false},    // same byte count
        {NEBMT_HOST, NEBAF_S16, 1000, 48000, 2, false},
        {NEBMT_HOST, NEBAF_S16, 1024, 44100, 2, false},
        {NEBMT_HOST, NEBAF_S16, 1024, 48000, 1, false},
        {NEBMT_OPENCL, NEBAF_S16, 1024, 48000, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << (&c - cases));
        { Audio(NEBMT_HOST, NEBAF_S16, 1024, 48000, 2, 1); }
        NEBRefPtr<NEBAudioBuffer> taken = Audio(c.memType, c.format, c.count, c.rate, c.channels);
        EXPECT_EQ(c.reused ? 1 : 0, TagOf(taken));
        EXPECT_EQ(c.count, taken->GetSampleCount());
        // Released ahead of Clear so that it does not stay idle into the next row.
        taken = nullptr;
        cache->Clear();
    }
}

// A request that finds no idle match makes a new buffer and then allocates its memory. When that
// allocation fails, the buffer is released while still empty and is destroyed, the out pointer
// stays null, and the idle buffers are as before.
TEST_F(BufferCacheTest, FailedAllocationsReportAndKeepTheLists) {
    Idle({{64, 1, NEBMT_HOST}});
    neb_test::TraceCapture trace;
    const int64_t before = Destroyed();

    NEBBuffer* buffer = nullptr;
    EXPECT_EQ(NEB_INVALID_PARAM, cache->AllocBuffer(NEBMT_HOST, 0, &buffer));
    EXPECT_EQ(nullptr, buffer);
    ASSERT_FALSE(trace.lines.empty());
    // The allocation beneath may report too, so the cache's own message is looked for in the last
    // line.
    EXPECT_EQ(L"AllocBuffer()- Alloc Failed", trace.lines.back().message);

    NEBAudioBuffer* audio = nullptr;
    EXPECT_EQ(NEB_INVALID_PARAM, cache->AllocAudioBuffer(NEBMT_HOST, NEBAF_UNKNOWN, 16, 8000, 1, &audio));
    EXPECT_EQ(nullptr, audio);
    EXPECT_EQ(L"AllocAudioBuffer()- Alloc Failed", trace.lines.back().message);

    NEBPictureBuffer* picture = nullptr;
    EXPECT_NE(NEB_OK, cache->AllocPictureBuffer(NEBMT_HOST, NEBPF_NV12, -2, 16, 0, 0, &picture));
    EXPECT_EQ(nullptr, picture);
    EXPECT_EQ(L"AllocPictureBuffer()- Alloc Failed", trace.lines.back().message);
    EXPECT_EQ(L"NEBBufferCacheImpl", trace.lines.back().scope);

    EXPECT_EQ(3, Destroyed() - before);   // the three new, empty buffers
    EXPECT_EQ(1, Alloc(NEBMT_HOST, 64)->GetPts());
}

// The pointer is checked before anything else happens: each call writes exactly one line, in call
// order, and no buffer is created.
TEST_F(BufferCacheTest, NullOutPointersAreRefused) {
    neb_test::TraceCapture trace;
    EXPECT_EQ(NEB_INVALID_PARAM, cache->AllocBuffer(NEBMT_HOST, 64, nullptr));
    EXPECT_EQ(NEB_INVALID_PARAM, cache->AllocPictureBuffer(NEBMT_HOST, NEBPF_BGRA, 8, 8, 0, 0, nullptr));
    EXPECT_EQ(NEB_INVALID_PARAM, cache->AllocAudioBuffer(NEBMT_HOST, NEBAF_U8, 8, 8000, 1, nullptr));
    EXPECT_EQ(NEB_INVALID_PARAM, cache->OnBufferRelease(nullptr));
    ASSERT_EQ(4u, trace.lines.size());
    EXPECT_EQ(L"AllocBuffer() - Invalid Param", trace.lines[0].message);
    EXPECT_EQ(L"AllocPictureBuffer() - Invalid Param", trace.lines[1].message);
    EXPECT_EQ(L"AllocAudioBuffer() - Invalid Param", trace.lines[2].message);
    EXPECT_EQ(L"OnBufferRelease() - Invalid Param", trace.lines[3].message);
    EXPECT_EQ(0, CreatedSinceStart());
}

// The four idle buffers are spread over all three lists, so the count of four shows that Clear
// empties each of them. A second Clear on empty lists also answers NEB_OK.
TEST_F(BufferCacheTest, ClearDestroysEveryIdleBuffer) {
    Idle({{64, 1, NEBMT_HOST}, {128, 2, NEBMT_HOST}});
    { Audio(NEBMT_HOST, NEBAF_U8, 8, 8000, 1); }
    { Picture(NEBMT_HOST, NEBPF_S8, 8, 8, 0, 0); }
    ASSERT_EQ(0, DestroyedSinceStart());
    EXPECT_EQ(NEB_OK, cache->Clear());
    EXPECT_EQ(4, DestroyedSinceStart());
    EXPECT_EQ(NEB_OK, cache->Clear());
    EXPECT_EQ(0, Alloc(NEBMT_HOST, 64)->GetPts());
}

// Several threads take buffers from one cache and give them back. Every request can be served
// from the idle list (there are as many buffers as the threads ever hold and every size fits
// every buffer), so each buffer is always either with one thread or idle, never both.
TEST_F(BufferCacheTest, ThreadsShareOneCache) {
    const int kThreads = 4;
    const int kHeld = 3;
    const int kRounds = 2000;
    // The smallest size decides: twice 97 is 194, still above 192. A size of 96 would be refused
    // by the fit rule and make the cache create new buffers.
    const uint32_t kSizes[] = {97, 100, 120, 128};   // all served by 192 allocated bytes
    {
        std::vector<NEBRefPtr<NEBBuffer>> pool;
        // The tags run from 1 to 12, so a time of 0 seen by a thread means a buffer that is not
        // from this pool. All 12 are held until the scope ends and then fit in the list, whose
        // maximum is 40.
        for (int i = 0; i < kThreads * kHeld; ++i) pool.push_back(Alloc(NEBMT_HOST, 128, i + 1));
    }
    // Read after the pool is made, so that the threads' work must leave both counts unchanged.
    const int64_t createdBefore = NEBBufferTracer::Instance().m_iCreatedCount;
    const int64_t destroyedBefore = Destroyed();

    // Protects the test's own set of buffers in use, not the cache, which is called without this
    // lock so that the threads really meet inside it.
    std::mutex outMutex;
    std::set<NEBBuffer*> out;
    // One element for each thread. No two threads write the same one, and the main thread reads
    // them after the joins, so they need no lock.
    std::vector<int> failures(kThreads, 0);
    auto work = [&](int thread) {
        for (int round = 0; round < kRounds; ++round) {
            NEBBuffer* held[kHeld] = {};
            for (int h = 0; h < kHeld; ++h) {
                // The size shifts with round, position and thread, so the threads ask for
                // different sizes at the same time: round 2, position 1, thread 1 gives index 0,
                // size 97.
                const uint32_t size = kSizes[(round + h + thread) % 4];
                if (cache->AllocBuffer(NEBMT_HOST, size, &held[h]) != NEB_OK || !held[h] ||
                    held[h]->GetPts() == 0 || held[h]->GetSize() != size) {
                    ++failures[thread];
                    continue;
                }
                std::lock_guard<std::mutex> guard(outMutex);
                if (!out.insert(held[h]).second) ++failures[thread];   // handed out twice
            }
            for (int h = 0; h < kHeld; ++h) {
                if (!held[h]) continue;
                void* memory = nullptr;
                held[h]->GetMemory(NEBMT_HOST, &memory);
                // Marks the whole buffer with the thread's own number. All three are filled before
                // any is checked, which gives another thread that wrongly has the same buffer time
                // to overwrite the mark.
                std::memset(memory, thread + 1, held[h]->GetSize());
            }
            for (int h = 0; h < kHeld; ++h) {
                if (!held[h]) continue;
                void* memory = nullptr;
                held[h]->GetMemory(NEBMT_HOST, &memory);
                if (static_cast<uint8_t*>(memory)[0] != thread + 1) ++failures[thread];
                {
                    std::lock_guard<std::mutex> guard(outMutex);
                    // Has to happen before the Release below. Once released, the buffer can be
                    // handed to another thread at once, and its insert would find the old entry
                    // and count a failure that is none.
                    out.erase(held[h]);
                }
                // These are raw pointers, so the reference received from AllocBuffer is given back
                // by hand; this is what makes the buffer idle again.
                held[h]->Release();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
    // Unchanged counts show that every request was met from the idle list and that no buffer was
    // dropped on its way back.
    EXPECT_EQ(createdBefore, NEBBufferTracer::Instance().m_iCreatedCount);
    EXPECT_EQ(destroyedBefore, Destroyed());
    // Every buffer is idle exactly once: the pool comes back whole, each buffer once.
    std::vector<NEBRefPtr<NEBBuffer>> pool;
    // A set, so a buffer handed out twice would leave it with fewer than 12 tags.
    std::set<int64_t> tags;
    for (int i = 0; i < kThreads * kHeld; ++i) {
        pool.push_back(Alloc(NEBMT_HOST, 128));
        EXPECT_EQ(1, pool.back()->GetRefCount());
        tags.insert(pool.back()->GetPts());
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kHeld), tags.size());
    EXPECT_EQ(0u, tags.count(0));
    // The 13th request while 12 are held: the list must be empty, so this one is new.
    EXPECT_EQ(0, Alloc(NEBMT_HOST, 128)->GetPts());
}
