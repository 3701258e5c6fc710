// The base buffer: host and OpenCL-buffer memory, copies, exchange, conversion in place, the
// hand-back to the cache and the buffer tracer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>

#include "framework/bufferimpl.h"
#include "framework_test_objects.h"
#include "platform/wideformat.h"
#include "test_support.h"
#include "wait_for.h"

using namespace neb;
using neb_test::TestResources;
using neb_test::TraceCapture;
using neb_test::Traced;

namespace {

// Trace scope passed to Traced in the checks below. A message is looked up together with this
// scope, so both have to match what the buffer code writes.
const wchar_t kScope[] = L"NEBBufferImpl";

// Gives each test its own TestResources, whose cache makes the buffers and whose fail... and
// noCache switches provoke the error paths. Buffers held in a test body's local NEBRefPtr are
// released when the body ends, before TearDown drops the resources, so their last Release still
// finds the cache in place. Keep that order when adding a buffer member to the fixture.
class BufferTest : public ::testing::Test {
protected:
    // The pointer is stored and acquired before the readiness check because TearDown runs even
    // when an ASSERT in SetUp fails, and it releases through that pointer. The failed ASSERT also
    // keeps the test body from running.
    void SetUp() override {
        resources_ = new TestResources();
        resources_->Acquire();
        ASSERT_TRUE(resources_->Ready());
    }
    void TearDown() override { resources_->Release(); }

    // Returns a buffer that holds no memory yet: its type is NEBMT_UNKNOWN until Alloc or Attach.
    // The check is an EXPECT because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    NEBRefPtr<NEBBuffer> MakeBuffer() {
        NEBRefPtr<NEBBuffer> buffer;
        EXPECT_EQ(resources_->Cache()->CreateBuffer(NEBBT_BUFFER, &buffer), NEB_OK);
        return buffer;
    }
    // A host buffer of `size` bytes counting up from `first`.
    NEBRefPtr<NEBBuffer> HostBuffer(uint32_t size, uint8_t first = 0) {
        NEBRefPtr<NEBBuffer> buffer = MakeBuffer();
        EXPECT_EQ(buffer->Alloc(NEBMT_HOST, size), NEB_OK);
        uint8_t* bytes = HostBytes(buffer);
        // The cast wraps at 256, so a long buffer repeats its pattern: with first = 1 and 300
        // bytes, index 254 holds 255 and index 255 holds 0.
        for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
        return buffer;
    }
    // Borrows the host pointer; the buffer goes on owning the memory. GetMemory converts a buffer
    // of another kind in place, so calling this on an OpenCL buffer would change the very thing
    // under test. Use it on buffers that already hold host memory.
    static uint8_t* HostBytes(NEBBuffer* buffer) {
        void* memory = nullptr;
        EXPECT_EQ(buffer->GetMemory(NEBMT_HOST, &memory), NEB_OK);
        return static_cast<uint8_t*>(memory);
    }
    // Copy, Exchange, Duplicate, Clone and the single transfers are called on the implementation
    // class. The cast is unchecked, so the pointer must really be a NEBBufferImpl.
    static NEBBufferImpl* Impl(NEBBuffer* buffer) { return static_cast<NEBBufferImpl*>(buffer); }
    // Reads through the queue directly and not through the buffer's GetMemory, which would turn
    // the buffer into a host buffer. CL_TRUE makes the read block, so the vector is filled by the
    // time it is returned.
    std::vector<uint8_t> ReadOpenCL(cl_mem memory, size_t size) {
        cl_command_queue queue = nullptr;
        EXPECT_EQ(resources_->GetOpenCLCommandQueue(&queue), NEB_OK);
        std::vector<uint8_t> bytes(size);
        EXPECT_EQ(clEnqueueReadBuffer(queue, memory, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr), CL_SUCCESS);
        return bytes;
    }
    static cl_uint References(cl_mem memory) {
        cl_uint count = 0;
        EXPECT_EQ(clGetMemObjectInfo(memory, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr), CL_SUCCESS);
        return count;
    }
    // The count once the runtime has let go of the object. PoCL's worker wakes the caller of a
    // blocking transfer as the command completes, and drops the command's own reference to the
    // memory only after that, so a count read at once can still include it. Waits for the count
    // to come down to `expected`, at most a third of the test's limit (how soon the worker gets
    // to it depends on the machine's load); returns the count then, so a reference really kept
    // still shows.
    static cl_uint SettledReferences(cl_mem memory, cl_uint expected) {
        // The condition is "at most expected", not "equal": a count that has dropped too low ends
        // the wait at once and is returned as it is, so the caller's comparison fails on a missing
        // reference as well as on an extra one.
        cl_uint count = References(memory);
        neb_test::WaitFor(
            [&] {
                count = References(memory);
                return count <= expected;
            },
            neb_test::kSlowAnswerLimit, std::chrono::milliseconds(1));
        return count;
    }
    // Must produce the same sequence as HostBuffer, wrap at 256 included, since the tests compare
    // the two byte for byte.
    static std::vector<uint8_t> CountingBytes(size_t size, uint8_t first) {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(first + i);
        return bytes;
    }

