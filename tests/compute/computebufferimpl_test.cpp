// Compute buffers: host copies, buffer copies, fills, wrappers and their refusals.
#include "compute/computebufferimpl.h"

#include <cstring>

#include "compute_fixture.h"

using namespace neb;
using namespace neb::compute;
using neb_test::ComputeTest;
using neb_test::TraceCapture;
using neb_test::Traced;

namespace {

// The scope under which the tests look for the buffer's trace lines.
const wchar_t kScope[] = L"NEBCBufferImplOCL";

class ComputeBufferTest : public ComputeTest {
protected:
    // Checks the creation and hands back the only reference, so setting the result to null is the
    // buffer's last release. Tests that compare contents pass initial data.
    NEBRefPtr<NEBCBuffer> Make(uint32_t size, const void* data = nullptr) {
        NEBRefPtr<NEBCBuffer> buffer;
        EXPECT_EQ(factory_->CreateBuffer(size, data, &buffer), NEB_OK);
        return buffer;
    }
    static std::vector<uint8_t> Read(NEBCBuffer* buffer) {
        std::vector<uint8_t> bytes(buffer->GetSize());
        // A blocking read of the whole buffer, so the bytes are complete when it returns.
        EXPECT_EQ(buffer->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), 0, bytes.data(), true), NEB_OK);
        return bytes;
    }
};

TEST_F(ComputeBufferTest, HostRoundTripIsExact) {
    const std::vector<uint8_t> first = Pattern(1000, 3);
    NEBRefPtr<NEBCBuffer> buffer = Make(1000, first.data());
    EXPECT_EQ(buffer->GetSize(), 1000u);
    EXPECT_EQ(Read(buffer), first);

    const std::vector<uint8_t> second = Pattern(1000, 90);
    EXPECT_EQ(buffer->CopyFromSystemMemory(1000, second.data(), true), NEB_OK);
    EXPECT_EQ(Read(buffer), second);

    // A part from an offset, and a read that is only enqueued.
    std::vector<uint8_t> part(100, 0);
    // The size comes before the offset: 100 bytes from 900 end exactly at 1000, the last range
    // that fits.
    EXPECT_EQ(buffer->CopyToSystemMemory(100, 900, part.data(), false), NEB_OK);
    // The read above may still be running when it returns; the part must stay alive and unread
    // until the queue is finished.
    clFinish(Queue());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), second.begin() + 900));
}

// Sizes below the buffer's, 0 included, are refused by the buffer itself with a trace line. A
// larger one is passed on and refused by OpenCL, so it gives another error and another line.
TEST_F(ComputeBufferTest, CopyFromSystemMemoryTakesExactlyTheBufferSize) {
    const std::vector<uint8_t> original = Pattern(1000, 5);
    // As long as the largest size in the table, so no row could read past the host memory.
    const std::vector<uint8_t> larger = Pattern(1001, 77);
    struct Row {
        uint32_t size;
        NEB_ERROR expected;
    };
    for (const Row& row : {Row{999, NEB_INVALID_PARAM}, Row{1001, NEB_OPENCL_FAILED}, Row{0, NEB_INVALID_PARAM}}) {
        SCOPED_TRACE(row.size);
        NEBRefPtr<NEBCBuffer> buffer = Make(1000, original.data());
        TraceCapture trace;
        EXPECT_EQ(buffer->CopyFromSystemMemory(row.size, larger.data(), true), row.expected);
        if (row.expected == NEB_INVALID_PARAM) {
            EXPECT_TRUE(Traced(trace, kScope, L"CopyFromSystemMemory() invalid param: dataSize too small"));
        } else {
            EXPECT_TRUE(Traced(trace, kScope, L"OpenCL Failed: err=-30"));
        }
        // A refused copy must leave the old contents whole, not write the part that would fit.
        EXPECT_EQ(Read(buffer), original);
    }
}

TEST_F(ComputeBufferTest, CopyToSystemMemoryBeyondTheBufferIsRefused) {
    NEBRefPtr<NEBCBuffer> buffer = Make(1000);
    std::vector<uint8_t> bytes(1000, 0xEE);
    // 901 + 100 is 1001, one byte past the end. The 0xEE filling shows that nothing was written to
    // the host, not even the 99 bytes that exist.
    EXPECT_EQ(buffer->CopyToSystemMemory(100, 901, bytes.data(), true), NEB_OPENCL_FAILED);
    EXPECT_EQ(bytes, std::vector<uint8_t>(1000, 0xEE));
}

TEST_F(ComputeBufferTest, FillRepeatsThePatternOverItsRange) {
    NEBRefPtr<NEBCBuffer> buffer = Make(1024, std::vector<uint8_t>(1024, 0).data());
    const uint8_t pattern[4] = {1, 2, 3, 4};
    // Size 0: the whole buffer.
    EXPECT_EQ(buffer->Fill(pattern, 4, 0, 0), NEB_OK);
    std::vector<uint8_t> bytes = Read(buffer);
    for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], pattern[i % 4]) << i;

    const uint8_t other[2] = {9, 8};
    // Pattern size, offset, then byte count: this covers bytes 100 to 109.
    EXPECT_EQ(buffer->Fill(other, 2, 100, 10), NEB_OK);
    bytes = Read(buffer);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The pattern starts anew at the offset. As 100 is a multiple of 2, i % 2 gives the same
        // byte as counting from the offset: byte 100 is 9 and byte 101 is 8.
        const uint8_t expected = i >= 100 && i < 110 ? other[i % 2] : pattern[i % 4];
        ASSERT_EQ(bytes[i], expected) << i;
    }
}

