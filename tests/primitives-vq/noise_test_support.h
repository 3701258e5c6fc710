/*
 * Moves test pictures between packed host rows and compute surfaces, and wraps a compute device so
 * that a test can make chosen calls fail and look at the launches. Upload and Download go through
 * Put and Get, which translate between packed rows and the plane's pitch. FaultyDevice hands out
 * factories that in turn wrap the buffers and kernels they create, and the wrappers share one
 * Faults object through a raw pointer. None of them owns that object, so it must outlive the
 * device and whatever was made through it. A test sets its switches before the calls it wants to
 * affect and reads its counters and log afterwards.
 */
#pragma once
// Shared pieces of the denoise and deblocking tests: NV12 pictures between host and surfaces,
// and a device over the real one whose memory and kernel factories fail or count on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "blt_reference.h"
#include "compute/computedevice.h"
#include "compute/computekernel.h"
#include "vq_test_support.h"

namespace noisetest {

using neb::NEB_ERROR;
using neb::NEBRefPtr;
using neb::compute::NEBCBuffer;
using neb::compute::NEBCPlane;
using neb::compute::NEBCSurface;

// Writes `plane` (rows packed) into a compute plane of the same geometry.
inline void Put(NEBCPlane* plane, const neb_test::RefPlane& rows) {
    // The ASSERT macros return from this function alone, so after a failure here the caller
    // carries on and has to cope with an unwritten plane.
    ASSERT_NE(plane, nullptr);
    const int32_t rowBytes = rows.width * rows.channels;
    const int32_t pitch = plane->GetHPitch();
    // The pitch may be wider than a row, so the bytes between them get the non-zero filler 0xCD,
    // which would show up in results if a kernel read padding as picture. With 384 row bytes and a
    // pitch of 512, row 1 is read at offset 384 and written at 512. The rows must fit the plane:
    // rowBytes up to the pitch, and no more rows than the plane's height.
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight(), 0xCD);
    for (int32_t y = 0; y < rows.height; ++y)
        std::copy_n(rows.data.begin() + static_cast<size_t>(y) * rowBytes, rowBytes,
                    bytes.begin() + static_cast<size_t>(y) * pitch);
    ASSERT_EQ(plane->CopyFromSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
}

// Reads a compute plane back into `rows`, whose geometry says what to read.
inline void Get(NEBCPlane* plane, neb_test::RefPlane& rows) {
    ASSERT_NE(plane, nullptr);
    const int32_t rowBytes = rows.width * rows.channels;
    const int32_t pitch = plane->GetHPitch();
    // The whole plane is fetched, padding included, and the loop below then keeps the first
    // rowBytes of each pitch. `rows` must already have its final size, since the copy writes into
    // existing elements.
    std::vector<uint8_t> bytes(static_cast<size_t>(pitch) * plane->GetHeight());
    ASSERT_EQ(plane->CopyToSystemMemory(static_cast<uint32_t>(bytes.size()), bytes.data()), neb::NEB_OK);
    for (int32_t y = 0; y < rows.height; ++y)
        std::copy_n(bytes.begin() + static_cast<size_t>(y) * pitch, rowBytes,
                    rows.data.begin() + static_cast<size_t>(y) * rowBytes);
}

// A new NV12 surface holding `picture` (even sizes: the chroma plane is half the luma).
inline NEBRefPtr<NEBCSurface> Upload(neb::compute::NEBCDevice* device, const neb_test::RefNV12& picture) {
    NEBRefPtr<NEBCSurface> surface;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // A failed creation therefore reaches the null check below, and the caller gets a null pointer
    // along with the recorded failure.
    EXPECT_EQ(device->GetMemoryFactory()->CreateSurface(neb::compute::NEBC_SURFACE_NV12,
                                                        neb::compute::NEBC_UNSIGNED_INT8, picture.y.width,
                                                        picture.y.height, 0, 0, nullptr, &surface),
              neb::NEB_OK);
    if (!surface) return surface;
    Put(surface->GetPlane(neb::compute::NEBC_PLANE_Y), picture.y);
    Put(surface->GetPlane(neb::compute::NEBC_PLANE_UV), picture.uv);
    return surface;
}

// Reads a surface back into a new picture of the given size, which must match the surface. A null
// surface is recorded as a test failure and yields the picture as constructed, so callers can go
// on comparing without a crash.
inline neb_test::RefNV12 Download(neb::compute::NEBCDevice* device, NEBCSurface* surface, int32_t width,
                                  int32_t height) {
    // Work still queued on the device has to complete before the planes are read, or the picture
    // could miss the last kernel's output.
    device->Finish();
    neb_test::RefNV12 picture(width, height);
    if (!surface) {
        ADD_FAILURE() << "no surface";
        return picture;
    }
    Get(surface->GetPlane(neb::compute::NEBC_PLANE_Y), picture.y);
    Get(surface->GetPlane(neb::compute::NEBC_PLANE_UV), picture.uv);
    return picture;
}

// Random bytes, the same for the same seed.
inline neb_test::RefNV12 RandomPicture(int32_t width, int32_t height, uint32_t seed) {
    neb_test::RefNV12 picture(width, height);
    // One generator fills luma first and then chroma, so swapping the planes or changing the size
    // changes the chroma bytes for a given seed. The sequence of mt19937 is fixed by the C++
    // standard, which keeps pictures equal across platforms.
    std::mt19937 random(seed);
    for (auto* plane : {&picture.y, &picture.uv})
        for (auto& byte : plane->data) byte = static_cast<uint8_t>(random() & 0xFF);
    return picture;
}

// Largest absolute difference between two byte arrays. The bytes are promoted to int before the
// subtraction, so 3 against 250 gives 247 and does not wrap. Arrays of different length fail the
// test and are compared over their common part; empty ones give 0.
inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    int most = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// One launch as the kernel saw it: the sizes handed to SetExecutionSettings and, by argument
// index, the kind of each argument ('b' buffer, 'p' plane, 'i' integer, 'f' float, 'x' bytes)
// with the bytes of the scalar ones.
struct LaunchRecord {
    std::string kernel;
    std::vector<size_t> global, local;
    // True when at least one offset is non-zero: {0, 8} sets it, while {0, 0} or a null pointer
    // leaves it false.
    bool offset = false;  // an offset was given
    std::map<uint32_t, char> kinds;
    std::map<uint32_t, std::vector<uint8_t>> values;