    TestResources* resources_ = nullptr;
};

}  // namespace

// The reservation is the size rounded up to a multiple of 64, plus another 64. So 64 gives 64 + 64
// = 128, while 65 rounds to 128 and gives 192; 200 rounds to 256 and gives 320. GetSize still
// reports the size asked for.
TEST_F(BufferTest, HostMemoryIsReservedInWhole64ByteUnitsPlusOne) {
    const struct {
        uint32_t size, reserved;
    } rows[] = {{1, 128}, {64, 128}, {65, 192}, {100, 192}, {200, 320}, {4096, 4160}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        NEBRefPtr<NEBBuffer> buffer = MakeBuffer();
        ASSERT_EQ(buffer->Alloc(NEBMT_HOST, row.size), NEB_OK);
        EXPECT_EQ(buffer->GetSize(), row.size);
        EXPECT_EQ(buffer->GetAllocatedSize(), row.reserved);
        EXPECT_EQ(buffer->GetMemoryType(), NEBMT_HOST);
    }
}

TEST_F(BufferTest, ASmallerHostRequestKeepsTheMemoryAndALargerOneReallocates) {
    NEBRefPtr<NEBBuffer> buffer = HostBuffer(100, 7);
    uint8_t* first = HostBytes(buffer);
    // 150 bytes fit in the 192 already reserved for 100, so the block stays, although a fresh
    // request for 150 would reserve 192 + 64 = 256. What counts is the room held, not what a new
    // allocation would take.
    ASSERT_EQ(buffer->Alloc(NEBMT_HOST, 150), NEB_OK);
    EXPECT_EQ(HostBytes(buffer), first);
    EXPECT_EQ(buffer->GetSize(), 150u);
    EXPECT_EQ(buffer->GetAllocatedSize(), 192u);
    EXPECT_EQ(first[0], 7);  // nothing cleared

    // 200 exceeds the 192 bytes held, so a new block of 256 + 64 = 320 is reserved. The address
    // isn't compared here, as the allocator is free to hand out the same one again.
    ASSERT_EQ(buffer->Alloc(NEBMT_HOST, 200), NEB_OK);
    EXPECT_EQ(buffer->GetAllocatedSize(), 320u);
    EXPECT_EQ(buffer->GetSize(), 200u);
}

TEST_F(BufferTest, ASizeOfZeroIsRefusedOnlyWithoutHostMemory) {
    TraceCapture trace;
    NEBRefPtr<NEBBuffer> empty = MakeBuffer();
    EXPECT_EQ(empty->Alloc(NEBMT_HOST, 0), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Alloc() - Invalid Param"));
    EXPECT_EQ(empty->GetMemoryType(), NEBMT_UNKNOWN);

    // With host memory present a size of zero is simply a smaller request: the 192 reserved bytes
    // stay and only the recorded size drops to 0. A size of 0 therefore doesn't mean that the
    // buffer is empty; the memory type tells that.
    NEBRefPtr<NEBBuffer> holding = HostBuffer(100);
    EXPECT_EQ(holding->Alloc(NEBMT_HOST, 0), NEB_OK);
    EXPECT_EQ(holding->GetSize(), 0u);
    EXPECT_EQ(holding->GetMemoryType(), NEBMT_HOST);
    EXPECT_EQ(holding->GetAllocatedSize(), 192u);
}

// Asking for NEBMT_UNKNOWN succeeds, yet it gives up the host memory held before. The new size is
// recorded with nothing behind it, so a later GetMemory answers NEB_NOT_ALLOCATED even though
// GetSize says 10.
TEST_F(BufferTest, NoMemoryKindRecordsTheSizeOnly) {
    NEBRefPtr<NEBBuffer> buffer = HostBuffer(100);
    EXPECT_EQ(buffer->Alloc(NEBMT_UNKNOWN, 10), NEB_OK);
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_UNKNOWN);
    EXPECT_EQ(buffer->GetSize(), 10u);
    EXPECT_EQ(buffer->GetAllocatedSize(), 0u);
    void* memory = nullptr;
    EXPECT_EQ(buffer->GetMemory(NEBMT_HOST, &memory), NEB_NOT_ALLOCATED);
}

// The refusal comes after the old memory has been let go: a buffer that held 100 host bytes ends
// up with none. A caller can't fall back on the earlier content, unlike after a host size that is
// too large. A null `extra` means that no second trace line is expected for that kind.
TEST_F(BufferTest, KindsAPlainBufferCannotHoldLeaveItEmpty) {
    const struct {
        NEB_MEMORY_TYPE type;
        const wchar_t* extra;
    } rows[] = {{NEBMT_SURFACEDX9, L"Unsupported (TODO) input parameter eMemType=NEBMT_SURFACEDX9"},
                {NEBMT_SURFACEDX11, nullptr},
                {NEBMT_IMAGEOPENCL, nullptr},
                {static_cast<NEB_MEMORY_TYPE>(2), nullptr}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        // A new capture for each row, so that a line traced for an earlier kind can't satisfy the
        // check for this one.
        TraceCapture trace;
        NEBRefPtr<NEBBuffer> buffer = HostBuffer(100);
        EXPECT_EQ(buffer->Alloc(row.type, 10), NEB_NO_MEMORY);
        EXPECT_TRUE(Traced(trace, kScope, L"Alloc() - No Memory"));
        if (row.extra) {
            EXPECT_TRUE(Traced(trace, kScope, row.extra));
        }
        EXPECT_EQ(buffer->GetMemoryType(), NEBMT_UNKNOWN);
        EXPECT_EQ(buffer->GetAllocatedSize(), 0u);
    }
}