TEST_F(ComputeBufferTest, CopyToCopiesOnlyBetweenEqualSizes) {
    const std::vector<uint8_t> source = Pattern(1000, 11);
    const std::vector<uint8_t> zeros(1000, 0);
    NEBRefPtr<NEBCBuffer> from = Make(1000, source.data());
    NEBRefPtr<NEBCBuffer> to = Make(1000, zeros.data());
    NEBRefPtr<NEBCBuffer> other = Make(1001, Pattern(1001, 0).data());

    EXPECT_EQ(from->CopyTo(to), NEB_OK);
    // CopyTo takes no blocking flag, so the queue is finished before the target is read.
    clFinish(Queue());
    EXPECT_EQ(Read(to), source);

    TraceCapture trace;
    EXPECT_EQ(from->CopyTo(other), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"CopyTo() invalid size: buffers have different sizes"));
    // Finished here too, so that a copy enqueued despite the refusal would show in the contents.
    clFinish(Queue());
    EXPECT_EQ(Read(other), Pattern(1001, 0));
}

// One capture collects the lines of all four refusals; each names its own method and argument, so
// one cannot stand in for another.
TEST_F(ComputeBufferTest, NullArgumentsAreRefusedWithTheirLine) {
    NEBRefPtr<NEBCBuffer> buffer = Make(64);
    TraceCapture trace;
    EXPECT_EQ(buffer->CopyTo(nullptr), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"CopyTo() invalid param: pDst == NULL"));
    EXPECT_EQ(buffer->CopyToSystemMemory(64, 0, nullptr, true), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"CopyToSystemMemory() invalid param: data==NULL"));
    EXPECT_EQ(buffer->CopyFromSystemMemory(64, nullptr, true), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"CopyFromSystemMemory() invalid param: data==NULL"));
    EXPECT_EQ(buffer->Fill(nullptr, 4, 0, 0), NEB_INVALID_PARAM);
    EXPECT_TRUE(Traced(trace, kScope, L"Fill() invalid param: pattern==NULL"));
}

TEST_F(ComputeBufferTest, BufferWithoutMemoryFailsEveryOperation) {
    // OpenCL refuses a buffer of 0 bytes: the buffer exists without memory.
    NEBRefPtr<NEBCBuffer> buffer = Make(0);
    ASSERT_TRUE(buffer);
    // Also without memory and of the same size 0, so CopyTo cannot fail on different sizes and has
    // to report the missing memory.
    NEBRefPtr<NEBCBuffer> other = Make(0);
    // A real address for the host data, which keeps the null checks from answering first.
    uint8_t byte = 0;
    TraceCapture trace;
    EXPECT_EQ(buffer->GetSize(), 0u);
    EXPECT_EQ(buffer->GetNative(), nullptr);
    EXPECT_TRUE(Traced(trace, kScope, L"GetNative() m_hBuffer==NULL"));
    EXPECT_EQ(buffer->CopyTo(other), NEB_NOT_ALLOCATED);
    EXPECT_EQ(buffer->CopyToSystemMemory(1, 0, &byte, true), NEB_NOT_ALLOCATED);
    EXPECT_EQ(buffer->CopyFromSystemMemory(1, &byte, true), NEB_NOT_ALLOCATED);
    EXPECT_EQ(buffer->Fill(&byte, 1, 0, 0), NEB_NOT_ALLOCATED);
    // Destroyed on its last release, never pooled.
    buffer = nullptr;
    other = nullptr;
    // A buffer without memory would be of no use to a later request, so the pool must stay empty.
    EXPECT_EQ(Pool()->GetCachedCount(), 0u);
}

// The count goes from 1 at creation to 2 with the wrapper and back to 1 when the wrapper goes. The
// wrapper gives back only its own reference, and the memory does not pass into the factory's pool.
TEST_F(ComputeBufferTest, WrapperKeepsItsObjectAliveAndIsNeverPooled) {
    cl_int status = CL_SUCCESS;
    cl_mem memory = clCreateBuffer(Context(), CL_MEM_READ_WRITE, 256, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    NEBRefPtr<NEBCBuffer> wrapper;
    ASSERT_EQ(factory_->CreateBufferFromNative(memory, &wrapper), NEB_OK);
    EXPECT_EQ(wrapper->GetNative(), memory);
    // No size was passed in, so it has to come from the OpenCL object itself.
    EXPECT_EQ(wrapper->GetSize(), 256u);
    EXPECT_EQ(References(memory), 2u);
    wrapper = nullptr;
    EXPECT_EQ(References(memory), 1u);
    EXPECT_EQ(Pool()->GetCachedCount(), 0u);
    // The test's own reference, the last one.
    clReleaseMemObject(memory);
}

TEST_F(ComputeBufferTest, AnswersItsInterfaces) {
    NEBRefPtr<NEBCBuffer> buffer = Make(16);
    // Building the pointer from another interface's pointer asks the buffer for the property
    // interface; it stays empty if the buffer has none.
    NEBRefPtr<NEBPropertyStorage> properties(buffer);
    EXPECT_TRUE(properties);
    void* out = nullptr;
    // A buffer is not a plane: the query is refused and the out pointer stays null, so there is
    // nothing to release.
    EXPECT_EQ(buffer->QueryInterface(NEBCPlane::IID(), &out), NEB_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
