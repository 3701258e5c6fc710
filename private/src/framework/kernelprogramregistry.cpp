// The process-wide kernel program registry: the four kinds of registered programs, their builds
// through the program cache, the registration entries and the resources context's program
// operations.
#include "framework/kernelprogramregistry.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <string>

#include "framework/kernelprogramlock.h"
#include "framework/resourcesimpl.h"
#include "platform/datastream.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/stringconv.h"
#include "platform/trace.h"
#include "resourcesimpl_internal.h"

namespace neb {

using resources::kScope;

namespace {

// Open mode and sharing of the data streams (see datastream.h).
constexpr int32_t kReadOnly = 0;
constexpr int32_t kShareRead = 1;

std::atomic<uint64_t> g_programsCreated{0};
std::atomic<uint64_t> g_programsBuiltFromImage{0};

struct Registry {
    NEBCriticalSection lock;
    neb_vector<NEBRefPtrAdapted<NEBCProgram>> programs;
    uint64_t nextId = 1;
};

// Made on first use, so that a registration from another static object's construction finds it;
// destroyed, releasing every program, when the library unloads.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Owns one program object and releases it on every path that does not hand it on.
class ProgramHolder {
public:
    ProgramHolder() = default;
    ~ProgramHolder() { Reset(); }
    ProgramHolder(const ProgramHolder&) = delete;
    ProgramHolder& operator=(const ProgramHolder&) = delete;

    cl_program* Out() {
        Reset();
        return &m_program;
    }
    cl_program Get() const { return m_program; }
    // A newly made program object, counted for the tests.
    void Take(cl_program program) {
        Reset();
        m_program = program;
        if (program) ++g_programsCreated;
    }
    cl_program Detach() {
        cl_program program = m_program;
        m_program = nullptr;
        return program;
    }
    void Reset() {
        if (m_program) clReleaseProgram(m_program);
        m_program = nullptr;
    }

private:
    cl_program m_program = nullptr;
};

// Owns a context made for one call.
class ContextHolder {
public:
    explicit ContextHolder(cl_context context) : m_context(context) {}
    ~ContextHolder() {
        if (m_context) clReleaseContext(m_context);
    }
    ContextHolder(const ContextHolder&) = delete;
    ContextHolder& operator=(const ContextHolder&) = delete;
    cl_context Get() const { return m_context; }

private:
    cl_context m_context;
};

// Holds a program's machine-wide build mutex (kernelprogramlock.h) while it lives: the mutex of
// the program in the runtime's kernel cache folder, so that only processes that share that folder
// wait for one another. A mutex that cannot be had (no usable lock folder) leaves the build
// unguarded, with a trace line: a process alone needs none. A holder that dies gives the mutex up
// with everything else it held. Both trace lines are written before the mutex is held.
class ProgramBuildLock {
public:
    explicit ProgramBuildLock(uint64_t programHash)
        : m_cacheFolder(RuntimeKernelCacheFolder()),
          m_name(KernelProgramLockName(programHash, m_cacheFolder)),
          m_mutex(false, m_name.c_str()) {
        if (!m_mutex.Exists()) {
            nebTrace(0, kScope, L"BinaryProgram::Compile() mutex %s unavailable: building without it",
                     m_name.c_str());
            return;
        }
        m_locked = m_mutex.Lock(0);
        if (m_locked) return;
        nebTrace(1, kScope, L"BinaryProgram::Compile() waiting for another process that builds %s in %hs",
                 m_name.c_str(), m_cacheFolder.c_str());
        m_locked = m_mutex.Lock(INFINITE);
        if (m_locked) return;
        // A wait without a time-out that ends without the mutex reports a builder's thread that
        // ended owning it; the mutex is left free, so this waits again rather than build unguarded.
        nebTrace(1, kScope, L"BinaryProgram::Compile() mutex %s abandoned by its holder: waiting again",
                 m_name.c_str());
        m_locked = m_mutex.Lock(INFINITE);
        if (!m_locked)
            nebTrace(0, kScope, L"BinaryProgram::Compile() mutex %s unusable: building without it", m_name.c_str());
    }
    ~ProgramBuildLock() {
        if (m_locked) m_mutex.Unlock();
    }
    ProgramBuildLock(const ProgramBuildLock&) = delete;
    ProgramBuildLock& operator=(const ProgramBuildLock&) = delete;

private:
    const std::string m_cacheFolder;  // as the environment names it, for the trace
    const std::wstring m_name;
    NEBMutex m_mutex;
    bool m_locked = false;
};

// The program's part of the name of the build mutex of a program built from these bytes with these
// options; the runtime's kernel cache folder is the other (kernelprogramlock.h).
uint64_t BytesHash(const NEBByteVector& bytes, const neb_string& options) {
    return KernelProgramHash(bytes.data(), bytes.size(), options.data(), options.size());
}

cl_int ReadDeviceName(cl_device_id device, char (&name)[256]) {
    std::memset(name, 0, sizeof(name));
    const cl_int status = clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(name), name, nullptr);
    name[sizeof(name) - 1] = '\0';
    return status;
}

// The call of a locked build that failed.
enum class BuildStep { kNone, kCreate, kBuild, kBinaryCount, kBinarySizes, kBinaries };

// What a locked build made: the status of the call that failed and which it was, the build log
// of a build the compiler refused (with the status of reading it), and the device binary when it
// was asked for.
struct BuildOutcome {
    BuildStep failed = BuildStep::kNone;
    cl_int status = CL_SUCCESS;
    neb_string log;
    cl_int logStatus = CL_SUCCESS;
    std::shared_ptr<const NEBByteVector> binary;

