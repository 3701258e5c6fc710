// neb-compile-kernels <container folder>
//
// Compiles every video-quality kernel program once, as the kernel program registry builds it
// (the container's bitcode, the registration options, then the device binary read back, which
// makes PoCL compile each kernel too), so that PoCL's kernel cache holds them all before the
// tests ask for them. The tests that build programs wait for it (a CTest fixture).
//
// It is never built with a sanitizer: inside an instrumented process PoCL takes minutes for what
// takes it seconds here, and test processes that start together would otherwise each compile
// the same programs at once. PoCL compiles one program at a time in a process, so the programs
// are shared out among as many worker processes as this one may use processors. PoCL names a
// cache entry by what it was built from (bitcode, options, device), so the entries are exactly
// the ones the tests look up. A program that does not build fails the run, with PoCL's log.
//
// Each program is built and read under its machine-wide build mutex, as the registry builds it,
// so that a process of another test run that builds the same program meanwhile, sharing PoCL's
// cache, waits for it instead of meeting a half-written cache entry.
#include <CL/cl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "kernel_container.h"
#include "kernel_programs/vq_programs.h"
#include "program_build_lock.h"

namespace {

struct Program {
    std::string symbol;
    std::string options;
    std::vector<unsigned char> container;
};

std::vector<Program> ListPrograms() {
    std::vector<Program> programs;
#define NEB_LIST_PROGRAM(index, id, symbol, options, kernels, defines, status) \
    programs.push_back(Program{#symbol, (options) ? (options) : "", {}});
    NEB_VQ_PROGRAMS(NEB_LIST_PROGRAM)
#undef NEB_LIST_PROGRAM
    return programs;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::string BuildLog(cl_program program, cl_device_id device) {
    size_t size = 0;
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) != CL_SUCCESS) return "";
    std::string log(size, '\0');
    if (clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr) != CL_SUCCESS) {
        return "";
    }
    return log;
}

// Builds one program in `context` and reads its device binary back. Empty on success, else what
// failed.
std::string Compile(cl_context context, cl_device_id device, const Program& program) {
    neb::kernel_container::View view;
    const neb::kernel_container::Check check =
        neb::kernel_container::Parse(program.container.data(), program.container.size(), &view);
    if (check != neb::kernel_container::Check::kOk) {
        return std::string("not a kernel container: ") + neb::kernel_container::CheckName(check);
    }
    const neb_test::ProgramBuildLock lock(program.container.data(), program.container.size(), program.options);
    if (lock.TimedOut()) return lock.Failure();
    cl_int status = CL_SUCCESS;
    const unsigned char* bitcode = view.bitcode;
    const size_t size = view.bitcode_size;
    cl_program made = clCreateProgramWithBinary(context, 1, &device, &size, &bitcode, nullptr, &status);
    if (status != CL_SUCCESS || made == nullptr) {
        return "clCreateProgramWithBinary failed (" + std::to_string(status) + ")";
    }
    std::string failure;
    status = clBuildProgram(made, 1, &device, program.options.c_str(), nullptr, nullptr);
    if (status != CL_SUCCESS) {
        failure = "clBuildProgram failed (" + std::to_string(status) + "): " + BuildLog(made, device);
    } else {
        size_t binarySize = 0;
        status = clGetProgramInfo(made, CL_PROGRAM_BINARY_SIZES, sizeof binarySize, &binarySize, nullptr);
        std::vector<unsigned char> binary(binarySize);
        unsigned char* into = binary.data();
        if (status == CL_SUCCESS) status = clGetProgramInfo(made, CL_PROGRAM_BINARIES, sizeof into, &into, nullptr);
        if (status != CL_SUCCESS) failure = "reading the device binary failed (" + std::to_string(status) + ")";
    }
    clReleaseProgram(made);
    return failure;
}

// A worker: compiles programs, the next one the shared counter gives, until none is left. 0 when
// every one it took compiled, else 1, after saying on standard error what failed.
int CompileFrom(const std::vector<Program>& programs, std::atomic<size_t>* next) {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_int status = clGetPlatformIDs(1, &platform, nullptr);
    if (status == CL_SUCCESS) status = clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
    cl_context context = nullptr;
    if (status == CL_SUCCESS) context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    if (status != CL_SUCCESS || context == nullptr) {
        std::fprintf(stderr, "no OpenCL device or context (%d)\n", status);
        return 1;
    }
    int result = 0;
    for (size_t i = (*next)++; i < programs.size(); i = (*next)++) {
        const std::string failure = Compile(context, device, programs[i]);
        if (!failure.empty()) {
            std::fprintf(stderr, "%s: %s\n", programs[i].symbol.c_str(), failure.c_str());
            result = 1;
        }
    }
    clReleaseContext(context);
    return result;
}

unsigned AllowedProcessors() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    return static_cast<unsigned>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder of the kernel containers>\n", argv[0]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Program> programs = ListPrograms();
    for (Program& program : programs) {
        const std::string path = std::string(argv[1]) + "/" + program.symbol + ".elf";
        if (!ReadFile(path, &program.container)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
    }
    // The largest first, so that no worker is left with a long one at the end.
    std::sort(programs.begin(), programs.end(),
              [](const Program& a, const Program& b) { return a.container.size() > b.container.size(); });

    // One process a worker: PoCL compiles one program at a time in a process, whatever the
    // contexts. Each worker takes the next program from a counter they share.
    auto* next = static_cast<std::atomic<size_t>*>(
        mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (next == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    new (next) std::atomic<size_t>(0);
    const unsigned workers = std::min<unsigned>(AllowedProcessors(), static_cast<unsigned>(programs.size()));
    std::vector<pid_t> children;
    for (unsigned w = 0; w < workers; ++w) {
        const pid_t child = fork();
        if (child == 0) _exit(CompileFrom(programs, next));
        if (child < 0) {
            std::perror("fork");
            break;
        }
        children.push_back(child);
    }
    bool failed = children.size() != workers;
    for (pid_t child : children) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu kernel programs %s by %u processes in %.1f s\n", programs.size(),
                failed ? "NOT all compiled" : "compiled", workers, seconds);
    return failed ? 1 : 0;
}
