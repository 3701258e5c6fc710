// The kernel program registry: program ids, kernels by name and id, builds through the program
// cache and its files, compiling ahead, healing of unusable cache entries, and bad input.
// Builds are counted through the registry's test hook, never timed. Every test runs in a process
// of its own, so the registry starts empty and the first id is 1.
#include "framework/kernelprogramregistry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "child_process.h"
#include "framework/kernelprogramlock.h"
#include "kernel_programs/registry_test_kernels.h"
#include "platform/paths.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "resources_test_fixture.h"
#include "wait_for.h"

namespace {

using neb::NEB_FAIL;
using neb::NEB_INVALID_PARAM;
using neb::NEB_OK;
using neb::NEB_OPENCL_FAILED;
using neb::NEBResources;
using cachetest::Bytes;

const char kSource[] =
    "kernel void fill(global int* out, int value) { out[get_global_id(0)] = value; }\n"
    "kernel void add(global int* out, int value) { out[get_global_id(0)] += value; }\n";

// The kernel container built with the tests, in a buffer of the test's own: the registry names
// a binary by its address, so each buffer is a program of its own.
Bytes Container() {
    const unsigned char* data = neb::kernel_programs::registry_test_kernels;
    return Bytes(data, data + neb::kernel_programs::registry_test_kernels_size);
}

uint64_t Created() { return neb::programregistry::GetProgramCounts().created; }
uint64_t BuiltFromImage() { return neb::programregistry::GetProgramCounts().builtFromImage; }

void WriteText(const std::filesystem::path& path, const std::string& text, time_t modified) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// Joins a thread on every way out of the scope that holds it, an ASSERT's early return included: a
// thread object still joinable when it goes ends the process, and with it every other test it runs.
class JoinOnExit {
public:
    explicit JoinOnExit(std::thread& thread) : m_thread(thread) {}
    ~JoinOnExit() {
        if (m_thread.joinable()) m_thread.join();
    }
    JoinOnExit(const JoinOnExit&) = delete;
    JoinOnExit& operator=(const JoinOnExit&) = delete;

private:
    std::thread& m_thread;
};

class RegistryTest : public restest::ResourcesTest {
protected:
    void SetUp() override {
        cl_context context = nullptr;
        ASSERT_EQ(NEB_OK, resources_->GetOpenCL(&context));
        ASSERT_EQ(NEB_OK, resources_->GetOpenCLDevice(&device_));
    }

    int64_t RegisterBinary(const Bytes& bytes, const char* options = nullptr) {
        int64_t id = 0;
        EXPECT_EQ(NEB_OK, NEBResources::RegisterKernelBinary(&id, bytes.size(), bytes.data(), options));
        return id;
    }
    int64_t RegisterSource(const std::filesystem::path& path, const char* options = nullptr) {
        int64_t id = 0;
        EXPECT_EQ(NEB_OK, NEBResources::RegisterKernelSourceFile(&id, path.wstring().c_str(), options));
        return id;
    }
    // The kernel's program's stamp; the kernel itself is released at once.
    neb::NEB_ERROR Kernel(const char* name, int64_t id, int64_t* stamp = nullptr) {
        cl_kernel kernel = nullptr;
        int64_t ignored = 0;
        const neb::NEB_ERROR err = resources_->GetOpenCLKernel(name, id, &kernel, stamp ? stamp : &ignored);
        EXPECT_EQ(err == NEB_OK, kernel != nullptr);
        if (kernel) clReleaseKernel(kernel);
        return err;
    }
    neb::OpenCLProgramCache* Cache() { return resources_->GetOpenCLProgramCache(); }
    std::filesystem::path CacheFile(cl_device_id device) const {
        return std::filesystem::path(resources_->GetOpenCLProgramCache()->GetCacheFolder().c_str()) /
               cachetest::CacheFileName(device);
    }
    // The cache's binary for these program bytes and options on the context's device.
    Bytes Cached(const Bytes& program, const std::string& options = "") {
        neb::NEBRefPtr<neb::OpenCLCacheRef> ref =
            Cache()->GetCacheRef(cachetest::ToVector(program), device_, options.c_str());
        neb::NEBByteVector binary;
        ref->Get(binary);
        return cachetest::FromVector(binary);
    }