    bool Failed() const { return failed != BuildStep::kNone; }
    void Fail(BuildStep step, cl_int code) {
        failed = step;
        status = code;
    }
};

// The build log of the program for the device; empty when it cannot be read.
neb_string ReadBuildLog(cl_program program, cl_device_id device, cl_int* status) {
    size_t size = 0;
    *status = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    if (*status != CL_SUCCESS || size == 0) return neb_string();
    neb_string log(size, '\0');
    *status = clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    if (*status != CL_SUCCESS) return neb_string();
    log.resize(std::strlen(log.c_str()));
    return log;
}

// Reads the device binary of the program's first device into the outcome.
void ReadFirstBinary(cl_program program, BuildOutcome& outcome) {
    cl_uint count = 0;
    cl_int status = clGetProgramInfo(program, CL_PROGRAM_NUM_DEVICES, sizeof(count), &count, nullptr);
    if (status == CL_SUCCESS && count == 0) status = CL_INVALID_PROGRAM;
    if (status != CL_SUCCESS) return outcome.Fail(BuildStep::kBinaryCount, status);
    neb_vector<size_t> sizes(count);
    status = clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, count * sizeof(size_t), sizes.data(), nullptr);
    if (status != CL_SUCCESS) return outcome.Fail(BuildStep::kBinarySizes, status);
    neb_vector<NEBByteVector> binaries(count);
    neb_vector<unsigned char*> pointers(count);
    for (cl_uint i = 0; i < count; ++i) {
        binaries[i].resize(sizes[i]);
        pointers[i] = binaries[i].data();
    }
    status = clGetProgramInfo(program, CL_PROGRAM_BINARIES, count * sizeof(unsigned char*), pointers.data(), nullptr);
    if (status != CL_SUCCESS) return outcome.Fail(BuildStep::kBinaries, status);
    outcome.binary = std::make_shared<const NEBByteVector>(std::move(binaries[0]));
}

// Makes a program with `create` (a call to clCreateProgramWith... that takes the status's
// address), builds it for the device and, when readBinary is set, reads its device binary back,
// under the build mutex of programHash. Only those runtime calls are made while the mutex is held:
// no trace line, callback or other code of the caller runs then, so that nothing a caller does
// can wait for a thread that waits for this mutex. The caller traces what failed, after. A program
// whose build failed is never kept: the next lookup must build it again.
template <class Create>
BuildOutcome BuildLocked(uint64_t programHash, Create create, cl_device_id device, const neb_string& options,
                         bool readBinary, ProgramHolder& program) {
    BuildOutcome outcome;
    const ProgramBuildLock buildLock(programHash);
    cl_int status = CL_SUCCESS;
    program.Take(create(&status));
    if (status == CL_SUCCESS && !program.Get()) status = CL_INVALID_PROGRAM;
    if (status != CL_SUCCESS) {
        program.Reset();
        outcome.Fail(BuildStep::kCreate, status);
        return outcome;
    }
    status = clBuildProgram(program.Get(), 1, &device, options.c_str(), nullptr, nullptr);
    if (status != CL_SUCCESS) {
        outcome.Fail(BuildStep::kBuild, status);
        // The runtime may keep the log in the program's cache entry: it is read under the mutex.
        if (status == CL_BUILD_PROGRAM_FAILURE) outcome.log = ReadBuildLog(program.Get(), device, &outcome.logStatus);
        program.Reset();
        return outcome;
    }
    if (readBinary) ReadFirstBinary(program.Get(), outcome);
    return outcome;
}

// BuildLocked from a device binary (cached, kept or registered) or a program binary.
BuildOutcome BuildFromBinary(uint64_t programHash, cl_context context, cl_device_id device, const void* bytes,
                             size_t size, const neb_string& options, bool readBinary, ProgramHolder& program) {
    const unsigned char* data = static_cast<const unsigned char*>(bytes);
    return BuildLocked(
        programHash,
        [&](cl_int* status) { return clCreateProgramWithBinary(context, 1, &device, &size, &data, nullptr, status); },
        device, options, readBinary, program);
}

// The trace texts of a failed binary read, which differ with the step that reads it.
struct BinaryReadTexts {
    const wchar_t* sizesFailed;
    const wchar_t* binariesFailed;
};
constexpr BinaryReadTexts kCompileReadTexts = {L"\tclGetProgramInfo(CL_PROGRAM_BINARY_SIZES) failed (%d)",
                                               L"\tclGetProgramInfo(CL_PROGRAM_BINARIES) failed (%d)"};
constexpr BinaryReadTexts kKeepReadTexts = {L"\tclGetProgramInfo() failed (%d)",
                                            L"\tclGetProgramInfo(CL_PROGRAM_BINARIES) failed (%d)"};

// The trace line and code of a failed binary read; NEB_OK when the outcome failed elsewhere or not.
NEB_ERROR CheckBinaryRead(const BuildOutcome& outcome, const BinaryReadTexts& texts) {
    if (outcome.failed == BuildStep::kBinaryCount) {
        NEB_CHECK_OPENCL(outcome.status, kScope, L"\tclGetProgramInfo() failed (%d)", outcome.status);
    }
    if (outcome.failed == BuildStep::kBinarySizes) {
        NEB_CHECK_OPENCL(outcome.status, kScope, texts.sizesFailed, outcome.status);
    }
    if (outcome.failed == BuildStep::kBinaries) {
        NEB_CHECK_OPENCL(outcome.status, kScope, texts.binariesFailed, outcome.status);
    }
    return NEB_OK;
}