    int64_t Int(uint32_t index) const { return Scalar<int64_t>(index, 'i'); }
    float Float(uint32_t index) const { return Scalar<float>(index, 'f'); }
    template <class T>
    T Scalar(uint32_t index, char kind) const {
        // The value starts zeroed, so an argument that was not set reads as 0 after the failure is
        // recorded, and a stored value shorter than T leaves the remaining bytes zero. T has to be
        // a type that can be filled byte by byte.
        T value{};
        const auto found = values.find(index);
        // The search result is tested first because kinds.at would throw for an unknown index.
        // Note writes both maps together, so an index found in one is present in the other.
        EXPECT_TRUE(found != values.end() && kinds.at(index) == kind) << kernel << " argument " << index;
        if (found != values.end()) std::copy_n(found->second.begin(), std::min(sizeof(T), found->second.size()),
                                               reinterpret_cast<uint8_t*>(&value));
        return value;
    }
};

// What the faulty device does; -1 never fails.
struct Faults {
    // With 2 here, calls 0 and 1 succeed and call 2 and later ones fail; 0 fails from the first
    // call on.
    int failBufferFrom = -1;   // CreateBuffer calls from this index on fail
    int failSurfaceFrom = -1;  // CreateSurface calls from this index on fail
    bool noKernels = false;    // GetKernel fails
    bool failLaunch = false;   // every kernel's Execute fails
    // Left empty, it selects no kernel.
    std::string failLaunchOf;  // the Execute of the kernels of this name fails
    // Launches that are made to fail are counted too, as they are in `launchLog`.
    std::map<std::string, int> launches;  // Execute calls by kernel name
    bool recordLaunches = false;          // every Execute adds its arguments and sizes to `launchLog`
    std::vector<LaunchRecord> launchLog;
    // These count attempts, including the failed ones, and double as the index compared with the
    // two limits above. Resetting one to 0 restarts that numbering.
    int buffersMade = 0, surfacesMade = 0;
    // Data given to CreateBuffer itself and calls to Fill are not counted.
    int uploads = 0;  // CopyFromSystemMemory calls on buffers made by CreateBuffer
};

// A buffer that counts the uploads into it.
class CountingBuffer : public neb::NEBInterfaceImpl<NEBCBuffer> {
public:
    CountingBuffer(NEBCBuffer* real, Faults* faults) : m_real(real), m_faults(faults) {}
    uint32_t GetSize() override { return m_real->GetSize(); }
    NEB_ERROR CopyTo(NEBCBuffer* dest) override { return m_real->CopyTo(dest); }
    NEB_ERROR CopyToSystemMemory(uint32_t size, uint32_t offset, void* data, bool sync) override {
        return m_real->CopyToSystemMemory(size, offset, data, sync);
    }
    NEB_ERROR CopyFromSystemMemory(uint32_t size, const void* data, bool sync) override {
        ++m_faults->uploads;
        return m_real->CopyFromSystemMemory(size, data, sync);
    }
    NEB_ERROR Fill(const void* pattern, uint32_t patternSize, uint32_t offset, uint32_t size) override {
        return m_real->Fill(pattern, patternSize, offset, size);
    }
    // Gives out the real buffer's handle, so code working on the native object reaches the same
    // memory as calls through this wrapper.
    void* GetNative() override { return m_real->GetNative(); }

private:
    NEBRefPtr<NEBCBuffer> m_real;
    Faults* m_faults;
};

// A memory factory that can fail CreateSurface and CreateBuffer. The other creation calls are
// forwarded without being counted or failed, so a test that needs a failure has to take one of
// those two paths.
class FaultyMemory : public neb::NEBInterfaceImpl<neb::compute::NEBCMemoryFactory> {
public:
    FaultyMemory(neb::compute::NEBCMemoryFactory* real, Faults* faults) : m_real(real), m_faults(faults) {}
    NEB_ERROR CreateSurfaceFromNative(neb::compute::NEBC_SURFACE_FORMAT format, int32_t count, const cl_mem* images,
                                      const int32_t* heights, const int32_t* vpitches, NEBCSurface** out) override {
        return m_real->CreateSurfaceFromNative(format, count, images, heights, vpitches, out);
    }
    NEB_ERROR CreateSurfaceEx(neb::NEBPictureBufferProvider* provider, neb::compute::NEBC_SURFACE_FORMAT format,
                              neb::compute::NEBC_CHANNEL_TYPE channels, int32_t width, int32_t height, int32_t hpitch,
                              int32_t vpitch, const void* data, NEBCSurface** out) override {
        return m_real->CreateSurfaceEx(provider, format, channels, width, height, hpitch, vpitch, data, out);
    }
    NEB_ERROR CreateSurface(neb::compute::NEBC_SURFACE_FORMAT format, neb::compute::NEBC_CHANNEL_TYPE channels,
                            int32_t width, int32_t height, int32_t hpitch, int32_t vpitch, const void* data,
                            NEBCSurface** out) override {
        // The counter moves before the check, so a refused call also uses up an index. The real
        // factory is not reached on refusal and `out` stays as the caller left it.
        const int index = m_faults->surfacesMade++;
        if (m_faults->failSurfaceFrom >= 0 && index >= m_faults->failSurfaceFrom) return neb::NEB_SURFACE_CREATE_FAILED;
        return m_real->CreateSurface(format, channels, width, height, hpitch, vpitch, data, out);
    }
    NEB_ERROR CreateBufferFromNative(cl_mem buffer, NEBCBuffer** out) override {
        return m_real->CreateBufferFromNative(buffer, out);
    }
    NEB_ERROR CreateBuffer(uint32_t size, const void* data, NEBCBuffer** out) override {
        const int index = m_faults->buffersMade++;
        if (m_faults->failBufferFrom >= 0 && index >= m_faults->failBufferFrom) return neb::NEB_OPENCL_FAILED;
        // The wrapper keeps its own reference to the real buffer, so this local one may go at the
        // end of the scope. The Acquire on the new wrapper is the reference handed to the caller,
        // who must release it.
        NEBRefPtr<NEBCBuffer> real;
        const NEB_ERROR err = m_real->CreateBuffer(size, data, &real);
        if (err != neb::NEB_OK) return err;
        *out = new CountingBuffer(real, m_faults);
        (*out)->Acquire();
        return neb::NEB_OK;
    }
    NEB_ERROR CreatePlane(neb::compute::NEBC_PLANE_TYPE type, neb::compute::NEBC_CHANNEL_TYPE channels, int32_t width,
                          int32_t height, int32_t hpitch, int32_t vpitch, const void* data, NEBCPlane** out) override {
        return m_real->CreatePlane(type, channels, width, height, hpitch, vpitch, data, out);
    }
    NEB_ERROR OnBufferRelease(NEBCBuffer* buffer) override { return m_real->OnBufferRelease(buffer); }

private:
    NEBRefPtr<neb::compute::NEBCMemoryFactory> m_real;
    Faults* m_faults;
};

// A kernel whose launch fails while the device says so, and that records its launches on request.
class FaultyKernel : public neb::NEBInterfaceImpl<neb::compute::NEBCKernel> {
public:
    FaultyKernel(neb::compute::NEBCKernel* real, Faults* faults, std::string name = std::string())
        : m_real(real), m_faults(faults), m_name(std::move(name)) {
        // The record is kept for the life of the wrapper, so the name is set once here and each
        // logged copy carries it.
        m_now.kernel = m_name;
    }
    NEB_ERROR GetNative(cl_kernel* kernel) override { return m_real->GetNative(kernel); }
    NEB_ERROR SetPerformanceCounter(neb::NEBPerformanceCounter* counter) override {
        return m_real->SetPerformanceCounter(counter);
    }
    NEB_ERROR SetArgPlane(uint32_t index, NEBCPlane* plane) override {
        // Noted before forwarding, so the record shows what the caller passed even if the real
        // kernel rejects it. Planes and buffers are stored with no bytes, just their kind.
        Note(index, 'p', 0, nullptr);
        return m_real->SetArgPlane(index, plane);
    }
    NEB_ERROR SetArgBuffer(uint32_t index, NEBCBuffer* buffer) override {
        Note(index, 'b', 0, nullptr);
        return m_real->SetArgBuffer(index, buffer);
    }
    NEB_ERROR SetArgInt32(uint32_t index, int32_t value) override {
        // Widened to 64 bits so that LaunchRecord::Int reads 32-bit and 64-bit arguments alike; -5
        // is stored as eight bytes and comes back as -5.
        const int64_t wide = value;
        Note(index, 'i', sizeof(wide), &wide);
        return m_real->SetArgInt32(index, value);
    }
    NEB_ERROR SetArgInt64(uint32_t index, int64_t value) override {
        Note(index, 'i', sizeof(value), &value);
        return m_real->SetArgInt64(index, value);
    }
    NEB_ERROR SetArgFloat(uint32_t index, float value) override {
        Note(index, 'f', sizeof(value), &value);
        return m_real->SetArgFloat(index, value);
    }
    NEB_ERROR SetArgBlob(uint32_t index, size_t size, const void* data) override {
        // Null data, which OpenCL uses for local memory arguments, is recorded as an empty value,
        // so the size requested is not kept.
        Note(index, 'x', size, data);
        return m_real->SetArgBlob(index, size, data);
    }
    NEB_ERROR GetCompileWorkgroupSize(size_t sizes[3]) override { return m_real->GetCompileWorkgroupSize(sizes); }
    NEB_ERROR SetExecutionSettings(uint32_t dimensions, const size_t* offsets, const size_t* global,
                                   const size_t* local) override {
        // `global` must point to `dimensions` entries, since it is read without a null check. A
        // null `local` becomes an empty vector, which tells a test that the work-group size was
        // left to the runtime.
        m_now.global.assign(global, global + dimensions);
        m_now.local = local ? std::vector<size_t>(local, local + dimensions) : std::vector<size_t>();
        m_now.offset = offsets && std::any_of(offsets, offsets + dimensions, [](size_t o) { return o != 0; });
        return m_real->SetExecutionSettings(dimensions, offsets, global, local);
    }
    NEB_ERROR Execute() override {
        // Counting and logging come before the failure decision, so a test can see that a failing
        // launch was attempted. The log takes a copy of the record, and arguments set later do not
        // alter it. On a simulated failure the real kernel does not run, so its outputs keep their
        // earlier contents.
        ++m_faults->launches[m_name];
        if (m_faults->recordLaunches) m_faults->launchLog.push_back(m_now);
        if (m_faults->failLaunch || (!m_name.empty() && m_name == m_faults->failLaunchOf)) return neb::NEB_OPENCL_FAILED;
        return m_real->Execute();
    }

private:
    // Arguments stay set from launch to launch, as OpenCL keeps them.
    void Note(uint32_t index, char kind, size_t size, const void* data) {
        // Setting an index again replaces its entry; indices not set again carry over into the
        // next launch's record.
        m_now.kinds[index] = kind;
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_now.values[index] = bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>();
    }