TEST_F(BufferTest, AHostSizeWhoseReservationDoesNotFit32BitsIsRefusedBeforeTheMemoryGoes) {
    NEBRefPtr<NEBBuffer> buffer = HostBuffer(100, 3);
    uint8_t* before = HostBytes(buffer);
    TraceCapture trace;
    // The second value is 2^32 - 127, the smallest size refused: it rounds up to 2^32 - 64, and
    // the extra 64 bytes make exactly 2^32, one more than 32 bits can hold. Without the check the
    // sum would wrap to 0 and a tiny block would stand for a huge size.
    for (uint32_t size : {std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max() - 126}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(buffer->Alloc(NEBMT_HOST, size), NEB_INVALID_PARAM);
        EXPECT_EQ(buffer->GetMemoryType(), NEBMT_HOST);
        EXPECT_EQ(buffer->GetSize(), 100u);
        EXPECT_EQ(HostBytes(buffer), before);
    }
    EXPECT_TRUE(Traced(trace, kScope, L"Alloc() - Invalid Param"));
    // The largest size that still fits: (2^32 - 128) rounds to 2^32 - 128 plus 64.
    EXPECT_EQ(before[0], 3);
}

TEST_F(BufferTest, OpenCLAllocationNeedsTheContext) {
    NEBRefPtr<NEBBuffer> buffer = MakeBuffer();
    ASSERT_EQ(buffer->Alloc(NEBMT_OPENCL, 100), NEB_OK);
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_OPENCL);
    // The allocated size describes the host reservation only. An OpenCL object is created with
    // exactly the size asked for, with no rounding and no extra 64 bytes, as the runtime's own
    // CL_MEM_SIZE confirms below.
    EXPECT_EQ(buffer->GetAllocatedSize(), 0u);
    void* memory = nullptr;
    ASSERT_EQ(buffer->GetMemory(NEBMT_OPENCL, &memory), NEB_OK);
    size_t size = 0;
    ASSERT_EQ(clGetMemObjectInfo(static_cast<cl_mem>(memory), CL_MEM_SIZE, sizeof(size), &size, nullptr), CL_SUCCESS);
    EXPECT_EQ(size, 100u);

    TraceCapture trace;
    // Makes the resources refuse the context. Alloc doesn't pass that code on but answers
    // NEB_NO_MEMORY, and the OpenCL memory the buffer held before the call is gone, even though
    // kind and size are the same as before.
    resources_->failGetOpenCL = NEB_OPENCL_FAILED;
    EXPECT_EQ(buffer->Alloc(NEBMT_OPENCL, 100), NEB_NO_MEMORY);
    EXPECT_TRUE(Traced(trace, kScope, L"AllocOpenCL()- GetOpenCL Failed"));
    EXPECT_TRUE(Traced(trace, kScope, L"Alloc() - No Memory"));
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_UNKNOWN);
}

// Free drops the memory and clears the allocated size but leaves GetSize at 100, so the size is no
// sign that memory exists. A second Free finds nothing to do and still succeeds.
TEST_F(BufferTest, FreeKeepsTheSize) {
    NEBRefPtr<NEBBuffer> buffer = HostBuffer(100);
    EXPECT_EQ(buffer->Free(), NEB_OK);
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_UNKNOWN);
    EXPECT_EQ(buffer->GetAllocatedSize(), 0u);
    EXPECT_EQ(buffer->GetSize(), 100u);
    EXPECT_EQ(buffer->Free(), NEB_OK);
}