OpenCLProgramCache* CacheOf(NEBResourcesImpl* resources) { return resources->GetOpenCLProgramCache(); }

NEBRefPtr<OpenCLCacheRef> CacheRefOf(NEBResourcesImpl* resources, const NEBByteVector& program,
                                     cl_device_id device, const neb_string& options) {
    OpenCLProgramCache* cache = CacheOf(resources);
    return cache ? NEBRefPtr<OpenCLCacheRef>(cache->GetCacheRef(program, device, options)) : NEBRefPtr<OpenCLCacheRef>();
}

// The cached device binary of (program bytes, device, options); empty when there is none.
NEBByteVector CachedBinary(OpenCLCacheRef* ref) {
    NEBByteVector cached;
    if (ref) ref->Get(cached);
    return cached;
}

// Gives the caller of a build that asked for it (built not null) the binary the build made or
// started from, with the hash that names the mutex of a build from it.
void HandOn(std::shared_ptr<const NEBByteVector> binary, uint64_t programHash, NEBCProgram::NEBCProgramBinary* built) {
    if (!built) return;
    built->size = binary->size();
    built->bytes = std::move(binary);
    built->buildLockHash = programHash;
}

// Tries the cached binary, which the runtime unpacks into the entry of the image it was built
// from, so it is built under that image's mutex. True with the program made; false, with a trace
// line, when no program can be made or built from it: the caller then builds from the program's
// image and replaces the entry. *built gets the binary, when asked for.
bool BuildCached(uint64_t programHash, cl_context context, cl_device_id device, NEBByteVector& cached,
                 const neb_string& options, ProgramHolder& program, NEBCProgram::NEBCProgramBinary* built) {
    const BuildOutcome outcome =
        BuildFromBinary(programHash, context, device, cached.data(), cached.size(), options, false, program);
    if (outcome.Failed()) {
        nebTrace(0, kScope, L"BinaryProgram::Compile() cached binary unusable (%d): building it again", outcome.status);
        return false;
    }
    if (built) HandOn(std::make_shared<const NEBByteVector>(std::move(cached)), programHash, built);
    return true;
}

// Hands the binary of a build on: into the cache (a new entry, or in place of a cached binary that
// proved unusable) and to *built, when asked for.
void KeepBinary(const BuildOutcome& outcome, uint64_t programHash, OpenCLCacheRef* ref, bool replace,
                NEBCProgram::NEBCProgramBinary* built) {
    if (ref) replace ? ref->Replace(*outcome.binary) : ref->Put(*outcome.binary);
    HandOn(outcome.binary, programHash, built);
}

neb_wstring AddressName(const void* address) {
    const int64_t widened = static_cast<int64_t>(reinterpret_cast<intptr_t>(address));
    const std::wstring text = (Format<wchar_t>(L"%X") % widened).GetString();
    return neb_wstring(text.c_str());
}

// ---- the four kinds -------------------------------------------------------------------------

// A program binary holding intermediate representation, copied at registration.
class NEBCProgramIRBinary : public NEBCProgram {
public:
    NEBCProgramIRBinary(int64_t id, const neb_wstring& name, const neb_string& options, const void* data, size_t size)
        : NEBCProgram(id, name, options),
          m_bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size),
          m_hash(BytesHash(m_bytes, m_options)) {}

    NEB_ERROR Compile(cl_program* out, cl_context context, cl_device_id device, NEBResourcesImpl* resources,
                      bool cacheFill, NEBCProgramBinary* built) override {
        NEBRefPtr<OpenCLCacheRef> ref = CacheRefOf(resources, m_bytes, device, m_options);
        NEBByteVector cached = CachedBinary(ref);
        if (cacheFill && !cached.empty()) return NEB_OK;
        ProgramHolder program;
        if (!cached.empty() && BuildCached(m_hash, context, device, cached, m_options, program, built)) {
            *out = program.Detach();
            return NEB_OK;
        }
        const BuildOutcome outcome =
            BuildFromBinary(m_hash, context, device, m_bytes.data(), m_bytes.size(), m_options, true, program);
        if (outcome.failed == BuildStep::kCreate) {
            NEB_CHECK_OPENCL(outcome.status, kScope,
                             L"\tBinaryProgram::Compile() clCreateProgramWithBinary() failed (%d)", outcome.status);
        }
        if (outcome.failed == BuildStep::kBuild) {
            NEB_CHECK_OPENCL(outcome.status, kScope, L"\tclBuildProgram() failed (%d); Error:%hs", outcome.status,
                             outcome.log.c_str());
        }
        ++g_programsBuiltFromImage;
        RETURN_IF_FAILED(CheckBinaryRead(outcome, kCompileReadTexts));
        KeepBinary(outcome, m_hash, ref, !cached.empty(), built);
        *out = program.Detach();
        return NEB_OK;
    }

    int32_t NeedsCompile(cl_device_id device, NEBResourcesImpl* resources) override {
        return CachedBinary(CacheRefOf(resources, m_bytes, device, m_options)).empty() ? 1 : 0;
    }

private:
    NEBByteVector m_bytes;
    // Names the mutex of every build of the bytes, from a cached or kept binary as well: the
    // runtime unpacks those into the entry of the bytes they were built from.
    uint64_t m_hash;
};

