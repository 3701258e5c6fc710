/*
 * Gives the tests of an on-disk OpenCL program cache real devices, freshly compiled binaries and
 * cache files composed byte by byte. The record helpers build such files independently of the
 * cache's own writer, so a test can compare what was written or plant a file for the cache to
 * read. The fixture works on the first vendor device, with a trace capture and a cache set to a
 * folder of its own, and reaches entries through Get and Put. Builds run under a lock chosen by
 * the program source.
 */
#include "program_cache_test_helpers.h"

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "program_build_lock.h"

namespace cachetest {

namespace fs = std::filesystem;

std::vector<cl_device_id> VendorDevices() {
    neb::neb_vector<cl_device_id> devices;
    neb::GatherCLDevices(devices);
    return std::vector<cl_device_id>(devices.begin(), devices.end());
}

// The first call asks for the length, the second fills the buffer. OpenCL counts the terminating
// zero in the length, so returning through c_str() cuts it off; otherwise it would end up inside
// file names and records.
std::string DeviceName(cl_device_id device) {
    size_t size = 0;
    EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_NAME, 0, nullptr, &size), CL_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_NAME, size, text.data(), nullptr), CL_SUCCESS);
    return text.c_str();
}

std::string PlatformVersion(cl_device_id device) {
    cl_platform_id platform = nullptr;
    EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr), CL_SUCCESS);
    size_t size = 0;
    EXPECT_EQ(clGetPlatformInfo(platform, CL_PLATFORM_VERSION, 0, nullptr, &size), CL_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(clGetPlatformInfo(platform, CL_PLATFORM_VERSION, size, text.data(), nullptr), CL_SUCCESS);
    return text.c_str();
}

// Platform version V and device name D give V_D.dat. FileOf depends on this matching the name the
// cache chooses.
std::string CacheFileName(cl_device_id device) { return PlatformVersion(device) + "_" + DeviceName(device) + ".dat"; }

// Compiles the source for one device and returns the binary. A failure is recorded as a test
// failure and gives an empty result, so callers need not check again.
Bytes BuildBinary(cl_device_id device, const char* source) {
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    if (!context) return {};
    Bytes binary;
    // Held until the function returns, so it covers the build and the reading of the binary. Its
    // key is the source together with the empty options that clBuildProgram is given below.
    const neb_test::ProgramBuildLock lock(source, std::strlen(source), "");
    if (lock.TimedOut()) {
        ADD_FAILURE() << lock.Failure();
        clReleaseContext(context);
        return {};
    }
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    if (program && clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS) {
        size_t size = 0;
        EXPECT_EQ(clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr), CL_SUCCESS);
        // The buffer must have its final size before its address is taken; a later resize could
        // move it.
        binary.resize(size);
        unsigned char* data = binary.data();
        // This query takes an array with one pointer per device, so the size passed is that of the
        // pointer, not of the binary.
        EXPECT_EQ(clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(data), &data, nullptr), CL_SUCCESS);
    } else {
        ADD_FAILURE() << "the test program does not build";
    }
    if (program) clReleaseProgram(program);
    clReleaseContext(context);
    return binary;
}

// Tells whether the runtime accepts a binary. A refusal is a plain false and no test failure, so
// damaged binaries can be tried too; only a lock that times out is recorded. The source is not
// compiled here and serves just to choose the lock.
bool BinaryBuilds(cl_device_id device, const Bytes& binary, const char* source) {
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (!context) return false;
    // The runtime unpacks the binary into the cache entry of the source it was built from.
    const neb_test::ProgramBuildLock lock(source, std::strlen(source), "");
    if (lock.TimedOut()) {
        ADD_FAILURE() << lock.Failure();
        clReleaseContext(context);
        return false;
    }
    const unsigned char* data = binary.data();
    const size_t size = binary.size();
    cl_int binaryStatus = CL_SUCCESS;
    cl_program program = clCreateProgramWithBinary(context, 1, &device, &size, &data, &binaryStatus, &status);
    // A null program, from a binary refused at creation, counts as not built.
    const bool built = program && clBuildProgram(program, 1, &device, "", nullptr, nullptr) == CL_SUCCESS;
    if (program) clReleaseProgram(program);
    clReleaseContext(context);
    return built;
}

