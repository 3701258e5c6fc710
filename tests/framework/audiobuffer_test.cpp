/*
 * Checks an audio buffer's allocation, attributes, release and duplication, with buffers that a
 * real buffer cache creates empty. Each test takes a buffer through the fixture, allocates it in
 * host memory and then reads it through two faces of the same object: the audio face for format,
 * count, rate and channels, and the general buffer face for memory type, size and bytes. Where a
 * call is refused, the captured trace lines tell which layer refused it, the audio buffer itself
 * or the base allocation beneath it. That distinction matters, because the two refusals leave the
 * buffer in different states.
 */
#include "framework/audiobuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cache_test_resources.h"
#include "framework/buffercache.h"
#include "platform/refptr.h"

using namespace neb;

namespace {

class AudioBufferTest : public ::testing::Test {
protected:
    // The raw pointer is kept beside the owning one because Ready() is called on the concrete
    // class. If the assertion fails, SetUp returns at once, cache stays null and gtest skips the
    // test body.
    void SetUp() override {
        neb_test::CacheResources* made = new neb_test::CacheResources();
        resources = made;
        ASSERT_TRUE(made->Ready());
        cache = resources->GetBufferCache();
    }
    // A test's own buffers are locals of its body and are already released here. The cache
    // reference goes before the resources it was obtained from.
    void TearDown() override {
        cache = nullptr;
        resources = nullptr;
    }

    // A new, empty audio buffer from the cache, through its audio face.
    NEBRefPtr<NEBAudioBuffer> NewAudio() {
        // EXPECT does not leave the helper, so a failed creation still returns a pointer, which
        // may be null.
        NEBRefPtr<NEBBuffer> buffer;
        EXPECT_EQ(NEB_OK, cache->CreateBuffer(NEBBT_AUDIO, &buffer));
        return NEBRefPtr<NEBAudioBuffer>(buffer);
    }

    // A snapshot of what a failed call could disturb. The memory member is a bare address for
    // comparison and owns nothing.
    struct Shape {
        NEB_MEMORY_TYPE memType;
        NEB_AUDIO_SAMPLE_FORMAT format;
        int32_t count, rate, channels;
        uint32_t size;
        void* memory;
    };
    // Reads both faces of one buffer. The memory address stays null unless there is a memory type
    // and a size; both are tested because a freed buffer still reports its old size while its
    // memory type is unknown.
    static Shape ShapeOf(NEBAudioBuffer* audio) {
        NEBRefPtr<NEBBuffer> buffer(audio);
        void* memory = nullptr;
        if (buffer->GetMemoryType() != NEBMT_UNKNOWN && buffer->GetSize() != 0)
            buffer->GetMemory(buffer->GetMemoryType(), &memory);
        return {buffer->GetMemoryType(),     audio->GetSampleFormat(), audio->GetSampleCount(),
                audio->GetSampleRate(),      audio->GetChannelCount(), buffer->GetSize(),
                memory};
    }

    NEBRefPtr<NEBResources> resources;
    NEBRefPtr<NEBBufferCache> cache;
};

}  // namespace

// 1024 samples of 2 bytes in 2 channels make 4096 bytes, which is the reported size. The allocated
// size is 64 bytes larger, so the two must not be used for one another.
TEST_F(AudioBufferTest, HostAllocationHoldsTheSampleBytes) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    ASSERT_TRUE(audio);
    EXPECT_EQ(NEBAF_UNKNOWN, audio->GetSampleFormat());
    EXPECT_EQ(0, audio->GetSampleSize());
    ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_S16, 1024, 48000, 2));
    NEBRefPtr<NEBBuffer> buffer(static_cast<NEBAudioBuffer*>(audio));
    EXPECT_EQ(NEBMT_HOST, buffer->GetMemoryType());
    EXPECT_EQ(NEBBT_AUDIO, buffer->GetBufferType());
    EXPECT_EQ(4096u, buffer->GetSize());
    EXPECT_EQ(4160u, buffer->GetAllocatedSize());
    EXPECT_EQ(2, audio->GetSampleSize());
    EXPECT_EQ(NEBAF_S16, audio->GetSampleFormat());
    EXPECT_EQ(1024, audio->GetSampleCount());
    EXPECT_EQ(48000, audio->GetSampleRate());
    EXPECT_EQ(2, audio->GetChannelCount());
    EXPECT_EQ(0, audio->GetReserved());
}