// The Store edition takes programs only from binaries in memory: no per-device binaries, no
// program files.
#ifndef NEB_BUILD_STORE
// Device binaries for named devices only; it cannot build for any other device.
class NEBCProgramMultiBinary : public NEBCProgram {
public:
    using NEBCProgram::NEBCProgram;

    NEB_ERROR Compile(cl_program*, cl_context, cl_device_id, NEBResourcesImpl*, bool, NEBCProgramBinary*) override {
        return NEB_FAIL;
    }
    int32_t NeedsCompile(cl_device_id, NEBResourcesImpl*) override { return 1; }
};

// The kinds read from a file watch its modification time. A build is named by the file's bytes as
// that build read them, never by the path: two paths of the same bytes are one program to the
// runtime's cache, and a file changed between builds is another.
class NEBCProgramFile : public NEBCProgram {
public:
    NEBCProgramFile(int64_t id, const neb_wstring& path, const neb_string& options) : NEBCProgram(id, path, options) {}

    void CheckFile() override {
        struct stat record {};
        if (!neb_file_stat(m_name, &record) &&
            !neb_file_stat(NEBResourcesImpl::MakeProcessFolderPath(m_name.c_str()), &record)) {
            return;
        }
        Restamp(static_cast<int64_t>(record.st_mtime));
    }

protected:
    NEB_ERROR Load(NEBByteVector& bytes) {
        const NEB_ERROR err = NEBResourcesImpl::LoadFileIntoMemory(m_name.c_str(), bytes);
        NEB_CHECK_RESULT(err, kScope, L"BinaryProgram::Compile() LoadFileIntoMemory(%s) failed with error%d",
                         m_name.c_str(), static_cast<int>(err));
        return err;
    }
};

// A program binary read from its file at every build; the cache is not used.
class NEBCProgramIRBinaryFile : public NEBCProgramFile {
public:
    using NEBCProgramFile::NEBCProgramFile;

    NEB_ERROR Compile(cl_program* out, cl_context context, cl_device_id device, NEBResourcesImpl*, bool cacheFill,
                      NEBCProgramBinary* built) override {
        if (cacheFill) return NEB_OK;
        NEBByteVector bytes;
        const NEB_ERROR loaded = Load(bytes);
        if (loaded != NEB_OK && loaded != NEB_REPEAT) return loaded;
        const uint64_t hash = BytesHash(bytes, m_options);
        ProgramHolder program;
        const BuildOutcome outcome =
            BuildFromBinary(hash, context, device, bytes.data(), bytes.size(), m_options, built != nullptr, program);
        if (outcome.failed == BuildStep::kCreate) {
            NEB_CHECK_OPENCL(outcome.status, kScope, L"\tBinaryProgram::Compile() clCreateProgramWithBinary() failed");
        }
        if (outcome.failed == BuildStep::kBuild) {
            NEB_CHECK_OPENCL(outcome.status, kScope, L"\tclBuildProgram() failed");
        }
        ++g_programsBuiltFromImage;
        RETURN_IF_FAILED(CheckBinaryRead(outcome, kKeepReadTexts));
        HandOn(outcome.binary, hash, built);
        *out = program.Detach();
        return loaded;
    }

    int32_t NeedsCompile(cl_device_id, NEBResourcesImpl*) override { return 1; }
};

// OpenCL C source read from its file; its binary goes into the cache under the source text.
class NEBCProgramSourceFile : public NEBCProgramFile {
public:
    using NEBCProgramFile::NEBCProgramFile;

    NEB_ERROR Compile(cl_program* out, cl_context context, cl_device_id device, NEBResourcesImpl* resources,
                      bool cacheFill, NEBCProgramBinary* built) override {
        NEBByteVector source;
        const NEB_ERROR loaded = Load(source);
        if (loaded != NEB_OK && loaded != NEB_REPEAT) return loaded;
        const uint64_t hash = BytesHash(source, m_options);
        NEBRefPtr<OpenCLCacheRef> ref = CacheRefOf(resources, source, device, m_options);
        NEBByteVector cached = CachedBinary(ref);
        if (!cached.empty()) {
            if (cacheFill) return loaded;
            ProgramHolder program;
            if (BuildCached(hash, context, device, cached, m_options, program, built)) {
                *out = program.Detach();
                return loaded;
            }
        }
        ProgramHolder program;
        const char* text = reinterpret_cast<const char*>(source.data());
        const size_t length = source.size();
        const BuildOutcome outcome = BuildLocked(
            hash, [&](cl_int* status) { return clCreateProgramWithSource(context, 1, &text, &length, status); }, device,
            m_options, true, program);
        if (outcome.failed == BuildStep::kCreate) {
            NEB_CHECK_OPENCL(outcome.status, kScope, L"\tclCreateProgramWithSource() failed (%d)", outcome.status);
        }
        if (outcome.failed == BuildStep::kBuild) {
            if (outcome.status == CL_BUILD_PROGRAM_FAILURE) {
                NEB_CHECK_OPENCL(outcome.logStatus, kScope, L"\tclGetProgramBuildInfo() failed (%d)",
                                 outcome.logStatus);
                NEB_CHECK_OPENCL(outcome.status, kScope, L"\tclBuildProgram() failed (%S)", outcome.log.c_str());
            }
            NEB_CHECK_OPENCL(outcome.status, kScope, L"\tclBuildProgram() failed (%d)", outcome.status);
        }
        ++g_programsBuiltFromImage;
        RETURN_IF_FAILED(CheckBinaryRead(outcome, kCompileReadTexts));
        KeepBinary(outcome, hash, ref, !cached.empty(), built);
        *out = program.Detach();
        return loaded;
    }

