#pragma once
// Shared pieces of the program cache tests: the vendor's devices and their texts, real device
// binaries built by the runtime, cache files written and read by hand, and a fixture that points
// the application-data folder and the cache at a temporary folder.
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../platform/core_test_objects.h"
#include "../platform/test_support.h"
#include "framework/openclcachestream.h"
#include "framework/openclprogramcache.h"

namespace cachetest {

using Bytes = std::vector<uint8_t>;

// The vendor's GPU devices as the cache sees them.
std::vector<cl_device_id> VendorDevices();
// CL_DEVICE_NAME and CL_PLATFORM_VERSION of the device, as the runtime gives them.
std::string DeviceName(cl_device_id device);
std::string PlatformVersion(cl_device_id device);
// The name of the device's cache file, formed here independently of the cache.
std::string CacheFileName(cl_device_id device);

// The device binary the runtime gives for an OpenCL C source built for the device.
Bytes BuildBinary(cl_device_id device, const char* source);
// True when a program made from binary, the device binary of source, builds for the device.
bool BinaryBuilds(cl_device_id device, const Bytes& binary, const char* source);

neb::NEBByteVector ToVector(const Bytes& bytes);
Bytes FromVector(const neb::NEBByteVector& bytes);
Bytes TextBytes(const std::string& text);

// Records as the cache files hold them.
void AppendRecord(Bytes& file, uint8_t tag, const Bytes& payload);
void AppendRecordHeader(Bytes& file, uint8_t tag, uint32_t length);
Bytes LE32(uint32_t value);
Bytes LE64(uint64_t value);
// A text as UTF-16LE (ASCII texts only).
Bytes Utf16(const std::string& text);
// The 0x22 and 0x44 records for the device.
Bytes HeaderRecords(cl_device_id device);
// The 0x33 and 0x66 records of one entry.
Bytes PairRecords(uint64_t hash, const Bytes& binary);

Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);
std::wstring Wide(const std::string& text);

// Sets an environment variable while it lives (null: unsets it), then restores it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::string previous_;
    bool hadValue_ = false;
};

// Points APPDATA at a temporary folder (restored afterwards) and makes a cache whose folder is
// "cache" below the temporary folder.
class ProgramCacheTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh cache object over folder (the fixture's cache folder when empty).
    std::unique_ptr<neb::OpenCLProgramCacheImpl> MakeCache(const std::filesystem::path& folder = {});
    // The device's cache file in folder (the fixture's cache folder when empty).
    std::filesystem::path FileOf(cl_device_id device, const std::filesystem::path& folder = {}) const;
    // The binary of (program bytes, options, device) as a handle gives it.
    Bytes Get(neb::OpenCLProgramCache* cache, const std::string& program, cl_device_id device,
              const std::string& options = "");
    neb::NEB_ERROR Put(neb::OpenCLProgramCache* cache, const std::string& program, cl_device_id device,
                       const Bytes& binary, const std::string& options = "");
    static uint64_t Hash(const std::string& program, const std::string& options = "");
    // True when a trace message of the cache's scope contains text.
    bool Traced(const std::wstring& text) const;

    platformtest::TempFolder temp_{"neb-program-cache"};
    std::filesystem::path appData_ = temp_.path() / "appdata";
    std::filesystem::path cacheFolder_ = temp_.path() / "cache";
    ScopedEnvironment appDataVariable_{"APPDATA", appData_.c_str()};
    cl_device_id device_ = nullptr;
    std::unique_ptr<neb::OpenCLProgramCacheImpl> cache_;
    std::unique_ptr<coretest::TraceCapture> trace_;
};

}  // namespace cachetest