TEST_F(BufferTest, AttachAndDetach) {
    // Host memory changes owner.
    NEBRefPtr<NEBBuffer> buffer = MakeBuffer();
    void* block = neb_virtual_alloc(50);
    // An attached block is recorded as it comes: the allocated size is the 50 passed in, not a
    // rounded reservation.
    ASSERT_EQ(buffer->Attach(NEBMT_HOST, 50, block), NEB_OK);
    EXPECT_EQ(buffer->GetAllocatedSize(), 50u);
    NEB_MEMORY_TYPE type = NEBMT_UNKNOWN;
    uint32_t size = 0;
    void* memory = nullptr;
    // Detach hands the block back to the caller, who must free it. It also sets the size to 0,
    // where Free would have kept it.
    ASSERT_EQ(buffer->Detach(&type, &size, &memory), NEB_OK);
    EXPECT_EQ(type, NEBMT_HOST);
    EXPECT_EQ(size, 50u);
    EXPECT_EQ(memory, block);
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_UNKNOWN);
    EXPECT_EQ(buffer->GetSize(), 0u);
    neb_virtual_free(block);

    // An OpenCL object gets a reference of the buffer's own.
    cl_context context = nullptr;
    ASSERT_EQ(resources_->GetOpenCL(&context), NEB_OK);
    cl_mem mem = clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, nullptr);
    ASSERT_EQ(buffer->Attach(NEBMT_OPENCL, 64, mem), NEB_OK);
    // One reference from clCreateBuffer and one taken by Attach. Free gives up only the buffer's,
    // which leaves the creator's for the clReleaseMemObject at the end. No transfer was queued on
    // this object, so the counts can be read without waiting for them to settle.
    EXPECT_EQ(References(mem), 2u);
    buffer->Free();
    EXPECT_EQ(References(mem), 1u);
    clReleaseMemObject(mem);
}

// All three out pointers are checked before anything is given away. If the memory left the buffer
// first, a null pointer would leave nobody able to free it.
TEST_F(BufferTest, DetachWithANullOutPointerChangesNothing) {
    NEBRefPtr<NEBBuffer> buffer = HostBuffer(100);
    NEB_MEMORY_TYPE type;
    uint32_t size;
    void* memory;
    TraceCapture trace;
    EXPECT_EQ(buffer->Detach(nullptr, &size, &memory), NEB_INVALID_PARAM);
    EXPECT_EQ(buffer->Detach(&type, nullptr, &memory), NEB_INVALID_PARAM);
    EXPECT_EQ(buffer->Detach(&type, &size, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Detach() - Invalid Param"));
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_HOST);
    EXPECT_EQ(buffer->GetSize(), 100u);
}

TEST_F(BufferTest, CopyMovesTheSourceSizeAndTheTimes) {
    NEBRefPtr<NEBBuffer> source = HostBuffer(100, 1);
    source->SetPts(1234);
    source->SetDuration(333);
    NEBRefPtr<NEBBuffer> destination = MakeBuffer();
    ASSERT_EQ(destination->Alloc(NEBMT_HOST, 300), NEB_OK);
    // The fill shows where the copy stops: the source's 100 bytes set the length, and the other
    // 200 of the destination must still read 0xAB.
    std::memset(HostBytes(destination), 0xAB, 300);
    ASSERT_EQ(Impl(source)->Copy(destination), NEB_OK);
    const uint8_t* bytes = HostBytes(destination);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 100), CountingBytes(100, 1));
    EXPECT_EQ(std::vector<uint8_t>(bytes + 100, bytes + 300), std::vector<uint8_t>(200, 0xAB));
    EXPECT_EQ(destination->GetPts(), 1234);
    EXPECT_EQ(destination->GetDuration(), 333);
}

TEST_F(BufferTest, CopyIntoASmallerDestinationWritesNothing) {
    NEBRefPtr<NEBBuffer> source = HostBuffer(300, 1);
    source->SetPts(99);
    NEBRefPtr<NEBBuffer> destination = MakeBuffer();
    ASSERT_EQ(destination->Alloc(NEBMT_HOST, 100), NEB_OK);
    // Fills the whole 192-byte reservation and not just the 100 bytes in use, so a copy that
    // stopped only at the end of the reservation would show too. The times are held back as well:
    // the destination's Pts stays 0 although the source has 99.
    std::memset(HostBytes(destination), 0xAB, 192);
    TraceCapture trace;
    EXPECT_EQ(Impl(source)->Copy(destination), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Copy() - Destination smaller than the source"));
    const uint8_t* bytes = HostBytes(destination);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 192), std::vector<uint8_t>(192, 0xAB));
    EXPECT_EQ(destination->GetPts(), 0);
}

// Copy doesn't allocate for its destination. It traces the missing memory, takes over the times
// and still returns NEB_OK, so that result alone doesn't prove that bytes moved; a caller who
// wants the content must Alloc the destination first.
TEST_F(BufferTest, CopyIntoADestinationWithoutMemoryCopiesOnlyTheTimes) {
    NEBRefPtr<NEBBuffer> source = HostBuffer(100);
    source->SetPts(5);
    source->SetDuration(6);
    NEBRefPtr<NEBBuffer> destination = MakeBuffer();
    TraceCapture trace;
    EXPECT_EQ(Impl(source)->Copy(destination), NEB_OK);
    EXPECT_TRUE(Traced(trace, kScope, L"GetMemory() - Memory not Allocated"));
    EXPECT_EQ(destination->GetMemoryType(), NEBMT_UNKNOWN);
    EXPECT_EQ(destination->GetPts(), 5);
    EXPECT_EQ(destination->GetDuration(), 6);
    EXPECT_EQ(Impl(source)->Copy(nullptr), NEB_INVALID_PARAM);
}

