// The host copy of a compute buffer.
#include <gtest/gtest.h>

#include <vector>

#include "compute_fixture.h"
#include "toolkit/computehostbuffer.h"

namespace {

class HostBufferTest : public neb_test::ComputeTest {
protected:
    neb::NEBRefPtr<neb::compute::NEBCBuffer> Buffer(const std::vector<float>& values) {
        neb::NEBRefPtr<neb::compute::NEBCBuffer> buffer;
        EXPECT_EQ(factory_->CreateBuffer(static_cast<uint32_t>(values.size() * sizeof(float)), values.data(), &buffer),
                  neb::NEB_OK);
        return buffer;
    }
    static std::vector<float> Contents(neb::compute::NEBCBuffer* buffer) {
        std::vector<float> values(buffer->GetSize() / sizeof(float));
        EXPECT_EQ(buffer->CopyToSystemMemory(buffer->GetSize(), 0, values.data(), true), neb::NEB_OK);
        return values;
    }
};

TEST_F(HostBufferTest, TypedFormReadsAndWritesBack) {
    neb::NEBRefPtr<neb::compute::NEBCBuffer> buffer = Buffer({1, 2, 3, 4});
    {
        neb::compute::NEBCHostBuffer<float> host(buffer);
        ASSERT_NE(host.GetData(), nullptr);
        EXPECT_EQ(host.GetData()[2], 3.0f);
        host.GetData()[2] = 9.0f;
    }
    EXPECT_EQ(Contents(buffer), (std::vector<float>{1, 2, 9, 4}));
}

TEST_F(HostBufferTest, PlainFormWritesBackOnlyWhenAsked) {
    neb::NEBRefPtr<neb::compute::NEBCBuffer> buffer = Buffer({1, 2});
    for (bool writeBack : {false, true}) {
        SCOPED_TRACE(writeBack);
        {
            neb::compute::NEBCHostBuffer<uint8_t> host(buffer, writeBack);
            for (int i = 0; i < 4; ++i) host.GetData()[i] = 0;
        }
        EXPECT_EQ(Contents(buffer)[0], writeBack ? 0.0f : 1.0f);
    }
}

// A buffer the runtime refused has no memory: there is no copy to fill, and nothing is written
// back (callers fill the size they asked for, which a copy of nothing could not hold).
TEST_F(HostBufferTest, ABufferWithoutMemoryGivesNoCopy) {
    neb::NEBRefPtr<neb::compute::NEBCBuffer> buffer;
    ASSERT_EQ(factory_->CreateBuffer(0, nullptr, &buffer), neb::NEB_OK);
    ASSERT_EQ(buffer->GetSize(), 0u);
    neb::compute::NEBCHostBuffer<uint8_t> plain(buffer, true);
    EXPECT_EQ(plain.GetData(), nullptr);
    neb::compute::NEBCHostBuffer<float> typed(buffer);
    EXPECT_EQ(typed.GetData(), nullptr);
}

}  // namespace