neb::NEBByteVector ToVector(const Bytes& bytes) { return neb::NEBByteVector(bytes.begin(), bytes.end()); }
Bytes FromVector(const neb::NEBByteVector& bytes) { return Bytes(bytes.begin(), bytes.end()); }
Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
Bytes LE32(uint32_t value) {
    Bytes bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

Bytes LE64(uint64_t value) {
    Bytes bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return bytes;
}

// Writes the five bytes before a payload: the tag, then the length in little-endian order. Tag
// 0x33 with length 8 gives 33 08 00 00 00. The length is the caller's to choose, so a test can
// announce more or less than it appends.
void AppendRecordHeader(Bytes& file, uint8_t tag, uint32_t length) {
    file.push_back(tag);
    const Bytes size = LE32(length);
    file.insert(file.end(), size.begin(), size.end());
}

void AppendRecord(Bytes& file, uint8_t tag, const Bytes& payload) {
    AppendRecordHeader(file, tag, static_cast<uint32_t>(payload.size()));
    file.insert(file.end(), payload.begin(), payload.end());
}

// Each character becomes its byte and a zero, so "A" gives 41 00. This is right for ASCII only. No
// terminator is added, and the record length is twice the number of characters.
Bytes Utf16(const std::string& text) {
    Bytes bytes;
    for (char c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// What a cache file begins with: the platform version, then the device name. Pairs from
// PairRecords are appended after it.
Bytes HeaderRecords(cl_device_id device) {
    Bytes file;
    AppendRecord(file, 0x22, Utf16(PlatformVersion(device)));
    AppendRecord(file, 0x44, Utf16(DeviceName(device)));
    return file;
}

// One entry is two records in a row: the hash, 5 + 8 = 13 bytes, and then the binary it belongs
// to.
Bytes PairRecords(uint64_t hash, const Bytes& binary) {
    Bytes file;
    AppendRecord(file, 0x33, LE64(hash));
    AppendRecord(file, 0x66, binary);
    return file;
}

// A file that can't be opened gives an empty result, the same as an empty file.
Bytes ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
    // The cache folder need not exist yet when a test plants a file in it.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Nothing is decoded: one char becomes one wchar_t, so the text has to be ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Sets a variable for the lifetime of the object; a null value removes it instead. The environment
// belongs to the whole process, so nested objects for one name must end in reverse order.
ScopedEnvironment::ScopedEnvironment(const char* name, const char* value) : name_(name) {
    const char* previous = getenv(name);
    // Kept apart from the text so that the destructor can tell a variable that was unset from one
    // that was empty.
    hadValue_ = previous != nullptr;
    // Copied, because the pointer from getenv may become invalid once the variable is changed
    // below.
    if (previous) previous_ = previous;
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    if (hadValue_) {
        setenv(name_.c_str(), previous_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

void ProgramCacheTest::SetUp() {
    ASSERT_FALSE(temp_.path().empty());
    // Created before the cache, so that traces from the cache's construction are caught as well.
    trace_ = std::make_unique<coretest::TraceCapture>();
    const std::vector<cl_device_id> devices = VendorDevices();
    ASSERT_FALSE(devices.empty()) << "the vendor platform lists no device";
    device_ = devices.front();
    cache_ = MakeCache();
}

void ProgramCacheTest::TearDown() {
    // The cache goes first, while the capture can still take what its destruction traces.
    cache_.reset();
    trace_.reset();
}

// Makes an independent cache object. An empty folder stands for the fixture's own, so two calls
// without an argument give two caches sharing one folder.
std::unique_ptr<neb::OpenCLProgramCacheImpl> ProgramCacheTest::MakeCache(const fs::path& folder) {
    auto cache = std::make_unique<neb::OpenCLProgramCacheImpl>();
    const fs::path& target = folder.empty() ? cacheFolder_ : folder;
    cache->SetCacheFolder(Wide(target.string()).c_str());
    return cache;
}

fs::path ProgramCacheTest::FileOf(cl_device_id device, const fs::path& folder) const {
    return (folder.empty() ? cacheFolder_ : folder) / CacheFileName(device);
}

// Uses the cache's own hash function, so records planted with PairRecords are found under the key
// the cache computes.
uint64_t ProgramCacheTest::Hash(const std::string& program, const std::string& options) {
    return neb::OpenCLProgramCacheImpl::ProgramHash(program.data(), program.size(), options.c_str());
}

// Takes a new reference for each call and expects NEB_OK from it, so callers judge the outcome by
// the bytes alone. The 0xEE put in beforehand would show in the result if Get left the vector as
// it was.
Bytes ProgramCacheTest::Get(neb::OpenCLProgramCache* cache, const std::string& program, cl_device_id device,
                            const std::string& options) {
    neb::NEBRefPtr<neb::OpenCLCacheRef> ref = cache->GetCacheRef(ToVector(TextBytes(program)), device, options.c_str());
    EXPECT_TRUE(ref);
    if (!ref) return {};
    neb::NEBByteVector binary{0xEE};  // must be replaced
    EXPECT_EQ(ref->Get(binary), neb::NEB_OK);
    return FromVector(binary);
}

// Hands the code back without expecting success, so a test can also check a refusal. A missing
// reference is a test failure and gives NEB_FAIL.
neb::NEB_ERROR ProgramCacheTest::Put(neb::OpenCLProgramCache* cache, const std::string& program, cl_device_id device,
                                     const Bytes& binary, const std::string& options) {
    neb::NEBRefPtr<neb::OpenCLCacheRef> ref = cache->GetCacheRef(ToVector(TextBytes(program)), device, options.c_str());
    EXPECT_TRUE(ref);
    return ref ? ref->Put(ToVector(binary)) : neb::NEB_FAIL;
}

bool ProgramCacheTest::Traced(const std::wstring& text) const {
    for (const auto& line : trace_->traces) {
        // Matches any part of the message, but only in lines of the cache's own scope, so traces
        // from elsewhere can't satisfy a test.
        if (line.scope == L"OpenCLProgramCacheImpl" && line.message.find(text) != std::wstring::npos) return true;
    }
    return false;
}

}  // namespace cachetest