// The count is per channel: 100 samples in 3 channels are 300 values, so U8 gives 300 bytes and
// DBL gives 2400.
TEST_F(AudioBufferTest, SampleSizesAndByteCounts) {
    const struct {
        NEB_AUDIO_SAMPLE_FORMAT format;
        int32_t sampleSize;
    } cases[] = {{NEBAF_U8, 1}, {NEBAF_S16, 2}, {NEBAF_S32, 4}, {NEBAF_FLT, 4}, {NEBAF_DBL, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
        ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, c.format, 100, 44100, 3));
        EXPECT_EQ(c.sampleSize, audio->GetSampleSize());
        EXPECT_EQ(static_cast<uint32_t>(300 * c.sampleSize),
                  NEBRefPtr<NEBBuffer>(static_cast<NEBAudioBuffer*>(audio))->GetSize());
    }
}

// Each successful query adds a reference that the loop gives back through face. The final count of
// 1 shows that the refused query added none.
TEST_F(AudioBufferTest, QueryAnswersTheBufferFaces) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    NEBAudioBuffer* face = audio;
    for (NEBIID iid : {"NEBUnknown", "NEBBuffer", "NEBPropertyStorage", "NEBClonable",
                       "NEBAudioBuffer"}) {
        SCOPED_TRACE(iid);
        void* out = nullptr;
        ASSERT_EQ(NEB_OK, face->QueryInterface(iid, &out));
        face->Release();
    }
    void* out = nullptr;
    EXPECT_EQ(NEB_NO_INTERFACE, face->QueryInterface("NEBPictureBuffer", &out));
    EXPECT_EQ(1, face->GetRefCount());
}

// Refused arguments leave an allocated buffer exactly as it was, memory included.
TEST_F(AudioBufferTest, RefusedArgumentsChangeNothing) {
    const struct {
        NEB_AUDIO_SAMPLE_FORMAT format;
        int32_t count, channels;
    } cases[] = {
        {NEBAF_FLT, 0, 2},
        {NEBAF_FLT, -1, 2},
        {NEBAF_FLT, 1024, 0},
        {NEBAF_FLT, 1024, -2},
        {NEBAF_UNKNOWN, 1024, 2},
        // Byte counts past 32 bits: 2^29 doubles of 2 channels is 2^33 bytes; 2^30 stereo
        // doubles would wrap to 0; INT32_MAX samples of INT32_MAX channels would pass 64 bits.
        {NEBAF_DBL, 1 << 29, 2},
        {NEBAF_S16, 1 << 30, 4},
        {NEBAF_U8, 0x7FFFFFFF, 0x7FFFFFFF},
        {NEBAF_DBL, 0x7FFFFFFF, 0x7FFFFFFF},
        {NEBAF_U8, 65536, 65536},
    };
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_S16, 1024, 48000, 2));
    // The memory address is part of the snapshot, so a refusal that freed and allocated again
    // would probably show even with equal attributes.
    const Shape before = ShapeOf(audio);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.count << " " << c.channels);
        // Made anew for each case, so the count of one line below belongs to this case alone.
        neb_test::TraceCapture trace;
        EXPECT_EQ(NEB_INVALID_PARAM, audio->Alloc(NEBMT_HOST, c.format, c.count, 48000, c.channels));
        const Shape after = ShapeOf(audio);
        EXPECT_EQ(before.memType, after.memType);
        EXPECT_EQ(before.format, after.format);
        EXPECT_EQ(before.count, after.count);
        EXPECT_EQ(before.rate, after.rate);
        EXPECT_EQ(before.channels, after.channels);
        EXPECT_EQ(before.size, after.size);
        EXPECT_EQ(before.memory, after.memory);
        // A single line, from the audio class, means the arguments were turned down before the
        // base allocation ran; that is why the old contents survive.
        ASSERT_EQ(1u, trace.lines.size());
        EXPECT_EQ(L"NEBAudioBufferImpl", trace.lines[0].scope);
        EXPECT_EQ(L"Alloc() - Invalid Param", trace.lines[0].message);
    }
}

// The largest byte count that fits 32 bits passes the check; what the memory then allows is
// the base allocation's business.
TEST_F(AudioBufferTest, ByteCountJustBelowTheLimitIsNotRefusedHere) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    neb_test::TraceCapture trace;
    // 0x7FFFFFFF samples of 1 byte in 2 channels are 0xFFFFFFFE bytes, one below the largest
    // 32-bit value. Whether the machine can supply that much is left open, so both outcomes pass
    // as long as the audio class itself reports nothing.
    const NEB_ERROR err = audio->Alloc(NEBMT_HOST, NEBAF_U8, 0x7FFFFFFF, 48000, 2);
    for (const auto& line : trace.lines) EXPECT_NE(L"NEBAudioBufferImpl", line.scope);
    if (err == NEB_OK) {
        EXPECT_EQ(0xFFFFFFFEu, NEBRefPtr<NEBBuffer>(static_cast<NEBAudioBuffer*>(audio))->GetSize());
        // Swaps the block of nearly 4 GiB for one byte, so that the large block is not what the
        // cache receives when the buffer is released.
        audio->Alloc(NEBMT_HOST, NEBAF_U8, 1, 1, 1);
    }
}