// The chain runs host to OpenCL, OpenCL to OpenCL and OpenCL to host, so comparing the last buffer
// with the starting pattern checks all three transfers. A failure in the bytes doesn't tell which
// step caused it.
TEST_F(BufferTest, CopiesBetweenHostAndOpenCLBuffers) {
    NEBRefPtr<NEBBuffer> host = HostBuffer(1000, 9);
    NEBRefPtr<NEBBuffer> first = MakeBuffer();
    NEBRefPtr<NEBBuffer> second = MakeBuffer();
    NEBRefPtr<NEBBuffer> back = MakeBuffer();
    ASSERT_EQ(first->Alloc(NEBMT_OPENCL, 1000), NEB_OK);
    ASSERT_EQ(second->Alloc(NEBMT_OPENCL, 1000), NEB_OK);
    ASSERT_EQ(back->Alloc(NEBMT_HOST, 1000), NEB_OK);
    ASSERT_EQ(Impl(host)->Copy(first), NEB_OK);
    ASSERT_EQ(Impl(first)->Copy(second), NEB_OK);
    ASSERT_EQ(Impl(second)->Copy(back), NEB_OK);
    const uint8_t* bytes = HostBytes(back);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 1000), CountingBytes(1000, 9));
}

// GetMemory for another kind makes a duplicate of that kind and keeps its memory, while the old
// memory leaves with the temporary buffer. Size and times stay with the buffer. A pointer fetched
// before the conversion no longer belongs to this buffer and must not be used after it.
TEST_F(BufferTest, GetMemoryConvertsInPlaceAndRecyclesTheOldMemory) {
    NEBRefPtr<NEBBuffer> buffer = HostBuffer(3000, 5);
    buffer->SetPts(77);
    void* memory = nullptr;
    ASSERT_EQ(buffer->GetMemory(NEBMT_OPENCL, &memory), NEB_OK);
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_OPENCL);
    EXPECT_EQ(buffer->GetSize(), 3000u);
    EXPECT_EQ(buffer->GetPts(), 77);
    // The one reference left must be the buffer's own; a second would mean that the conversion
    // kept one and the object would outlive its buffer.
    EXPECT_EQ(SettledReferences(static_cast<cl_mem>(memory), 1), 1u);  // after the blocking write
    EXPECT_EQ(ReadOpenCL(static_cast<cl_mem>(memory), 3000), CountingBytes(3000, 5));
    // The host memory went to the cache with the temporary buffer.
    ASSERT_EQ(resources_->Cache()->returned.size(), 1u);
    EXPECT_EQ(resources_->Cache()->returned[0]->GetMemoryType(), NEBMT_HOST);

    // The way back works alike. The bytes survive the round trip, and this time it is the OpenCL
    // memory that reaches the cache, as its second entry.
    ASSERT_EQ(buffer->GetMemory(NEBMT_HOST, &memory), NEB_OK);
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_HOST);
    const uint8_t* bytes = static_cast<uint8_t*>(memory);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3000), CountingBytes(3000, 5));
    ASSERT_EQ(resources_->Cache()->returned.size(), 2u);
    EXPECT_EQ(resources_->Cache()->returned[1]->GetMemoryType(), NEBMT_OPENCL);
}

TEST_F(BufferTest, GetMemoryFailures) {
    TraceCapture trace;
    NEBRefPtr<NEBBuffer> empty = MakeBuffer();
    void* memory = nullptr;
    EXPECT_EQ(empty->GetMemory(NEBMT_HOST, &memory), NEB_NOT_ALLOCATED);
    EXPECT_TRUE(Traced(trace, kScope, L"GetMemory() - Memory not Allocated"));

    NEBRefPtr<NEBBuffer> buffer = HostBuffer(100, 1);
    EXPECT_EQ(buffer->GetMemory(NEBMT_HOST, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"GetMemory() - Invalid Param"));

    // A failed conversion leaves the old memory in place.
    resources_->Cache()->failAlloc = NEB_NO_MEMORY;
    // The cache's refusal passes unchanged through Duplicate and GetMemory. Because the duplicate
    // is made before the buffer's own memory is touched, a failure at this point costs nothing.
    EXPECT_EQ(buffer->GetMemory(NEBMT_OPENCL, &memory), NEB_NO_MEMORY);
    EXPECT_TRUE(Traced(trace, kScope, L"Duplicate()- AllocBuffer Failed"));
    EXPECT_TRUE(Traced(trace, kScope, L"GetMemory()- Duplicate Failed"));
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_HOST);
    // Works while failAlloc is still set, because asking for the kind already held needs no
    // duplicate.
    EXPECT_EQ(HostBytes(buffer)[0], 1);
}