    int32_t NeedsCompile(cl_device_id device, NEBResourcesImpl* resources) override {
        NEBByteVector source;
        const NEB_ERROR loaded = Load(source);
        if (loaded != NEB_OK && loaded != NEB_REPEAT) return loaded;
        return CachedBinary(CacheRefOf(resources, source, device, m_options)).empty() ? 1 : 0;
    }
};
#endif  // NEB_BUILD_STORE

// ---- registration ---------------------------------------------------------------------------

#ifdef NEB_BUILD_STORE
// The Store edition takes programs only from binaries in memory.
NEB_ERROR RefuseInStore(const wchar_t* operation) {
    nebTrace(0, kScope, L"%s() - programs come only from binaries in memory in this edition", operation);
    return NEB_NOT_SUPPORTED_ON_PLATFORM;
}
#endif

template <class Make>
NEB_ERROR Register(int64_t* programId, const neb_wstring& name, const char* options, Make make) {
    const neb_string wanted = options ? options : "";
    Registry& registry = TheRegistry();
    NEBLock lock(&registry.lock, INFINITE);
    for (const auto& program : registry.programs) {
        if (program->GetName() == name && program->GetOptions() == wanted) {
            *programId = program->GetID();
            return NEB_OK;
        }
    }
    const int64_t id = static_cast<int64_t>(registry.nextId);
    NEBRefPtr<NEBCProgram> program = make(id, wanted);
    NEB_CHECK_CONDITION(program, NEB_NO_MEMORY, kScope, L"RegisterKernel: out of memory");
    ++registry.nextId;
    registry.programs.push_back(program);
    *programId = id;
    return NEB_OK;
}

}  // namespace

// ---- NEBCProgram ------------------------------------------------------------------------------

NEBCProgram::NEBCProgram(int64_t id, const neb_wstring& name, const neb_string& options)
    : m_id(id), m_options(options), m_name(name) {}

int64_t NEBCProgram::GetModificationStamp() {
    NEBLock lock(&m_stateLock, INFINITE);
    return m_stamp;
}

int64_t NEBCProgram::GetID() { return m_id; }

NEB_ERROR NEBCProgram::Reserved(void*) { return NEB_NOT_IMPLEMENTED; }

void NEBCProgram::CheckFile() {}

void NEBCProgram::Restamp(int64_t modified) {
    NEBLock lock(&m_stateLock, INFINITE);
    if (modified == m_stamp) return;
    m_stamp = modified;
    m_binaries.clear();
}

bool NEBCProgram::FindBinary(const char* deviceName, NEBCProgramBinary* binary, int64_t* stamp) {
    NEBLock lock(&m_stateLock, INFINITE);
    *stamp = m_stamp;
    for (const NEBCProgramBinary& kept : m_binaries) {
        if (kept.deviceName != deviceName) continue;
        *binary = kept;
        return true;
    }
    return false;
}

void NEBCProgram::Keep(const NEBCProgramBinary& binary, int64_t stampBefore) {
    NEBLock lock(&m_stateLock, INFINITE);
    if (m_stamp != stampBefore) return;
    for (const NEBCProgramBinary& kept : m_binaries) {
        if (kept.deviceName == binary.deviceName) return;
    }
    m_binaries.push_back(binary);
}

void NEBCProgram::AddBinary(const char* deviceName, const void* bytes, size_t size) {
    const uint8_t* first = static_cast<const uint8_t*>(bytes);
    NEBCProgramBinary binary;
    binary.deviceName = deviceName;
    binary.bytes = std::make_shared<const NEBByteVector>(first, first + size);
    binary.size = size;
    binary.buildLockHash = BytesHash(*binary.bytes, m_options);
    NEBLock lock(&m_stateLock, INFINITE);
    m_binaries.push_back(binary);
}

// The binary kept for the device is copied out and built from outside the program's state lock;
// a build from the image keeps its binary afterwards, unless another context's lookup or a
// compile ahead kept one first.
NEB_ERROR NEBCProgram::CreateProgram(cl_program* program, int64_t* stamp, NEBResourcesImpl* resources) {
    CheckFile();
    cl_context context = nullptr;
    NEB_ERROR err = resources->GetOpenCL(&context);
    if (err != NEB_OK) return err;
    cl_device_id device = nullptr;
    err = resources->GetOpenCLDevice(&device);
    if (err != NEB_OK) return err;
    char deviceName[256];
    NEB_CHECK_OPENCL(ReadDeviceName(device, deviceName), kScope, L"\tclGetDeviceInfo(device_id, CL_DEVICE_NAME...) failed");

    NEBCProgramBinary binary;
    int64_t stampBefore = 0;
    if (FindBinary(deviceName, &binary, &stampBefore)) {
        if (*program) {
            *stamp = stampBefore;
            return NEB_OK;
        }
        ProgramHolder made;
        const BuildOutcome outcome = BuildFromBinary(binary.buildLockHash, context, device, binary.bytes->data(),
                                                     binary.size, m_options, false, made);
        if (outcome.failed == BuildStep::kCreate) {
            NEB_CHECK_OPENCL(outcome.status, kScope,
                             L"\tBinaryProgram::Compile() clCreateProgramWithBinary() failed (%d)", outcome.status);
        }
        NEB_CHECK_OPENCL(outcome.status, kScope, L"\tclBuildProgram() failed (%d)", outcome.status);
        *program = made.Detach();
        *stamp = stampBefore;
        return NEB_OK;
    }

    ProgramHolder made;
    NEBCProgramBinary kept;
    err = Compile(made.Out(), context, device, resources, false, &kept);
    if (err != NEB_OK && err != NEB_REPEAT) {
        nebTrace(0, kScope, L"LoadProgram() - failed");
        return err;
    }
    kept.deviceName = deviceName;
    Keep(kept, stampBefore);
    *program = made.Detach();
    *stamp = stampBefore;
    return err;
}