// The rate takes no part in the byte count, 10 * 4 * 1 = 40 in both calls, and is stored as given,
// even when zero or negative. The second call also shows that an allocated buffer can be allocated
// again.
TEST_F(AudioBufferTest, SampleRateIsNotChecked) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    EXPECT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_FLT, 10, 0, 1));
    EXPECT_EQ(0, audio->GetSampleRate());
    EXPECT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_FLT, 10, -5, 1));
    EXPECT_EQ(-5, audio->GetSampleRate());
}

// A format without a sample size gives a byte count of 0, which the base allocation refuses.
TEST_F(AudioBufferTest, FormatOutsideTheSizeTableIsRefusedByTheBase) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    // A valid allocation comes first so that the checks below can show it being lost. Unlike a
    // refusal by the audio class, one by the base leaves the buffer without memory and with its
    // attributes reset.
    ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_S16, 16, 8000, 1));
    neb_test::TraceCapture trace;
    EXPECT_EQ(NEB_INVALID_PARAM,
              audio->Alloc(NEBMT_HOST, static_cast<NEB_AUDIO_SAMPLE_FORMAT>(7), 1024, 48000, 2));
    NEBRefPtr<NEBBuffer> buffer(static_cast<NEBAudioBuffer*>(audio));
    EXPECT_EQ(NEBMT_UNKNOWN, buffer->GetMemoryType());
    EXPECT_EQ(NEBAF_UNKNOWN, audio->GetSampleFormat());
    EXPECT_EQ(0, audio->GetSampleCount());
    EXPECT_EQ(0, audio->GetSampleRate());
    EXPECT_EQ(0, audio->GetChannelCount());
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_EQ(L"NEBBufferImpl", trace.lines.back().scope);
    EXPECT_EQ(L"Alloc() - Invalid Param", trace.lines.back().message);
}

// 256 samples of 4 bytes in 2 channels are 2048 bytes, and that size is still reported after Free.
// Code that asks whether a buffer holds memory must therefore look at the memory type, not at the
// size.
TEST_F(AudioBufferTest, FreeKeepsTheSizeAndEmptiesTheAttributes) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_S32, 256, 44100, 2));
    NEBRefPtr<NEBBuffer> buffer(static_cast<NEBAudioBuffer*>(audio));
    EXPECT_EQ(NEB_OK, buffer->Free());
    EXPECT_EQ(NEBMT_UNKNOWN, buffer->GetMemoryType());
    EXPECT_EQ(2048u, buffer->GetSize());
    EXPECT_EQ(NEBAF_UNKNOWN, audio->GetSampleFormat());
    EXPECT_EQ(0, audio->GetSampleSize());
    EXPECT_EQ(0, audio->GetSampleCount());
    EXPECT_EQ(0, audio->GetSampleRate());
    EXPECT_EQ(0, audio->GetChannelCount());
    EXPECT_EQ(0, audio->GetReserved());
}

TEST_F(AudioBufferTest, DuplicateOfAnAllocatedBuffer) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_S16, 480, 48000, 2));
    NEBRefPtr<NEBBuffer> buffer(static_cast<NEBAudioBuffer*>(audio));
    void* memory = nullptr;
    ASSERT_EQ(NEB_OK, buffer->GetMemory(NEBMT_HOST, &memory));
    // The factor 7 is odd, so the bytes run through all 256 values before repeating; a copy that
    // was cut short or shifted by a few bytes would fail the comparison of the 1920 bytes.
    for (uint32_t i = 0; i < buffer->GetSize(); ++i) static_cast<uint8_t*>(memory)[i] = uint8_t(i * 7);
    buffer->SetPts(1234);
    buffer->SetDuration(100000);
    // Set only on the source: the copy is expected to take over the times but none of the
    // properties.
    NEBRefPtr<NEBPropertyStorage>(static_cast<NEBBuffer*>(buffer))->SetProperty(L"Track", 3);

    NEBRefPtr<NEBBuffer> copy;
    ASSERT_EQ(NEB_OK, buffer->Duplicate(NEBMT_HOST, &copy));
    ASSERT_TRUE(copy);
    EXPECT_NE(static_cast<NEBBuffer*>(buffer), static_cast<NEBBuffer*>(copy));
    EXPECT_EQ(1, copy->GetRefCount());
    NEBRefPtr<NEBAudioBuffer> copyAudio(static_cast<NEBBuffer*>(copy));
    ASSERT_TRUE(copyAudio);
    EXPECT_EQ(NEBAF_S16, copyAudio->GetSampleFormat());
    EXPECT_EQ(480, copyAudio->GetSampleCount());
    EXPECT_EQ(48000, copyAudio->GetSampleRate());
    EXPECT_EQ(2, copyAudio->GetChannelCount());
    EXPECT_EQ(buffer->GetSize(), copy->GetSize());
    EXPECT_EQ(1234, copy->GetPts());
    EXPECT_EQ(100000, copy->GetDuration());
    EXPECT_EQ(0, NEBRefPtr<NEBPropertyStorage>(static_cast<NEBBuffer*>(copy))->GetPropertyCount());
    void* copied = nullptr;
    ASSERT_EQ(NEB_OK, copy->GetMemory(NEBMT_HOST, &copied));
    // Different addresses with equal bytes: the copy has memory of its own, so writing to one
    // buffer leaves the other alone.
    EXPECT_NE(memory, copied);
    EXPECT_EQ(0, std::memcmp(memory, copied, buffer->GetSize()));
}