// A copy that fails hands out nothing: the new buffer goes back whence it came, the caller's
// pointer is left empty, and the copy's code is the result (through Clone too).
TEST_F(BufferTest, AFailedCopyHandsOutNoDuplicate) {
    NEBRefPtr<NEBBuffer> host = HostBuffer(100, 3);
    TraceCapture trace;
    // Only the queue is made to fail, not the context, so the OpenCL memory is still allocated and
    // the error strikes in the copy that follows.
    resources_->failGetOpenCLCommandQueue = NEB_NOT_INITIALIZED;
    // A non-null start value that is never dereferenced. It makes visible that Duplicate clears
    // the pointer itself; with nullptr the check below would pass even if nothing were written.
    NEBBuffer* copy = reinterpret_cast<NEBBuffer*>(uintptr_t{0x10});
    EXPECT_EQ(Impl(host)->Duplicate(NEBMT_OPENCL, &copy), NEB_NOT_INITIALIZED);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(Traced(trace, kScope, L"Duplicate()- Copy() Failed"));
    ASSERT_EQ(resources_->Cache()->returned.size(), 1u) << "the half-made copy is back in the cache";
    EXPECT_EQ(resources_->Cache()->returned[0]->GetMemoryType(), NEBMT_OPENCL);

    // Clone keeps the source's kind, so an OpenCL source is needed to send its copy through the
    // failing queue.
    NEBRefPtr<NEBBuffer> opencl = MakeBuffer();
    ASSERT_EQ(opencl->Alloc(NEBMT_OPENCL, 100), NEB_OK);
    NEBClonable* clone = nullptr;
    EXPECT_EQ(Impl(opencl)->Clone(&clone), NEB_NOT_INITIALIZED);
    EXPECT_EQ(clone, nullptr);
    resources_->failGetOpenCLCommandQueue = NEB_OK;
    EXPECT_EQ(HostBytes(host)[0], 3) << "the source is as it was";
}

// Exchange swaps what describes the memory, namely kind, size, pointer and reusable flag, and
// leaves the times with their buffers. The flag has to travel along, since it decides whether that
// memory may go back to the cache on the last Release.
TEST_F(BufferTest, ExchangeSwapsMemoryKindSizeAndReusableFlag) {
    NEBRefPtr<NEBBuffer> host = HostBuffer(100, 2);
    NEBRefPtr<NEBBuffer> opencl = MakeBuffer();
    ASSERT_EQ(opencl->Alloc(NEBMT_OPENCL, 500), NEB_OK);
    opencl->SetReusable(false);
    host->SetPts(10);
    opencl->SetPts(20);
    void* host_memory = HostBytes(host);
    void* cl = nullptr;
    ASSERT_EQ(opencl->GetMemory(NEBMT_OPENCL, &cl), NEB_OK);

    ASSERT_EQ(Impl(host)->Exchange(opencl), NEB_OK);
    EXPECT_EQ(host->GetMemoryType(), NEBMT_OPENCL);
    EXPECT_EQ(host->GetSize(), 500u);
    EXPECT_FALSE(host->IsReusable());
    EXPECT_EQ(opencl->GetMemoryType(), NEBMT_HOST);
    EXPECT_EQ(opencl->GetSize(), 100u);
    EXPECT_TRUE(opencl->IsReusable());
    void* now = nullptr;
    ASSERT_EQ(host->GetMemory(NEBMT_OPENCL, &now), NEB_OK);
    EXPECT_EQ(now, cl);
    // Still a single reference: the handle changes hands without being retained for its new owner.
    // An extra reference would leak the object, and one too few would free it while in use.
    EXPECT_EQ(References(static_cast<cl_mem>(cl)), 1u);
    EXPECT_EQ(HostBytes(opencl), host_memory);
    EXPECT_EQ(host->GetPts(), 10);
    EXPECT_EQ(opencl->GetPts(), 20);

    TraceCapture trace;
    EXPECT_EQ(Impl(host)->Exchange(nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Exchange() - Invalid Param"));
    EXPECT_EQ(host->GetMemoryType(), NEBMT_OPENCL);
}

TEST_F(BufferTest, CloneOfAnEmptyBufferIsAnEmptyBufferWithTheTimes) {
    NEBRefPtr<NEBBuffer> buffer = MakeBuffer();
    buffer->SetPts(42);
    buffer->SetDuration(7);
    NEBClonable* clone = nullptr;
    ASSERT_EQ(Impl(buffer)->Clone(&clone), NEB_OK);
    ASSERT_NE(clone, nullptr);
    // The smart pointer asks the clone for its buffer face and takes a reference of its own. Clone
    // had already given one to the caller, and the Release on the next line drops that, which
    // leaves the count of 1 checked at the end.
    NEBRefPtr<NEBBuffer> copy(clone);
    clone->Release();
    ASSERT_TRUE(copy);
    EXPECT_NE(static_cast<NEBBuffer*>(copy), static_cast<NEBBuffer*>(buffer));
    EXPECT_EQ(copy->GetMemoryType(), NEBMT_UNKNOWN);
    EXPECT_EQ(copy->GetPts(), 42);
    EXPECT_EQ(copy->GetDuration(), 7);
    EXPECT_EQ(copy->GetRefCount(), 1);
}

TEST_F(BufferTest, CloneCopiesTheContentIntoTheSameKind) {
    NEBRefPtr<NEBBuffer> buffer = HostBuffer(100, 4);
    // A property set on the source only. The copy must come out with none: Clone carries over
    // content and times, not properties.
    NEBRefPtr<NEBPropertyStorage>(buffer)->SetProperty<int32_t>(L"Kept", 1);
    NEBClonable* clone = nullptr;
    ASSERT_EQ(Impl(buffer)->Clone(&clone), NEB_OK);
    NEBRefPtr<NEBBuffer> copy(clone);
    clone->Release();
    EXPECT_EQ(copy->GetMemoryType(), NEBMT_HOST);
    const uint8_t* bytes = HostBytes(copy);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 100), CountingBytes(100, 4));
    EXPECT_EQ(NEBRefPtr<NEBPropertyStorage>(copy)->GetPropertyCount(), 0);
    TraceCapture trace;
    EXPECT_EQ(Impl(buffer)->Clone(nullptr), NEB_INVALID_PARAM);
    EXPECT_EQ(Impl(buffer)->Duplicate(NEBMT_HOST, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Duplicate() - Invalid Param"));
}

TEST_F(BufferTest, TheLastReleaseOfAReusableBufferWithMemoryReachesTheCache) {
    // Detach takes the reference out of the smart pointer without releasing it, so the explicit
    // Release below is the last one.
    NEBBuffer* buffer = HostBuffer(100).Detach();
    NEBRefPtr<NEBPropertyStorage>(buffer)->SetProperty<int32_t>(L"Frame", 3);
    const int64_t destroyed = NEBBufferTracer::Instance().m_iDestroyedCount;
    // Release answers 0, yet the object lives on in the cache, and only for that reason may the
    // checks below still use the pointer. Its properties are cleared so that the next user doesn't
    // inherit them, while memory and size stay, and the destroyed count doesn't move.
    EXPECT_EQ(buffer->Release(), 0);
    auto& returned = resources_->Cache()->returned;
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0], buffer);
    EXPECT_EQ(NEBRefPtr<NEBPropertyStorage>(buffer)->GetPropertyCount(), 0);
    EXPECT_EQ(buffer->GetMemoryType(), NEBMT_HOST);
    EXPECT_EQ(buffer->GetSize(), 100u);
    EXPECT_EQ(NEBBufferTracer::Instance().m_iDestroyedCount, destroyed);
}