    cl_device_id device_ = nullptr;
};

TEST_F(RegistryTest, IdsFollowAddressOptionsAndKind) {
    Bytes first = Container();
    const Bytes sameBytes = Container();
    EXPECT_EQ(1, RegisterBinary(first));
    EXPECT_EQ(1, RegisterBinary(first, ""));  // null options and "" are equal
    first[0] ^= 0xFF;                         // the address names the program, not the bytes
    EXPECT_EQ(1, RegisterBinary(first));
    EXPECT_EQ(2, RegisterBinary(first, "-DX=1"));
    EXPECT_EQ(2, RegisterBinary(first, "-DX=1"));
    EXPECT_EQ(3, RegisterBinary(sameBytes));
    const std::filesystem::path path = temp_.path() / "k.cl";
    EXPECT_EQ(4, RegisterSource(path));
    EXPECT_EQ(4, RegisterSource(path));
    EXPECT_EQ(5, RegisterSource(path, "-DX=1"));

    const char* names[] = {nullptr, "device"};
    const size_t sizes[] = {first.size(), 0};
    const void* binaries[] = {first.data(), nullptr};
    int64_t id = 0;
    ASSERT_EQ(NEB_OK, NEBResources::RegisterKernelMultiBinary(&id, names, sizes, binaries, nullptr));
    EXPECT_EQ(6, id);
    // Registered without a single device binary, it has nothing to offer any device.
    int64_t stamp = 0;
    EXPECT_EQ(NEB_FAIL, resources_->GetOpenCLProgram(id, &stamp));
    EXPECT_EQ(0u, Created());
}

TEST_F(RegistryTest, NullArgumentsAreRefusedWithTheirTexts) {
    int64_t id = 0;
    const char* names[] = {"device", nullptr};
    const size_t sizes[] = {4, 0};
    const void* binaries[] = {"abcd", nullptr};
    const struct {
        const char* what;
        std::function<neb::NEB_ERROR()> call;
        const wchar_t* text;
    } cases[] = {
        {"binary data", [&] { return NEBResources::RegisterKernelBinary(&id, 4, nullptr, nullptr); },
         L"RegisterKernelBinary() invalid param: data==NULL"},
        {"multi names", [&] { return NEBResources::RegisterKernelMultiBinary(&id, nullptr, sizes, binaries, nullptr); },
         L"RegisterKernelBinary() invalid param: data==NULL"},
        {"multi sizes", [&] { return NEBResources::RegisterKernelMultiBinary(&id, names, nullptr, binaries, nullptr); },
         L"RegisterKernelBinary() invalid param: data==NULL"},
        {"multi binaries", [&] { return NEBResources::RegisterKernelMultiBinary(&id, names, sizes, nullptr, nullptr); },
         L"RegisterKernelBinary() invalid param: data==NULL"},
        {"binary file", [&] { return NEBResources::RegisterKernelBinaryFile(&id, nullptr, nullptr); },
         L"RegisterKernelSourceFile() invalid param: filepath==NULL"},
        {"source file", [&] { return NEBResources::RegisterKernelSourceFile(&id, nullptr, nullptr); },
         L"RegisterKernelSourceFile() invalid param: filepath==NULL"},
        {"binary id", [&] { return NEBResources::RegisterKernelBinary(nullptr, 4, "abcd", nullptr); },
         L"RegisterKernelBinary() invalid param: programId==NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trace_.traces.clear();
        EXPECT_EQ(NEB_INVALID_PARAM, c.call());
        EXPECT_EQ(std::vector<std::wstring>{c.text}, Messages());
    }
    // Nothing was registered: the next program gets the first id.
    const Bytes bytes = Container();
    EXPECT_EQ(1, RegisterBinary(bytes));
}

TEST_F(RegistryTest, KernelsByNameAndIdShareOneBuild) {
    const Bytes bytes = Container();
    const int64_t id = RegisterBinary(bytes);
    int64_t stamp = -1;
    ASSERT_EQ(NEB_OK, Kernel("fill", id, &stamp));
    EXPECT_EQ(0, stamp);  // binaries have no file to stamp them
    EXPECT_EQ(1u, Created());
    EXPECT_EQ(1u, BuiltFromImage());
    // Another kernel of the same program, and the program itself, build nothing.
    ASSERT_EQ(NEB_OK, Kernel("add", id));
    EXPECT_EQ(NEB_OK, resources_->GetOpenCLProgram(id, &stamp));
    EXPECT_EQ(1u, Created());
    // Its binary went into the cache.
    EXPECT_FALSE(Cached(bytes).empty());
}

TEST_F(RegistryTest, TheContextRebuildsFromTheKeptBinaryAndFlushesTheCacheWhenItEnds) {
    const Bytes bytes = Container();
    const int64_t id = RegisterBinary(bytes);
    ASSERT_EQ(NEB_OK, Kernel("fill", id));
    ASSERT_EQ(1u, Created());

    // A new queue is needed: the context lets its programs go and makes them again on demand
    // from the binary the program kept, without building from the image.
    resources_->EnableProfiling(true);
    ASSERT_EQ(NEB_OK, Kernel("add", id));
    EXPECT_EQ(2u, Created());
    EXPECT_EQ(1u, BuiltFromImage());

    // Ending its OpenCL use, the context writes what was built to the cache file.
    EXPECT_FALSE(std::filesystem::exists(CacheFile(device_)));
    const std::filesystem::path file = CacheFile(device_);
    ASSERT_EQ(NEB_OK, resources_->Terminate());
    EXPECT_FALSE(Cache()->IsModified());
    EXPECT_GT(cachetest::ReadFileBytes(file).size(), cachetest::HeaderRecords(device_).size());
}

// Hears whether a build has started to wait for another process's build of its program.
class BuildWaitListener : public neb::NEBTraceListener {
public:
    BuildWaitListener() { NEBRegisterTraceListener(this); }
    ~BuildWaitListener() override { NEBUnregisterTraceListener(this); }
    void OnTrace(const wchar_t*, const wchar_t* format, va_list) override {
        if (std::wcsstr(format, L"waiting for another process that builds")) waiting = true;
        if (std::wcsstr(format, L"abandoned by its holder: waiting again")) waitedAgain = true;
        if (std::wcsstr(format, L"building without it")) unguarded = true;
    }
    void OnTraceLine(const wchar_t*, const wchar_t*) override {}

    std::atomic<bool> waiting{false};
    std::atomic<bool> waitedAgain{false};
    std::atomic<bool> unguarded{false};
};

// A build on a thread of its own while a second process may hold the program's build mutex, and
// what the trace says of its wait.
class BuildOnAThread {
public:
    explicit BuildOnAThread(std::function<neb::NEB_ERROR()> build)
        : m_thread([this, build] {
              m_result = build();
              m_built = true;
          }) {}
    ~BuildOnAThread() {
        if (m_thread.joinable()) m_thread.join();
    }
    BuildOnAThread(const BuildOnAThread&) = delete;
    BuildOnAThread& operator=(const BuildOnAThread&) = delete;

    // Whether the build began to wait, or ended, within a slow answer's bound.
    bool WaitedOrBuilt() {
        return neb_test::WaitFor([&] { return listener.waiting.load() || m_built.load(); }, neb_test::kSlowAnswerLimit);
    }
    bool Built() const { return m_built; }
    // The build's result, once the holder has let its mutex go; stopHolder ends the holder when the
    // build does not end within a slow answer's bound, so that a build that waits for it still ends.
    neb::NEB_ERROR Result(const std::function<void()>& stopHolder) {
        if (!neb_test::WaitFor([&] { return m_built.load(); }, neb_test::kSlowAnswerLimit)) {
            ADD_FAILURE() << "the build did not end within " << neb_test::kSlowAnswerLimit.count()
                          << " s of the holder letting its mutex go";
            stopHolder();
        }
        m_thread.join();
        return m_result;
    }

    BuildWaitListener listener;  // made before the build starts

private:
    std::atomic<bool> m_built{false};
    neb::NEB_ERROR m_result = neb::NEB_FAIL;
    std::thread m_thread;  // last: it starts once the rest is made
};

// The build mutex of a program built from these bytes with these options, as every process and
// the kernel compile tool name it: in the runtime's kernel cache folder, or in cacheFolder.
std::wstring LockNameOf(const Bytes& bytes, const std::string& options,
                        const std::string& cacheFolder = neb::RuntimeKernelCacheFolder()) {
    return neb::KernelProgramLockName(
        neb::KernelProgramHash(bytes.data(), bytes.size(), options.data(), options.size()), cacheFolder);
}

// A second process owns the build mutex of some bytes, as a process that builds a program of them
// would. Every build of those bytes here waits for it, whatever kind of program they came in as
// and under whatever name, from the image or from a device binary the runtime unpacks into the
// same cache entry; it goes on once that process releases the mutex, or dies holding it. When that
// process's thread ends owning it, the wait that reports the abandonment is followed by another,
// so the build still holds the mutex.
TEST_F(RegistryTest, ABuildWaitsWhileAnotherProcessBuildsTheSameProgram) {
    const platformtest::LockFolder locks;  // the named mutexes of this test alone
    ASSERT_FALSE(locks.path().empty());
    const std::string options = "-cl-mad-enable";
    const Bytes source = cachetest::TextBytes(kSource);
    const Bytes changed = cachetest::TextBytes(std::string(kSource) + "// changed\n");
    const std::string deviceName = cachetest::DeviceName(device_);
    // Each row registers its program (built beforehand where the build under test comes from what
    // that build left) and gives the bytes whose mutex the other process holds.
    enum class Holder { kUnlocks, kDies, kEndsOwning };
    struct Row {
        const char* what;
        Holder holderEnd;
        std::function<int64_t(Bytes* named)> prepare;
    };
    std::vector<Bytes> buffers;  // programs of the same bytes are kept apart by their addresses
    buffers.reserve(8);
    const Row rows[] = {
        {"a kernel container", Holder::kUnlocks,
         [&](Bytes* named) {
             *named = buffers.emplace_back(Container());
             return RegisterBinary(buffers.back(), options.c_str());
         }},
        {"a kernel container, the holder dies", Holder::kDies,
         [&](Bytes* named) {
             *named = buffers.emplace_back(Container());
             return RegisterBinary(buffers.back(), options.c_str());
         }},
        {"a kernel container, the holder's thread ends owning it", Holder::kEndsOwning,
         [&](Bytes* named) {
             *named = buffers.emplace_back(Container());
             return RegisterBinary(buffers.back(), options.c_str());
         }},
        {"the container's bytes in a program file", Holder::kUnlocks,
         [&](Bytes* named) {
             *named = Container();
             const std::filesystem::path path = temp_.path() / "k.bin";
             cachetest::WriteFileBytes(path, *named);
             int64_t id = 0;
             EXPECT_EQ(NEB_OK, NEBResources::RegisterKernelBinaryFile(&id, path.wstring().c_str(), options.c_str()));
             return id;
         }},
        {"the container as the device's binary of a multi-binary program", Holder::kUnlocks,
         [&](Bytes* named) {
             *named = buffers.emplace_back(Container());
             const char* names[] = {deviceName.c_str(), nullptr};
             const size_t sizes[] = {buffers.back().size(), 0};
             const void* binaries[] = {buffers.back().data(), nullptr};
             int64_t id = 0;
             EXPECT_EQ(NEB_OK, NEBResources::RegisterKernelMultiBinary(&id, names, sizes, binaries, options.c_str()));
             return id;
         }},
        {"a source file", Holder::kUnlocks,
         [&](Bytes* named) {
             *named = source;
             const std::filesystem::path path = temp_.path() / "source.cl";
             WriteText(path, kSource, 1700000000);
             return RegisterSource(path, options.c_str());
         }},
        {"a source file changed since its last build", Holder::kUnlocks,
         [&](Bytes* named) {
             *named = changed;
             const std::filesystem::path path = temp_.path() / "changed.cl";
             WriteText(path, kSource, 1700000000);
             const int64_t id = RegisterSource(path, options.c_str());
             EXPECT_EQ(NEB_OK, Kernel("fill", id));
             WriteText(path, std::string(changed.begin(), changed.end()), 1700000010);
             return id;
         }},
        {"the container's binary from the program cache", Holder::kUnlocks,
         [&](Bytes* named) {
             *named = buffers.emplace_back(Container());
             EXPECT_EQ(NEB_OK, Kernel("fill", RegisterBinary(buffers.back(), options.c_str())));
             buffers.emplace_back(Container());
             return RegisterBinary(buffers.back(), options.c_str());
         }},
        {"the binary the program kept", Holder::kUnlocks,
         [&](Bytes* named) {
             *named = buffers.emplace_back(Container());
             const int64_t id = RegisterBinary(buffers.back(), options.c_str());
             EXPECT_EQ(NEB_OK, Kernel("fill", id));
             // A new queue: the context lets its programs go and makes them again from what they kept.
             resources_->EnableProfiling(true);
             return id;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes named;
        const int64_t id = row.prepare(&named);
        ASSERT_NE(0, id);
        std::optional<platformtest::ChildProcess> holderProcess(std::in_place, NEB_NAMED_MUTEX_HOLDER);
        platformtest::ChildProcess& holder = *holderProcess;
        ASSERT_TRUE(holder.Running());
        const std::wstring name = LockNameOf(named, options);
        ASSERT_EQ("handle", holder.Ask("create 1 " + std::string(name.begin(), name.end())));

        BuildOnAThread build([&] { return Kernel("fill", id); });
        const bool waited = build.WaitedOrBuilt();
        EXPECT_TRUE(waited && build.listener.waiting) << "the build did not wait for the holder";
        EXPECT_FALSE(build.Built()) << "built while another process held the program's build mutex";
        switch (row.holderEnd) {
        case Holder::kUnlocks:
            EXPECT_EQ("true", holder.Ask("unlock"));
            break;
        case Holder::kDies:
            holder.Kill();
            break;
        case Holder::kEndsOwning:
            holderProcess.reset();  // the end of its input ends it: its thread ends owning the mutex
            break;
        }
        EXPECT_EQ(NEB_OK, build.Result([&] {
            if (holderProcess) holder.Kill();
        }));
        EXPECT_EQ(row.holderEnd == Holder::kEndsOwning, build.listener.waitedAgain.load());
        EXPECT_FALSE(build.listener.unguarded) << "built without the mutex";
    }
}

// Processes whose runtimes keep their kernel caches in different folders share no cache entry. A
// second process owns the build mutex of the program in some folder: a build here waits for it
// when that is this process's runtime's folder, however spelled, and goes on at once when it is
// another.
TEST_F(RegistryTest, ABuildWaitsOnlyForAProcessThatBuildsTheProgramInTheSameCacheFolder) {
    const platformtest::LockFolder locks;  // the named mutexes of this test alone
    ASSERT_FALSE(locks.path().empty());
    const std::string folder = neb::RuntimeKernelCacheFolder();  // the runtime started with it
    const std::filesystem::path link = temp_.path() / "cache-link";
    std::filesystem::create_directory_symlink(std::filesystem::absolute(folder), link);
    const struct {
        const char* what;
        std::string holderFolder;
        bool waits;
    } rows[] = {
        {"another folder", (temp_.path() / "other-cache").string(), false},
        {"a folder below the runtime's", folder + "/sub", false},
        {"the runtime's folder with a trailing slash", folder + "/", true},
        {"the runtime's folder through a symbolic link", link.string(), true},
    };
    std::vector<Bytes> buffers;  // programs of the same bytes are kept apart by their addresses
    buffers.reserve(std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes& bytes = buffers.emplace_back(Container());
        const int64_t id = RegisterBinary(bytes);
        ASSERT_NE(0, id);
        platformtest::ChildProcess holder(NEB_NAMED_MUTEX_HOLDER);
        ASSERT_TRUE(holder.Running());
        const std::wstring name = LockNameOf(bytes, "", row.holderFolder);
        ASSERT_EQ("handle", holder.Ask("create 1 " + std::string(name.begin(), name.end())));

        BuildOnAThread build([&] { return Kernel("fill", id); });
        const bool answered = build.WaitedOrBuilt();
        EXPECT_TRUE(answered) << "the build neither waited nor ended within " << neb_test::kSlowAnswerLimit.count()
                              << " s";
        EXPECT_EQ(row.waits, build.listener.waiting.load()) << "the build waited, or did not, for the holder";
        EXPECT_EQ(!row.waits, build.Built());
        EXPECT_EQ("true", holder.Ask("unlock"));
        EXPECT_EQ(NEB_OK, build.Result([&] { holder.Kill(); }));
    }
}

// Whether another thread of this process can take the named mutex at once: not while a thread of
// this process holds it.
bool MutexIsFree(const std::wstring& name) {
    bool free = false;
    std::thread([&] {
        neb::NEBMutex mutex(false, name.c_str());
        free = mutex.Exists() && mutex.Lock(0);
        if (free) mutex.Unlock();
    }).join();
    return free;
}

// A host's progress callback may wait for another of its threads, which opens a transform (a
// context of its own) and so asks for a kernel of the program whose build was just reported.
TEST_F(RegistryTest, AProgressCallbackMayWaitForAThreadThatBuildsTheSameProgram) {
    const Bytes bytes = Container();
    const int64_t id = RegisterBinary(bytes);
    struct Host {
        explicit Host(int64_t program) : id(program) {}
        int64_t id;
        neb::NEBRefPtr<neb::NEBResourcesImpl> other{new neb::NEBResourcesImpl()};
        std::thread opener;
        std::atomic<bool> got{false};
        bool gotInTime = false;
    } host(id);
    // Declared after the host, so that the opener has ended before the host's context goes.
    const JoinOnExit joinOpener(host.opener);
    auto progress = [](void* context, int32_t) {
        Host& host = *static_cast<Host*>(context);
        if (host.opener.joinable()) return;
        host.opener = std::thread([&host] {
            cl_kernel kernel = nullptr;
            int64_t stamp = 0;
            if (host.other->GetOpenCLKernel("fill", host.id, &kernel, &stamp) == NEB_OK) clReleaseKernel(kernel);
            host.got = kernel != nullptr;
        });
        host.gotInTime = neb_test::WaitFor([&host] { return host.got.load(); }, neb_test::kSlowAnswerLimit);
    };
    ASSERT_EQ(NEB_OK, resources_->CompileOpenCLPrograms(nullptr, progress, &host));
    ASSERT_TRUE(host.opener.joinable());
    host.opener.join();
    EXPECT_TRUE(host.gotInTime) << "the other thread had no kernel within " << neb_test::kSlowAnswerLimit.count()
                                << " s of the callback asking";
    EXPECT_TRUE(host.got);
    EXPECT_EQ(NEB_OK, host.other->Terminate());
}

// Another context, a transform opened on another thread say, may look programs up while this one
// compiles them ahead for its device by name: both walk and add to the binaries that one program
// object keeps per device for every context. Twelve fresh programs, which neither finds a binary
// of for the device; the progress callback paces the other thread, so that its lookup of each
// program starts as the compile ahead of that program does. (The callback may wait for it: no
// lock of the registry is held while it runs.)
TEST_F(RegistryTest, AnotherContextsThreadLooksUpAProgramWhileItIsCompiledForANamedDevice) {
    constexpr size_t kPrograms = 12;
    std::vector<Bytes> buffers;  // one buffer a program: the registry names a binary by its address
    buffers.reserve(kPrograms);
    struct Pace {
        std::vector<int64_t> ids;
        neb::NEBRefPtr<neb::NEBResourcesImpl> other{new neb::NEBResourcesImpl()};
        std::vector<neb::NEB_ERROR> results = std::vector<neb::NEB_ERROR>(kPrograms, NEB_FAIL);
        std::atomic<size_t> released{0};  // the other thread may look up the programs below it
        std::atomic<size_t> looked{0};    // the other thread has looked up the programs below it
        size_t reports = 0;
        bool inTime = true;
    } pace;
    for (size_t i = 0; i < kPrograms; ++i) {
        pace.ids.push_back(RegisterBinary(buffers.emplace_back(Container())));
        ASSERT_NE(0, pace.ids.back());
    }
    std::thread lookup;
    const JoinOnExit joinLookup(lookup);
    lookup = std::thread([&pace] {
        for (size_t i = 0; i < kPrograms; ++i) {
            if (!neb_test::WaitFor([&] { return pace.released.load() > i; }, neb_test::kSlowAnswerLimit, {})) return;
            cl_kernel kernel = nullptr;
            int64_t stamp = 0;
            pace.results[i] = pace.other->GetOpenCLKernel("fill", pace.ids[i], &kernel, &stamp);
            if (kernel) clReleaseKernel(kernel);
            pace.looked = i + 1;
        }
    });
    // Called once each program is built, then at the end: the other thread's lookup of the next
    // program starts once it has looked up this one.
    auto progress = [](void* context, int32_t) {
        Pace& pace = *static_cast<Pace*>(context);
        const size_t done = ++pace.reports;
        if (done >= kPrograms) return;
        if (!neb_test::WaitFor([&] { return pace.looked.load() >= done; }, neb_test::kSlowAnswerLimit)) {
            pace.inTime = false;
        }
        pace.released = done + 1;
    };
    const std::wstring deviceName = cachetest::Wide(cachetest::DeviceName(device_));
    pace.released = 1;
    EXPECT_EQ(NEB_OK, resources_->CompileOpenCLPrograms(deviceName.c_str(), progress, &pace));
    pace.released = kPrograms;  // whatever happened, the other thread goes on to its end
    EXPECT_TRUE(pace.inTime) << "the other context's lookup of a program did not end within "
                             << neb_test::kSlowAnswerLimit.count() << " s";
    EXPECT_EQ(kPrograms + 1, pace.reports);
    if (!neb_test::WaitFor([&] { return pace.looked.load() == kPrograms; }, neb_test::kSlowAnswerLimit)) {
        ADD_FAILURE() << "the other context had looked up " << pace.looked << " of " << kPrograms << " programs after "
                      << neb_test::kSlowAnswerLimit.count() << " s";
    }
    lookup.join();
    EXPECT_EQ(std::vector<neb::NEB_ERROR>(kPrograms, NEB_OK), pace.results);
    EXPECT_EQ(NEB_OK, pace.other->Terminate());
}

// No trace listener runs while a build mutex is held, on any path of a build that traces: a cached
// binary that proves unusable, and a build the compiler refuses, of a container and of a source.
TEST_F(RegistryTest, NoTraceListenerRunsUnderABuildMutex) {
    const platformtest::LockFolder locks;  // no other process holds these names
    ASSERT_FALSE(locks.path().empty());
    const std::string options = "-DNEB_LISTENER_TEST=1";
    const std::string refused = "-qwerty -DNEB_LISTENER_TEST=1";
    const Bytes container = Container();
    // Hears each trace line of the context and asks whether every mutex of the test is free then.
    class Listener : public neb::NEBTraceListener {
    public:
        explicit Listener(std::vector<std::wstring> names) : m_names(std::move(names)) {
            NEBRegisterTraceListener(this);
        }
        ~Listener() override { NEBUnregisterTraceListener(this); }
        void OnTrace(const wchar_t* scope, const wchar_t*, va_list) override {
            if (!scope || std::wcscmp(scope, L"NEBResourcesImpl") != 0) return;
            ++heard;
            for (const std::wstring& name : m_names) held += !MutexIsFree(name);
        }
        void OnTraceLine(const wchar_t*, const wchar_t*) override {}

        int heard = 0;
        int held = 0;

    private:
        std::vector<std::wstring> m_names;
    };
    const struct {
        const char* what;
        std::function<void()> build;
    } rows[] = {
        {"an unusable cached binary",
         [&] {
             const Bytes junk = cachetest::TextBytes("not a device binary");
             neb::NEBRefPtr<neb::OpenCLCacheRef> ref =
                 Cache()->GetCacheRef(cachetest::ToVector(container), device_, options.c_str());
             ASSERT_EQ(NEB_OK, ref->Put(cachetest::ToVector(junk)));
             EXPECT_EQ(NEB_OK, Kernel("fill", RegisterBinary(container, options.c_str())));
         }},
        {"a refused container",
         [&] { EXPECT_EQ(NEB_OPENCL_FAILED, Kernel("fill", RegisterBinary(container, refused.c_str()))); }},
        {"a refused source",
         [&] {
             const std::filesystem::path path = temp_.path() / "k.cl";
             WriteText(path, kSource, 1700000000);
             EXPECT_EQ(NEB_OPENCL_FAILED, Kernel("fill", RegisterSource(path, refused.c_str())));
         }},
    };
    const Bytes source = cachetest::TextBytes(kSource);
    Listener listener({LockNameOf(container, options), LockNameOf(container, refused), LockNameOf(source, refused)});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const int heard = listener.heard;
        row.build();
        EXPECT_GT(listener.heard, heard);
    }
    EXPECT_EQ(0, listener.held) << "trace lines written while a build mutex was held";
}

TEST_F(RegistryTest, UnknownIdsFailWithOneLine) {
    const Bytes bytes = Container();
    RegisterBinary(bytes);
    const struct {
        int64_t id;
        const wchar_t* text;
    } cases[] = {
        {0, L"GetOpenCLKernel(fill) Prog = 0: Compile() failed with error1"},
        {2, L"GetOpenCLKernel(fill) Prog = 2: Compile() failed with error1"},
        {0x100000000ll, L"GetOpenCLKernel(fill) Prog = 4294967296: Compile() failed with error1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        trace_.traces.clear();
        EXPECT_EQ(NEB_FAIL, Kernel("fill", c.id));
        EXPECT_EQ(std::vector<std::wstring>{c.text}, Messages());
    }
    EXPECT_EQ(0u, Created());
}

TEST_F(RegistryTest, AnotherRunIsServedFromTheCacheFile) {
    const Bytes firstRun = Container();
    ASSERT_EQ(NEB_OK, Kernel("fill", RegisterBinary(firstRun)));
    EXPECT_EQ(1u, BuiltFromImage());
    ASSERT_EQ(NEB_OK, Cache()->Save());
    ASSERT_TRUE(std::filesystem::exists(CacheFile(device_)));

    // A new run: the cache knows only its file, and the same bytes come in as a new program.
    ASSERT_EQ(NEB_OK, Cache()->Reload());
    const Bytes nextRun = Container();
    ASSERT_EQ(NEB_OK, Kernel("add", RegisterBinary(nextRun)));
    EXPECT_EQ(2u, Created());
    EXPECT_EQ(1u, BuiltFromImage());
}

TEST_F(RegistryTest, AChangedSourceFileIsBuiltAgainUnderANewEntry) {
    const std::filesystem::path path = temp_.path() / "k.cl";
    const time_t first = 1700000000;
    WriteText(path, kSource, first);
    const int64_t id = RegisterSource(path);
    int64_t stamp = 0;
    ASSERT_EQ(NEB_OK, Kernel("fill", id, &stamp));
    EXPECT_EQ(first, stamp);
    EXPECT_EQ(1u, BuiltFromImage());

    const std::string changed = std::string(kSource) + "// changed\n";
    WriteText(path, changed, first + 10);
    ASSERT_EQ(NEB_OK, resources_->GetOpenCLProgram(id, &stamp));
    EXPECT_EQ(first + 10, stamp);
    EXPECT_EQ(2u, BuiltFromImage());
    EXPECT_FALSE(Cached(cachetest::TextBytes(kSource)).empty());
    EXPECT_FALSE(Cached(cachetest::TextBytes(changed)).empty());
    // The new program object is the one the table holds now.
    ASSERT_EQ(NEB_OK, Kernel("add", id, &stamp));
    EXPECT_EQ(first + 10, stamp);
    EXPECT_EQ(2u, BuiltFromImage());
}

TEST_F(RegistryTest, CompilingAheadFillsTheCacheAndReportsProgress) {
    const std::filesystem::path path = temp_.path() / "k.cl";
    WriteText(path, kSource, 1700000000);
    RegisterSource(path);
    const Bytes bytes = Container();
    RegisterBinary(bytes);
    EXPECT_EQ(1, resources_->NeedsCompileOpenCLPrograms());

    std::vector<int32_t> progress;
    auto record = [](void* context, int32_t percent) { static_cast<std::vector<int32_t>*>(context)->push_back(percent); };
    ASSERT_EQ(NEB_OK, resources_->CompileOpenCLPrograms(nullptr, record, &progress));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(100, progress.back());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(0, resources_->NeedsCompileOpenCLPrograms());
    EXPECT_EQ(2u, BuiltFromImage());

    // With every binary cached, compiling ahead makes no program object at all.
    const uint64_t created = Created();
    progress.clear();
    ASSERT_EQ(NEB_OK, resources_->CompileOpenCLPrograms(nullptr, record, &progress));
    EXPECT_EQ(created, Created());
    EXPECT_EQ(100, progress.back());
}

TEST_F(RegistryTest, CompilingForANamedDevice) {
    const Bytes bytes = Container();
    RegisterBinary(bytes);
    std::vector<int32_t> progress;
    auto record = [](void* context, int32_t percent) { static_cast<std::vector<int32_t>*>(context)->push_back(percent); };

    // A device the vendor's platform does not have: nothing is built, the end is still reported.
    ASSERT_EQ(NEB_OK, resources_->CompileOpenCLPrograms(L"no such device", record, &progress));
    EXPECT_EQ(0u, Created());
    EXPECT_EQ((std::vector<int32_t>{0, 100}), progress);

    // The context's own device, by name, in a context made with the offline-devices property.
    progress.clear();
    const std::wstring name = cachetest::Wide(cachetest::DeviceName(device_));
    ASSERT_EQ(NEB_OK, resources_->CompileOpenCLPrograms(name.c_str(), record, &progress));
    EXPECT_EQ(1u, BuiltFromImage());
    EXPECT_FALSE(Cached(bytes).empty());
    EXPECT_EQ(0, resources_->NeedsCompileOpenCLPrograms());
}

TEST_F(RegistryTest, ACacheRecordCutShortIsReplacedByAFreshBuild) {
    const Bytes bytes = Container();
    const uint64_t hash = neb::OpenCLProgramCacheImpl::ProgramHash(bytes.data(), bytes.size(), "");
    Bytes file = cachetest::HeaderRecords(device_);
    cachetest::AppendRecord(file, 0x33, cachetest::LE64(hash));
    cachetest::AppendRecordHeader(file, 0x66, 1000);
    file.resize(file.size() + 10, 0xAB);  // 10 of the 1000 bytes
    cachetest::WriteFileBytes(CacheFile(device_), file);
    ASSERT_EQ(NEB_OK, Cache()->Reload());

    ASSERT_EQ(NEB_OK, Kernel("fill", RegisterBinary(bytes)));
    EXPECT_EQ(1u, BuiltFromImage());
    ASSERT_EQ(NEB_OK, Cache()->Save());

    // The next run reads the fresh record.
    ASSERT_EQ(NEB_OK, Cache()->Reload());
    EXPECT_FALSE(Cached(bytes).empty());
    const Bytes nextRun = Container();
    ASSERT_EQ(NEB_OK, Kernel("fill", RegisterBinary(nextRun)));
    EXPECT_EQ(1u, BuiltFromImage());
}

TEST_F(RegistryTest, AnIndexedRecordThatCannotBeLoadedIsReplacedByAFreshBuild) {
    const Bytes bytes = Container();
    const uint64_t hash = neb::OpenCLProgramCacheImpl::ProgramHash(bytes.data(), bytes.size(), "");
    Bytes file = cachetest::HeaderRecords(device_);
    const Bytes pair = cachetest::PairRecords(hash, Bytes(1000, 0xAB));
    file.insert(file.end(), pair.begin(), pair.end());
    cachetest::WriteFileBytes(CacheFile(device_), file);
    ASSERT_EQ(NEB_OK, Cache()->Reload());
    // Cut after it was indexed: the entry is known, its binary can no longer be read.
    std::filesystem::resize_file(CacheFile(device_), file.size() - 500);

    ASSERT_EQ(NEB_OK, Kernel("fill", RegisterBinary(bytes)));
    EXPECT_EQ(1u, BuiltFromImage());
    EXPECT_TRUE(Cache()->IsModified());
    ASSERT_EQ(NEB_OK, Cache()->Save());

    ASSERT_EQ(NEB_OK, Cache()->Reload());
    const Bytes nextRun = Container();
    ASSERT_EQ(NEB_OK, Kernel("fill", RegisterBinary(nextRun)));
    EXPECT_EQ(1u, BuiltFromImage());
}

TEST_F(RegistryTest, ACachedBinaryThatMakesNoProgramIsReplaced) {
    const Bytes bytes = Container();
    const uint64_t hash = neb::OpenCLProgramCacheImpl::ProgramHash(bytes.data(), bytes.size(), "");
    Bytes file = cachetest::HeaderRecords(device_);
    const Bytes junk = cachetest::TextBytes("not a device binary");
    const Bytes pair = cachetest::PairRecords(hash, junk);
    file.insert(file.end(), pair.begin(), pair.end());
    cachetest::WriteFileBytes(CacheFile(device_), file);
    ASSERT_EQ(NEB_OK, Cache()->Reload());
    ASSERT_EQ(junk, Cached(bytes));

    ASSERT_EQ(NEB_OK, Kernel("fill", RegisterBinary(bytes)));
    EXPECT_EQ(1u, BuiltFromImage());
    EXPECT_EQ(1, CountTraced(L"BinaryProgram::Compile() cached binary unusable (" +
                             std::to_wstring(CL_INVALID_BINARY) + L"): building it again"));
    EXPECT_NE(junk, Cached(bytes));
    ASSERT_EQ(NEB_OK, Cache()->Save());

    ASSERT_EQ(NEB_OK, Cache()->Reload());
    const Bytes nextRun = Container();
    ASSERT_EQ(NEB_OK, Kernel("fill", RegisterBinary(nextRun)));
    EXPECT_EQ(1u, BuiltFromImage());
}

TEST_F(RegistryTest, AFailedBuildIsNeverReportedBuilt) {
    const Bytes bytes = Container();
    const std::string deviceName = cachetest::DeviceName(device_);
    const char* names[] = {deviceName.c_str(), nullptr};
    const size_t sizes[] = {bytes.size(), 0};
    const void* binaries[] = {bytes.data(), nullptr};
    int64_t multi = 0;
    ASSERT_EQ(NEB_OK, NEBResources::RegisterKernelMultiBinary(&multi, names, sizes, binaries, "-qwerty"));
    const std::filesystem::path path = temp_.path() / "k.cl";
    WriteText(path, kSource, 1700000000);
    const int64_t source = RegisterSource(path, "-qwerty");

    for (int64_t id : {multi, source}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(NEB_OPENCL_FAILED, Kernel("fill", id));
        EXPECT_EQ(NEB_OPENCL_FAILED, Kernel("fill", id));
        int64_t stamp = 0;
        EXPECT_EQ(NEB_OPENCL_FAILED, resources_->GetOpenCLProgram(id, &stamp));
    }
    // The multi-binary's registered binary builds with options the compiler takes.
    int64_t good = 0;
    ASSERT_EQ(NEB_OK, NEBResources::RegisterKernelMultiBinary(&good, names, sizes, binaries, nullptr));
    EXPECT_EQ(NEB_OK, Kernel("fill", good));
    EXPECT_EQ(0u, BuiltFromImage());
    // Releasing the context's programs empties its table; a second release finds nothing.
    EXPECT_EQ(NEB_OK, resources_->ReleaseOpenCLPrograms());
    EXPECT_EQ(NEB_OK, resources_->ReleaseOpenCLPrograms());
}

TEST_F(RegistryTest, AnUnreadableProgramFileGivesTheStreamsCode) {
    const std::filesystem::path path = temp_.path() / "missing.cl";
    const int64_t id = RegisterSource(path);
    int64_t stamp = 0;
    const neb::NEB_ERROR err = resources_->GetOpenCLProgram(id, &stamp);
    EXPECT_NE(NEB_OK, err);
    const std::wstring line = L"BinaryProgram::Compile() LoadFileIntoMemory(" + path.wstring() +
                              L") failed with error" + std::to_wstring(err);
    EXPECT_TRUE(Traced(line));
    EXPECT_TRUE(Traced(L"GetOpenCLProgram.CreateProgram failed"));
    EXPECT_NE(0, resources_->NeedsCompileOpenCLPrograms());
}

TEST_F(RegistryTest, ProgramFilesAreFoundFromTheCurrentAndTheProcessFolder) {
    std::filesystem::create_directories(temp_.path() / "dir");
    WriteText(temp_.path() / "dir" / "k.cl", kSource, 1700000000);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(temp_.path());
    neb::NEBByteVector bytes;
    EXPECT_EQ(NEB_OK, neb::NEBResourcesImpl::LoadFileIntoMemory(L"dir/k.cl", bytes));
    EXPECT_EQ(cachetest::TextBytes(kSource), cachetest::FromVector(bytes));

    // A name that is not below the current folder is looked for beside the executable.
    const std::wstring name = L"neb-registry-test-" + std::to_wstring(getpid()) + L".cl";
    const std::filesystem::path besideProcess = std::filesystem::path(neb::neb_get_process_folder().c_str()) / name;
    WriteText(besideProcess, kSource, 1700000000);
    bytes.clear();
    EXPECT_EQ(NEB_OK, neb::NEBResourcesImpl::LoadFileIntoMemory(name.c_str(), bytes));
    EXPECT_EQ(cachetest::TextBytes(kSource), cachetest::FromVector(bytes));
    const int64_t id = RegisterSource(name);
    int64_t stamp = 0;
    EXPECT_EQ(NEB_OK, resources_->GetOpenCLProgram(id, &stamp));
    EXPECT_EQ(1700000000, stamp);
    std::filesystem::remove(besideProcess);
    std::filesystem::current_path(previous);
}

// Two devices of different names, so two cache files, both filled by compiling ahead: each
// device's programs are built in a context that holds that device.
class TwoDeviceRegistryTest : public RegistryTest {
protected:
    static void SetUpTestSuite() { setenv("POCL_DEVICES", "pthread basic", 1); }
};

TEST_F(TwoDeviceRegistryTest, CompilingAheadFillsTheFileOfEveryDevice) {
    const std::vector<cl_device_id> devices = cachetest::VendorDevices();
    ASSERT_EQ(2u, devices.size());
    ASSERT_NE(cachetest::DeviceName(devices[0]), cachetest::DeviceName(devices[1]));
    const std::filesystem::path path = temp_.path() / "k.cl";
    WriteText(path, kSource, 1700000000);
    RegisterSource(path);
    const Bytes bytes = Container();
    RegisterBinary(bytes);

    ASSERT_EQ(NEB_OK, resources_->CompileOpenCLPrograms(nullptr, nullptr, nullptr));
    EXPECT_EQ(4u, BuiltFromImage());
    ASSERT_EQ(NEB_OK, Cache()->Save());
    for (cl_device_id device : devices) {
        SCOPED_TRACE(cachetest::DeviceName(device));
        const Bytes file = cachetest::ReadFileBytes(CacheFile(device));
        const Bytes header = cachetest::HeaderRecords(device);
        ASSERT_GT(file.size(), header.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    }
    // Nothing is left to build for the context's device, and compiling again builds nothing.
    EXPECT_EQ(0, resources_->NeedsCompileOpenCLPrograms());
    ASSERT_EQ(NEB_OK, resources_->CompileOpenCLPrograms(nullptr, nullptr, nullptr));
    EXPECT_EQ(4u, BuiltFromImage());
}

}  // namespace

