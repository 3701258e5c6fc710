#pragma once
// Holds the machine-wide build mutex of a kernel program while it lives, named as the program
// registry names a program built from the same bytes with the same options
// (framework/kernelprogramlock.h), for tests and tools that create, build or read programs through
// the OpenCL runtime themselves. The runtime's kernel cache is shared by every process of the user
// and is not safe for two that unpack, compile or read one entry at once; a test process that
// builds the same bytes as another (two tests of one program, two test runs) takes the same mutex
// as the registry and the other processes do.
//
// Hold it around the calls that create and build the program and read its binaries: a binary the
// runtime made is unpacked into the entry of the bytes it was built from, so a build from it is
// named by those bytes. Without a usable lock folder the build goes unguarded, as the registry's
// does.
//
// It takes the lock file itself rather than the platform's mutex objects, so that a tool built
// without the platform core (which compiles posix/named_lock.cpp in) names and locks alike. In one
// process it excludes the registry's mutex of the same name too; never build through the registry
// while holding it.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "framework/kernelprogramlock.h"
#include "posix/named_lock.h"

namespace neb_test {

class ProgramBuildLock {
public:
    ProgramBuildLock(const void* bytes, size_t size, const std::string& options) {
        const std::wstring name =
            neb::KernelProgramLockName(neb::KernelProgramHash(bytes, size, options.data(), options.size()));
        bool created = false;
        m_lock.reset(neb::posix::NamedLock::Create(name.c_str(), &created));
        if (!m_lock) return;
        // The lock file has no waiting lock of its own: a holder that dies gives it up at once.
        while (!m_lock->TryOwn()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~ProgramBuildLock() {
        if (m_lock) m_lock->Disown();
    }
    ProgramBuildLock(const ProgramBuildLock&) = delete;
    ProgramBuildLock& operator=(const ProgramBuildLock&) = delete;

private:
    std::unique_ptr<neb::posix::NamedLock> m_lock;
};

}  // namespace neb_test