// After Free the size stays, so the copy is asked of the cache with format -1, which fails.
TEST_F(AudioBufferTest, DuplicateOfAFreedBufferFails) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_S16, 480, 48000, 2));
    NEBRefPtr<NEBBuffer> buffer(static_cast<NEBAudioBuffer*>(audio));
    buffer->Free();
    neb_test::TraceCapture trace;
    // A raw pointer set to null, so the check after the call shows that a failed Duplicate hands
    // out nothing.
    NEBBuffer* copy = nullptr;
    EXPECT_EQ(NEB_INVALID_PARAM, buffer->Duplicate(NEBMT_HOST, &copy));
    EXPECT_EQ(nullptr, copy);
    // Deeper layers may report first, so only the last line is checked; it comes from Duplicate
    // after its request to the cache has failed.
    ASSERT_FALSE(trace.lines.empty());
    EXPECT_EQ(L"NEBAudioBufferImpl", trace.lines.back().scope);
    EXPECT_EQ(L"Duplicate()- AllocAudioBuffer Failed", trace.lines.back().message);
}

// A buffer that never held memory (size 0) is duplicated as a new, empty audio buffer.
TEST_F(AudioBufferTest, DuplicateOfANeverAllocatedBuffer) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    NEBRefPtr<NEBBuffer> buffer(static_cast<NEBAudioBuffer*>(audio));
    // The presentation time is carried over even though there are no bytes to copy.
    buffer->SetPts(7);
    NEBRefPtr<NEBBuffer> copy;
    ASSERT_EQ(NEB_OK, buffer->Duplicate(NEBMT_HOST, &copy));
    EXPECT_EQ(NEBBT_AUDIO, copy->GetBufferType());
    EXPECT_EQ(NEBMT_UNKNOWN, copy->GetMemoryType());
    EXPECT_EQ(7, copy->GetPts());
}

TEST_F(AudioBufferTest, DuplicateRefusesANullOutPointer) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_S16, 4, 8000, 1));
    neb_test::TraceCapture trace;
    EXPECT_EQ(NEB_INVALID_PARAM,
              NEBRefPtr<NEBBuffer>(static_cast<NEBAudioBuffer*>(audio))->Duplicate(NEBMT_HOST, nullptr));
    // One line only: the null pointer is refused before a copy is requested from the cache.
    ASSERT_EQ(1u, trace.lines.size());
    EXPECT_EQ(L"Duplicate() - Invalid Param", trace.lines[0].message);
}

// Clone goes through the audio buffer's own Duplicate.
TEST_F(AudioBufferTest, CloneIsAnAudioBuffer) {
    NEBRefPtr<NEBAudioBuffer> audio = NewAudio();
    ASSERT_EQ(NEB_OK, audio->Alloc(NEBMT_HOST, NEBAF_FLT, 64, 22050, 1));
    NEBRefPtr<NEBClonable> clonable(static_cast<NEBAudioBuffer*>(audio));
    NEBRefPtr<NEBClonable> clone;
    ASSERT_EQ(NEB_OK, clonable->Clone(&clone));
    // Asking the clone for its audio face proves its kind; the sample rate then shows that the
    // audio attributes came along too.
    NEBRefPtr<NEBAudioBuffer> cloneAudio(static_cast<NEBClonable*>(clone));
    ASSERT_TRUE(cloneAudio);
    EXPECT_EQ(22050, cloneAudio->GetSampleRate());
}