// Recycling needs both the reusable flag and memory. Each row lacks just one of the two, so each
// condition is shown to be enough by itself to have the buffer destroyed.
TEST_F(BufferTest, TheLastReleaseOfANonReusableOrEmptyBufferDestroysIt) {
    const struct {
        const char* name;
        bool reusable;
        bool memory;
    } rows[] = {{"not reusable", false, true}, {"empty", true, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NEBBuffer* buffer = MakeBuffer().Detach();
        if (row.memory) {
            ASSERT_EQ(buffer->Alloc(NEBMT_HOST, 10), NEB_OK);
        }
        buffer->SetReusable(row.reusable);
        // The tracer is one shared instance that other tests count on too, so only the difference
        // across the Release is meaningful. After it the object is gone and the pointer must not
        // be used.
        const int64_t destroyed = NEBBufferTracer::Instance().m_iDestroyedCount;
        EXPECT_EQ(buffer->Release(), 0);
        EXPECT_EQ(NEBBufferTracer::Instance().m_iDestroyedCount, destroyed + 1);
        EXPECT_TRUE(resources_->Cache()->returned.empty());
    }
}

TEST_F(BufferTest, WithoutACacheTheLastReleaseDestroys) {
    NEBBuffer* buffer = HostBuffer(10).Detach();
    // Set only after the buffer has been made, because MakeBuffer itself goes through the cache.
    // The buffer is reusable and has memory, so the missing cache is what leads to its
    // destruction.
    resources_->noCache = true;
    const int64_t destroyed = NEBBufferTracer::Instance().m_iDestroyedCount;
    EXPECT_EQ(buffer->Release(), 0);
    EXPECT_EQ(NEBBufferTracer::Instance().m_iDestroyedCount, destroyed + 1);
}

TEST_F(BufferTest, TheTracerCountsBuffersAndWritesItsLineToTheDebugger) {
    NEBBufferTracer& tracer = NEBBufferTracer::Instance();
    const int64_t created = tracer.m_iCreatedCount, destroyed = tracer.m_iDestroyedCount;
    {
        NEBRefPtr<NEBBuffer> a = MakeBuffer();
        NEBRefPtr<NEBBuffer> b = MakeBuffer();
        EXPECT_EQ(tracer.m_iCreatedCount, created + 2);
    }
    // Both buffers were empty, so leaving the block destroys them instead of sending them to the
    // cache, and both counts rise by 2.
    EXPECT_EQ(tracer.m_iDestroyedCount, destroyed + 2);

    platformtest::DebugOutputCapture output;
    tracer.Report();
    ASSERT_EQ(output.lines.size(), 1u);
    wchar_t expected[200];
    neb_swprintf(expected, 200, L"\n+++ NEBBufferImpl: m_iCreatedCount=%I64d m_iDestroyedCount=%I64d\n\n",
                 tracer.m_iCreatedCount.load(), tracer.m_iDestroyedCount.load());
    EXPECT_EQ(output.lines[0], expected);
    // Formats the number by another route. The line above is built with neb_swprintf, and if that
    // mishandled %I64d the expected text could be wrong in the same way as the report and still
    // match it.
    EXPECT_NE(output.lines[0].find(L"m_iCreatedCount=" + std::to_wstring(tracer.m_iCreatedCount.load())), std::wstring::npos);
}

TEST_F(BufferTest, QueryInterfaceAnswersTheBufferFaces) {
    NEBRefPtr<NEBBuffer> buffer = MakeBuffer();
    for (NEBIID iid : {NEBInterface::IID(), NEBBuffer::IID(), NEBPropertyStorage::IID(), NEBClonable::IID()}) {
        SCOPED_TRACE(iid);
        void* face = nullptr;
        ASSERT_EQ(buffer->QueryInterface(iid, &face), NEB_OK);
        // A successful QueryInterface adds a reference, which has to be given back in every round.
        // The release goes through the buffer's own NEBInterface base because `face` is an untyped
        // pointer to whichever face was asked for.
        static_cast<NEBInterface*>(static_cast<NEBBuffer*>(buffer))->Release();
    }
    void* face = nullptr;
    // An interface the plain buffer doesn't offer. Nothing is handed out on failure, so there is
    // no reference to release.
    EXPECT_EQ(buffer->QueryInterface("NEBPictureBuffer", &face), NEB_NO_INTERFACE);
    EXPECT_EQ(buffer->GetBufferType(), NEBBT_BUFFER);
}

TEST_F(BufferTest, TransfersRefuseMissingPointersAndDirect3DIsNotAPlainBuffersBusiness) {
    NEBRefPtr<NEBBuffer> buffer = HostBuffer(10);
    NEBBufferImpl* impl = Impl(buffer);
    // Longer than the buffer's 10 bytes, so a transfer that did run would stay inside the array.
    uint8_t bytes[16] = {};
    TraceCapture trace;
    EXPECT_EQ(impl->FromSystemToSystem(nullptr, bytes), NEB_INVALID_PARAM);
    EXPECT_EQ(impl->FromSystemToSystem(bytes, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"FromSystemToSystem() - Invalid Param"));
    EXPECT_EQ(impl->FromSystemToOpenCL(bytes, nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"FromSystemToOpenCL() - Invalid Param"));
    // The host buffer holds no OpenCL buffer to read from.
    EXPECT_EQ(impl->FromOpenCLToSystem(nullptr, bytes), NEB_NOT_ALLOCATED);
    EXPECT_TRUE(Traced(trace, kScope, L"FromOpenCLToSystem() - Memory not Allocated"));
    EXPECT_EQ(impl->Reserved(nullptr), NEB_NOT_IMPLEMENTED);
    // Both pointers are valid here, so the answer doesn't hang on the arguments: the base buffer
    // implements none of the Direct3D calls tried here.
    EXPECT_EQ(impl->FromSystemToDX11(bytes, bytes), NEB_NOT_IMPLEMENTED);
    EXPECT_EQ(impl->FromDX9ToSystem(bytes, bytes), NEB_NOT_IMPLEMENTED);
    EXPECT_EQ(impl->AddRefDX11Texture(nullptr), NEB_NOT_IMPLEMENTED);
    EXPECT_EQ(impl->ReleaseDX9Surface(nullptr), NEB_NOT_IMPLEMENTED);
}

TEST_F(BufferTest, OpenCLTransfersReportTheQueueAndTheRuntime) {
    NEBRefPtr<NEBBuffer> opencl = MakeBuffer();
    ASSERT_EQ(opencl->Alloc(NEBMT_OPENCL, 100), NEB_OK);
    NEBRefPtr<NEBBuffer> host = HostBuffer(100);
    TraceCapture trace;
    // The queue's error code comes out of Copy unchanged in both directions, whereas Alloc turns a
    // context failure into NEB_NO_MEMORY.
    resources_->failGetOpenCLCommandQueue = NEB_NOT_INITIALIZED;
    EXPECT_EQ(Impl(host)->Copy(opencl), NEB_NOT_INITIALIZED);
    EXPECT_TRUE(Traced(trace, kScope, L"FromSystemToOpenCL()- GetOpenCLCommandQueue Failed"));
    EXPECT_EQ(Impl(opencl)->Copy(host), NEB_NOT_INITIALIZED);
    EXPECT_TRUE(Traced(trace, kScope, L"FromOpenCLToSystem()- GetOpenCLCommandQueue Failed"));
    resources_->failGetOpenCLCommandQueue = NEB_OK;
    // A copy between buffers of another context's kind fails in the runtime.
    EXPECT_EQ(Impl(opencl)->FromOpenCLToOpenCL(nullptr, nullptr), NEB_OPENCL_FAILED);
    EXPECT_TRUE(Traced(trace, kScope, L"\tclEnqueueCopyBuffer failed"));
}
