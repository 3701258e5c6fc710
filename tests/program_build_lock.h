#pragma once
// Holds the machine-wide build mutex of a kernel program while it lives, named as the program
// registry names a program built from the same bytes with the same options in the runtime's kernel
// cache folder that the environment names (framework/kernelprogramlock.h), for tests and tools
// that create, build or read programs through the OpenCL runtime themselves. The runtime's kernel
// cache is shared by every process that uses the same folder, and is not safe for two that unpack,
// compile or read one entry at once; a test process that builds the same bytes as another (two
// tests of one program, two test runs) into the same folder takes the same mutex as the registry
// and the other processes do, and one whose runtime keeps its cache elsewhere does not wait.
//
// Hold it around the calls that create and build the program and read its binaries: a binary the
// runtime made is unpacked into the entry of the bytes it was built from, so a build from it is
// named by those bytes. Without a usable lock folder the build goes unguarded, as the registry's
// does.
//
// It takes the named mutex's file itself rather than the platform's mutex objects, so that a tool
// built without the platform core (which compiles posix/named_lock.cpp in) names and locks alike.
// In one process it excludes the registry's mutex of the same name on other threads too; never
// build through the registry while holding it.
//
// It waits for another holder as every wait of the tests does, a third of the test's time limit
// (platform/wait_for.h), and then gives up: TimedOut() is true and Failure() names the mutex. The
// caller fails then, without building: a test with that message, the kernel compile tool with it
// on standard error.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "framework/kernelprogramlock.h"
#include "platform/wait_for.h"
#include "posix/named_lock.h"

namespace neb_test {

class ProgramBuildLock {
public:
    ProgramBuildLock(const void* bytes, size_t size, const std::string& options)
        : m_cacheFolder(neb::RuntimeKernelCacheFolder()),
          m_name(neb::KernelProgramLockName(neb::KernelProgramHash(bytes, size, options.data(), options.size()),
                                            m_cacheFolder)) {
        bool created = false;
        m_lock = neb::posix::NamedLock::Create(m_name.c_str(), false, &created);
        if (!m_lock) return;
        // A holder that dies gives the mutex up with everything else. A wait that ends early
        // reports a holder thread that ended owning it, and leaves it free: wait again.
        const auto deadline = std::chrono::steady_clock::now() + kSlowAnswerLimit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            bool again = false;
            if (m_lock->Wait(static_cast<uint32_t>(left.count()), &again)) return;
        }
        m_lock.reset();
        m_timedOut = true;
    }
    ~ProgramBuildLock() {
        bool ended = false;
        if (m_lock) m_lock->Release(&ended);
    }
    ProgramBuildLock(const ProgramBuildLock&) = delete;
    ProgramBuildLock& operator=(const ProgramBuildLock&) = delete;

    // True when another holder kept the mutex throughout the wait: build nothing then. (Without a
    // usable lock folder nothing is waited for, and the build goes unguarded.)
    bool TimedOut() const { return m_timedOut; }
    // Why the wait timed out, naming the mutex and its lock file; empty when it did not.
    std::string Failure() const {
        if (!m_timedOut) return std::string();
        std::string text = "the program build mutex " + std::string(m_name.begin(), m_name.end()) +
                           " of the kernel cache " + m_cacheFolder;
        neb::neb_string path;
        if (neb::posix::NamedLock::PathFor(m_name.c_str(), path)) text += " (lock file " + std::string(path.c_str()) + ")";
        return text + " was held by another holder for all of " + std::to_string(kSlowAnswerLimit.count()) +
               " s, a third of the test's time limit";
    }

private:
    const std::string m_cacheFolder;  // as the environment names it
    const std::wstring m_name;
    std::shared_ptr<neb::posix::NamedLock> m_lock;
    bool m_timedOut = false;
};

}  // namespace neb_test