NEB_ERROR NEBCProgram::LoadProgram(const wchar_t* deviceName, NEBResourcesImpl* resources) {
    cl_platform_id platform = nullptr;
    NEB_ERROR err = NEBResourcesImpl::FindVendorPlatform(&platform);
    if (err != NEB_OK) return err;
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(platform),
                                                CL_CONTEXT_OFFLINE_DEVICES_ZRV, 1, 0};
    cl_int status = CL_SUCCESS;
    ContextHolder context(clCreateContextFromType(properties, CL_DEVICE_TYPE_GPU, nullptr, nullptr, &status));
    if (status == CL_SUCCESS && !context.Get()) status = CL_INVALID_CONTEXT;
    NEB_CHECK_OPENCL(status, kScope, L"\tclCreateContextFromType failed (%d)", status);

    size_t size = 0;
    status = clGetContextInfo(context.Get(), CL_CONTEXT_DEVICES, 0, nullptr, &size);
    NEB_CHECK_OPENCL(status, kScope, L"\tclGetContextInfo failed (%d)", status);
    neb_vector<cl_device_id> devices(size / sizeof(cl_device_id));
    status = clGetContextInfo(context.Get(), CL_CONTEXT_DEVICES, devices.size() * sizeof(cl_device_id), devices.data(),
                              nullptr);
    NEB_CHECK_OPENCL(status, kScope, L"\tclGetContextInfo failed (%d)", status);

    cl_device_id chosen = nullptr;
    char chosenName[256] = {};
    for (cl_device_id device : devices) {
        if (ReadDeviceName(device, chosenName) != CL_SUCCESS) continue;
        if (deviceName && neb_from_multibyte_to_unicode(chosenName) == deviceName) {
            chosen = device;
            break;
        }
    }
    if (!chosen) return NEB_OK;

    // Read before the build: a lookup's check of the file may change it meanwhile.
    const int64_t stampBefore = GetModificationStamp();
    ProgramHolder made;
    NEBCProgramBinary kept;
    err = Compile(made.Out(), context.Get(), chosen, resources, false, &kept);
    if (err != NEB_OK && err != NEB_REPEAT) {
        nebTrace(0, kScope, L"LoadProgram() - failed");
        return err;
    }
    cl_uint count = 0;
    status = clGetProgramInfo(made.Get(), CL_PROGRAM_NUM_DEVICES, sizeof(count), &count, nullptr);
    NEB_CHECK_OPENCL(status, kScope, L"\tclGetProgramInfo() failed (%d)", status);
    neb_vector<cl_device_id> programDevices(count);
    status = clGetProgramInfo(made.Get(), CL_PROGRAM_DEVICES, count * sizeof(cl_device_id), programDevices.data(),
                              nullptr);
    NEB_CHECK_OPENCL(status, kScope, L"\tclGetProgramInfo(CL_PROGRAM_DEVICES) failed (%d)", status);
    kept.deviceName = chosenName;
    Keep(kept, stampBefore);
    return NEB_OK;
}

// ---- the registry -----------------------------------------------------------------------------

namespace programregistry {

NEBCriticalSection& Lock() { return TheRegistry().lock; }

NEBRefPtr<NEBCProgram> Find(int64_t programId) {
    for (const auto& program : TheRegistry().programs) {
        if (program->GetID() == programId) return program;
    }
    return NEBRefPtr<NEBCProgram>();
}

neb_vector<NEBRefPtr<NEBCProgram>> Snapshot() {
    Registry& registry = TheRegistry();
    NEBLock lock(&registry.lock, INFINITE);
    return neb_vector<NEBRefPtr<NEBCProgram>>(registry.programs.begin(), registry.programs.end());
}

ProgramCounts GetProgramCounts() { return {g_programsCreated.load(), g_programsBuiltFromImage.load()}; }

}  // namespace programregistry

NEB_ERROR NEBResources::RegisterKernelBinary(int64_t* programId, size_t size, const void* data, const char* options) {
    return NEBResourcesImpl::RegisterKernelBinary(programId, size, data, options);
}

NEB_ERROR NEBResources::RegisterKernelMultiBinary(int64_t* programId, const char* const* deviceNames,
                                                  const size_t* sizes, const void* const* binaries,
                                                  const char* options) {
    return NEBResourcesImpl::RegisterKernelMultiBinary(programId, deviceNames, sizes, binaries, options);
}

NEB_ERROR NEBResources::RegisterKernelBinaryFile(int64_t* programId, const wchar_t* path, const char* options) {
    return NEBResourcesImpl::RegisterKernelBinaryFile(programId, path, options);
}

NEB_ERROR NEBResources::RegisterKernelSourceFile(int64_t* programId, const wchar_t* path, const char* options) {
    return NEBResourcesImpl::RegisterKernelSourceFile(programId, path, options);
}