    NEBRefPtr<neb::compute::NEBCKernel> m_real;
    Faults* m_faults;
    std::string m_name;
    LaunchRecord m_now;
};

class FaultyKernels : public neb::NEBInterfaceImpl<neb::compute::NEBCKernelFactory> {
public:
    FaultyKernels(neb::compute::NEBCKernelFactory* real, Faults* faults) : m_real(real), m_faults(faults) {}
    // Each successful call makes a new wrapper with an empty argument record, while launch counts
    // are kept by name in Faults and so add up across wrappers. `name` must not be null, as it is
    // turned into a std::string.
    NEB_ERROR GetKernel(const char* name, int64_t programId, neb::compute::NEBCKernel** kernel) override {
        if (m_faults->noKernels) return neb::NEB_NOT_FOUND;
        NEBRefPtr<neb::compute::NEBCKernel> real;
        const NEB_ERROR err = m_real->GetKernel(name, programId, &real);
        // NEB_REPEAT also comes with a usable kernel, so it is wrapped like NEB_OK and the code is
        // passed on unchanged for the caller to see.
        if (err != neb::NEB_OK && err != neb::NEB_REPEAT) return err;
        *kernel = new FaultyKernel(real, m_faults, name);
        (*kernel)->Acquire();
        return err;
    }

private:
    NEBRefPtr<neb::compute::NEBCKernelFactory> m_real;
    Faults* m_faults;
};

// The device a test gives to the code under test in place of the real one. Its two factories are
// built once and shared by every caller, while the queue and the native handles are those of the
// real device, so its surfaces and kernels work together with ones made directly on that device.
class FaultyDevice : public neb::NEBInterfaceImpl<neb::compute::NEBCDevice> {
public:
    FaultyDevice(neb::compute::NEBCDevice* real, Faults* faults)
        : m_real(real),
          m_memory(new FaultyMemory(real->GetMemoryFactory(), faults)),
          m_kernels(new FaultyKernels(real->GetKernelFactory(), faults)) {}
    // With a memory factory of the caller's own.
    FaultyDevice(neb::compute::NEBCDevice* real, Faults* faults, neb::compute::NEBCMemoryFactory* memory)
        : m_real(real), m_memory(memory), m_kernels(new FaultyKernels(real->GetKernelFactory(), faults)) {}
    NEB_ERROR Flush() override { return m_real->Flush(); }
    NEB_ERROR Finish() override { return m_real->Finish(); }
    NEBRefPtr<neb::compute::NEBCMemoryFactory> GetMemoryFactory() override { return m_memory; }
    NEBRefPtr<neb::compute::NEBCKernelFactory> GetKernelFactory() override { return m_kernels; }
    NEB_ERROR GetNativeDevice(cl_device_id* device) override { return m_real->GetNativeDevice(device); }
    NEB_ERROR GetNativeContext(cl_context* context) override { return m_real->GetNativeContext(context); }
    NEB_ERROR GetNativeQueue(cl_command_queue* queue) override { return m_real->GetNativeQueue(queue); }
    bool IsProfilingEnabled() override { return m_real->IsProfilingEnabled(); }
    neb::NEBOpenCLImageFunctions* GetOpenCLImageFunctions() override { return m_real->GetOpenCLImageFunctions(); }

private:
    NEBRefPtr<neb::compute::NEBCDevice> m_real;
    NEBRefPtr<neb::compute::NEBCMemoryFactory> m_memory;
    NEBRefPtr<neb::compute::NEBCKernelFactory> m_kernels;
};

}  // namespace noisetest