NEB_ERROR NEBResourcesImpl::RegisterKernelBinary(int64_t* programId, size_t size, const void* data,
                                                 const char* options) {
    NEB_CHECK_CONDITION(data, NEB_INVALID_PARAM, kScope, L"RegisterKernelBinary() invalid param: data==NULL");
    NEB_CHECK_CONDITION(programId, NEB_INVALID_PARAM, kScope, L"RegisterKernelBinary() invalid param: programId==NULL");
    const neb_wstring name = AddressName(data);
    return Register(programId, name, options, [&](int64_t id, const neb_string& wanted) {
        return NEBRefPtr<NEBCProgram>(new NEBCProgramIRBinary(id, name, wanted, data, size));
    });
}

NEB_ERROR NEBResourcesImpl::RegisterKernelMultiBinary(int64_t* programId, const char* const* deviceNames,
                                                      const size_t* sizes, const void* const* binaries,
                                                      const char* options) {
    NEB_CHECK_CONDITION(deviceNames, NEB_INVALID_PARAM, kScope, L"RegisterKernelBinary() invalid param: data==NULL");
    NEB_CHECK_CONDITION(sizes, NEB_INVALID_PARAM, kScope, L"RegisterKernelBinary() invalid param: data==NULL");
    NEB_CHECK_CONDITION(binaries, NEB_INVALID_PARAM, kScope, L"RegisterKernelBinary() invalid param: data==NULL");
    NEB_CHECK_CONDITION(programId, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelMultiBinary() invalid param: programId==NULL");
#ifdef NEB_BUILD_STORE
    (void)options;
    return RefuseInStore(L"RegisterKernelMultiBinary");
#else
    const neb_wstring name = AddressName(binaries);
    return Register(programId, name, options, [&](int64_t id, const neb_string& wanted) {
        NEBRefPtr<NEBCProgram> program(new NEBCProgramMultiBinary(id, name, wanted));
        for (size_t i = 0; deviceNames[i] && sizes[i] && binaries[i]; ++i) {
            program->AddBinary(deviceNames[i], binaries[i], sizes[i]);
        }
        return program;
    });
#endif
}

NEB_ERROR NEBResourcesImpl::RegisterKernelBinaryFile(int64_t* programId, const wchar_t* path, const char* options) {
    NEB_CHECK_CONDITION(path, NEB_INVALID_PARAM, kScope, L"RegisterKernelSourceFile() invalid param: filepath==NULL");
    NEB_CHECK_CONDITION(programId, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelBinaryFile() invalid param: programId==NULL");
#ifdef NEB_BUILD_STORE
    (void)options;
    return RefuseInStore(L"RegisterKernelBinaryFile");
#else
    return Register(programId, path, options, [&](int64_t id, const neb_string& wanted) {
        return NEBRefPtr<NEBCProgram>(new NEBCProgramIRBinaryFile(id, path, wanted));
    });
#endif
}

NEB_ERROR NEBResourcesImpl::RegisterKernelSourceFile(int64_t* programId, const wchar_t* path, const char* options) {
    NEB_CHECK_CONDITION(path, NEB_INVALID_PARAM, kScope, L"RegisterKernelSourceFile() invalid param: filepath==NULL");
    NEB_CHECK_CONDITION(programId, NEB_INVALID_PARAM, kScope,
                        L"RegisterKernelSourceFile() invalid param: programId==NULL");
#ifdef NEB_BUILD_STORE
    (void)options;
    return RefuseInStore(L"RegisterKernelSourceFile");
#else
    return Register(programId, path, options, [&](int64_t id, const neb_string& wanted) {
        return NEBRefPtr<NEBCProgram>(new NEBCProgramSourceFile(id, path, wanted));
    });
#endif
}

namespace {

// "file://" and the path escaped, so that the stream opens exactly the file named ("%", "?" and
// "://" in a file name keep no URL meaning). A relative path is taken from the current folder:
// as a URL, its first component would read as a host.
neb_wstring FileUrlOfPath(const neb_wstring& path) {
    const bool absolute = !path.empty() && (path[0] == L'/' || path[0] == L'\\');
    const neb_wstring full = absolute ? path : neb_get_current_path() + L"/" + path;
    return L"file://" + neb_from_utf8_to_unicode(neb_from_unicode_to_url_utf8(full, false));
}

}  // namespace

NEB_ERROR NEBResourcesImpl::LoadFileIntoMemory(const wchar_t* path, NEBByteVector& bytes) {
    NEB_CHECK_CONDITION(path, NEB_INVALID_PARAM, kScope, L"LoadFileIntoMemory() invalid param: path==NULL");
    NEBRefPtr<NEBDataStream> stream;
    NEB_ERROR err = NEBOpenDataStream(FileUrlOfPath(path).c_str(), kReadOnly, kShareRead, &stream);
    if (!stream) {
        err = NEBOpenDataStream(FileUrlOfPath(MakeProcessFolderPath(path)).c_str(), kReadOnly, kShareRead, &stream);
        NEB_CHECK_RESULT(err, kScope, L"LoadFileIntoMemory(%s) NEBOpenDataStream() failed with error%d", path,
                         static_cast<int>(err));
    }
    int64_t size = 0;
    err = stream->GetSize(&size);
    NEB_CHECK_RESULT(err, kScope, L"LoadFileIntoMemory(%s) Read() failed with error%d", path, static_cast<int>(err));
    bytes.resize(static_cast<size_t>(size));
    size_t read = 0;
    err = bytes.empty() ? NEB_OK : stream->Read(bytes.data(), bytes.size(), &read);
    if (err == NEB_OK && read != bytes.size()) err = NEB_FILE_READ_FAILED;
    NEB_CHECK_RESULT(err, kScope, L"LoadFileIntoMemory(%s) Read() failed with error%d", path, static_cast<int>(err));
    return NEB_OK;
}

// ---- the resources context's program operations -----------------------------------------------

NEB_ERROR NEBResourcesImpl::LookUpProgram(int64_t programId, int64_t* stamp, cl_program* program) {
    NEBLock lock(&programregistry::Lock(), INFINITE);
    NEBRefPtr<NEBCProgram> registered = programregistry::Find(programId);
    if (!registered) return NEB_FAIL;
    const uint64_t key = static_cast<uint64_t>(programId);
    auto found = m_programs.find(key);
    const cl_program held = found == m_programs.end() ? nullptr : found->second;
    cl_program built = held;
    const NEB_ERROR err = registered->CreateProgram(&built, stamp, this);
    if (built != held) {
        if (held) clReleaseProgram(held);
        m_programs[key] = built;
    }
    if (err != NEB_OK && err != NEB_REPEAT) {
        nebTrace(0, kScope, L"GetOpenCLProgram.CreateProgram failed");
        return err;
    }
    *program = built;
    return err;
}

NEB_ERROR NEBResourcesImpl::GetOpenCLProgram(int64_t programId, int64_t* stamp) {
    NEB_CHECK_CONDITION(stamp, NEB_INVALID_PARAM, kScope, L"GetOpenCLProgram() invalid param: stamp==NULL");
    cl_program program = nullptr;
    return LookUpProgram(programId, stamp, &program);
}

NEB_ERROR NEBResourcesImpl::GetOpenCLKernel(const char* name, int64_t programId, cl_kernel* kernel, int64_t* stamp) {
    NEB_CHECK_CONDITION(name && kernel && stamp, NEB_INVALID_PARAM, kScope,
                        L"GetOpenCLKernel() invalid param: name, kernel or stamp==NULL");
    cl_program program = nullptr;
    const NEB_ERROR err = LookUpProgram(programId, stamp, &program);
    NEB_CHECK_RESULT(err, kScope, L"GetOpenCLKernel(%S) Prog = %I64d: Compile() failed with error%d", name, programId,
                     static_cast<int>(err));
    cl_int status = CL_SUCCESS;
    cl_kernel made = clCreateKernel(program, name, &status);
    NEB_CHECK_OPENCL(status, kScope, L"\tGetKernel(%S) clCreateProgramWithSource() failed", name);
    *kernel = made;
    return NEB_OK;
}

NEB_ERROR NEBResourcesImpl::CompileOpenCLPrograms(const wchar_t* deviceName, NEBCompileProgressCallback callback,
                                                  void* callbackContext) {
    const neb_vector<NEBRefPtr<NEBCProgram>> programs = programregistry::Snapshot();
    cl_context context = nullptr;
    NEB_ERROR result = GetOpenCL(&context);
    if (deviceName) {
        for (size_t i = 0; i < programs.size(); ++i) {
            result = programs[i]->LoadProgram(deviceName, this);
            if (result != NEB_OK) {
                nebTrace(0, kScope, L"CompileOpenCLPrograms.LoadProgram failed");
                return result;
            }
            if (callback) callback(callbackContext, static_cast<int32_t>(i * 100 / programs.size()));
        }
    } else {
        if (result != NEB_OK) {
            nebTrace(0, kScope, L"CompileOpenCLPrograms.GetOpenCL failed");
            return result;
        }
        neb_vector<cl_device_id> devices;
        GatherCLDevices(devices);
        const size_t pairs = programs.size() * devices.size();
        size_t k = 0;
        for (cl_device_id device : devices) {
            // Each device's programs are built in a context that holds that device: OpenCL
            // refuses to build for a device outside the context.
            cl_platform_id platform = nullptr;
            cl_int status = clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof(platform), &platform, nullptr);
            NEB_CHECK_OPENCL(status, kScope, L"\tclGetDeviceInfo(CL_DEVICE_PLATFORM) failed (%d)", status);
            const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                        reinterpret_cast<cl_context_properties>(platform), 0};
            ContextHolder deviceContext(clCreateContext(properties, 1, &device, nullptr, nullptr, &status));
            if (status == CL_SUCCESS && !deviceContext.Get()) status = CL_INVALID_CONTEXT;
            NEB_CHECK_OPENCL(status, kScope, L"\tclCreateContext() failed (%d)", status);
            for (const auto& program : programs) {
                ProgramHolder made;
                result = program->Compile(made.Out(), deviceContext.Get(), device, this, true, nullptr);
                if (result != NEB_OK) {
                    nebTrace(0, kScope, L"CompileOpenCLPrograms.LoadProgram failed");
                    return result;
                }
                if (callback) callback(callbackContext, static_cast<int32_t>(k * 100 / pairs));
                ++k;
            }
        }
    }
    if (callback) callback(callbackContext, 100);
    return result;
}

int32_t NEBResourcesImpl::NeedsCompileOpenCLPrograms() {
    cl_context context = nullptr;
    NEB_ERROR err = GetOpenCL(&context);
    if (err != NEB_OK) {
        nebTrace(0, kScope, L"CompileOpenCLPrograms.GetOpenCL failed");
        return err;
    }
    cl_device_id device = nullptr;
    err = GetOpenCLDevice(&device);
    if (err != NEB_OK) {
        nebTrace(0, kScope, L"CompileOpenCLPrograms.GetOpenCLDevice failed");
        return err;
    }
    for (const auto& program : programregistry::Snapshot()) {
        const int32_t needs = program->NeedsCompile(device, this);
        if (needs != 0) return needs;
    }
    return 0;
}

}  // namespace neb
