#pragma once
// The process-wide kernel program registry: every OpenCL program the system runs is registered
// once per process and known from then on by a 64-bit program id (1, 2, 3, ... in registration
// order; 0 is never issued). A program is built for a resources context's device on first
// demand, through the program cache: from the cached device binary when there is one, else from
// its own image (intermediate representation, source text or program file), whose binary then
// goes into the cache. Built programs remember their device binary per device name.
//
// Locking: one process-wide lock is held for every registration and for every program lookup
// and build of GetOpenCLProgram and GetOpenCLKernel, so all builds of all contexts are
// serialised. CompileOpenCLPrograms and NeedsCompileOpenCLPrograms walk the registry without
// it: callers must not register programs or use the same context meanwhile; other contexts look
// programs up as usual. What a program keeps for every context (its stamp and its device
// binaries), which those lookups and CompileOpenCLPrograms both read and add to, is read and
// written under a lock of its own, taken after the process-wide lock and held for those reads
// and writes alone, never across a build. Across processes, the runtime calls that unpack, build
// or read a program's device binary are made under a machine-wide mutex named by the runtime's
// kernel cache folder, the bytes the program is built from and its options (kernelprogramlock.h):
// processes wait for one another only where their runtimes share the folder. It is taken after
// the process-wide lock and held for those calls alone: no trace line, callback or other code of
// the caller runs while it is held, and no other lock of the registry's is awaited under it.
// Kernels run without it.
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/openclprogramcache.h"
#include "platform/allocator.h"
#include "platform/interface.h"
#include "platform/refptr.h"
#include "platform/sync.h"

namespace neb {

class NEBResourcesImpl;

// A registered program. Reference counted, created with a count of 0; it answers
// QueryInterface only for the root.
class NEBCProgram : public NEBInterfaceImpl<NEBInterface> {
public:
    // One built binary of the program for one device, named as the device's CL_DEVICE_NAME
    // reads. Copies of the record share the bytes.
    struct NEBCProgramBinary {
        neb_string deviceName;
        std::shared_ptr<const NEBByteVector> bytes;
        size_t size = 0;
        // The program's part of the name of the build mutex of a build from these bytes
        // (kernelprogramlock.h): the hash of what the runtime keys the cache entry it unpacks them
        // into on, that is of the image the binary was built from, or of the registered binary
        // itself, with the options.
        uint64_t buildLockHash = 0;
    };

    NEBCProgram(int64_t id, const neb_wstring& name, const neb_string& options);

    // 0 at creation; for programs from files the file's modification time (whole seconds since
    // 1970) once a check has found the file.
    virtual int64_t GetModificationStamp();
    virtual int64_t GetID();
    // Nothing calls it.
    virtual NEB_ERROR Reserved(void* argument);
    // Files only: a changed modification time becomes the stamp and drops every device binary.
    virtual void CheckFile();
    // Builds the program for one device into *program (left null when nothing is made). With
    // cacheFill set only the cache is filled: a program whose binary is cached is not made. When
    // built is given and a program is made, it gets that program's device binary and the hash that
    // names its build mutex (its device name is the caller's to fill in), so that nothing of one
    // build is kept in the program object, which builds on other threads share.
    virtual NEB_ERROR Compile(cl_program* program, cl_context context, cl_device_id device,
                              NEBResourcesImpl* resources, bool cacheFill, NEBCProgramBinary* built) = 0;
    // Non-zero when the program has to be built for the device because the cache lacks its
    // binary (a failure code counts as non-zero).
    virtual int32_t NeedsCompile(cl_device_id device, NEBResourcesImpl* resources) = 0;
    // Builds for the offline device of that name on the vendor's platform and keeps its binary;
    // NEB_OK without building when the platform has no such device.
    virtual NEB_ERROR LoadProgram(const wchar_t* deviceName, NEBResourcesImpl* resources);
    // Makes sure the context has a built program object: *program is kept when the program
    // already has a binary for the context's device, else a new one is written there (the
    // caller releases the one it replaces). On failure *program is left as it was and nothing
    // made here is kept.
    virtual NEB_ERROR CreateProgram(cl_program* program, int64_t* stamp, NEBResourcesImpl* resources);

    const neb_wstring& GetName() const { return m_name; }
    const neb_string& GetOptions() const { return m_options; }
    // A registered device binary; a build from it is named by its own bytes and the options.
    void AddBinary(const char* deviceName, const void* bytes, size_t size);

protected:
    // A file's modification time, found by a check: when it differs from the stamp it becomes the
    // stamp, and every device binary, built from the file as it was, is dropped.
    void Restamp(int64_t modified);

    const int64_t m_id;
    const neb_string m_options;
    const neb_wstring m_name;

private:
    // The binary kept for the device of that name, copied, with the stamp read along with it;
    // false, with the stamp alone, when none is kept.
    bool FindBinary(const char* deviceName, NEBCProgramBinary* binary, int64_t* stamp);
    // Keeps a build's binary for its device, unless one was kept meanwhile (the first stays, so
    // that every context rebuilds from the same bytes) or the stamp is no longer stampBefore,
    // read before the build: the file changed, and the binary may be of what it held before.
    void Keep(const NEBCProgramBinary& binary, int64_t stampBefore);

    // Guards m_stamp and m_binaries, which lookups (under the registry's lock) and
    // CompileOpenCLPrograms (under none) share. Held only to read or write them: never across a
    // build, a trace line or a call of the caller's, and no other lock is awaited under it.
    NEBCriticalSection m_stateLock;
    int64_t m_stamp = 0;
    neb_vector<NEBCProgramBinary> m_binaries;
};

// The registry's lock, its programs and their lookup.
namespace programregistry {

// The lock held by registrations and by every lookup and build of GetOpenCLProgram and
// GetOpenCLKernel.
NEBCriticalSection& Lock();
// The program of that id, or null. Call with the lock held.
NEBRefPtr<NEBCProgram> Find(int64_t programId);
// The registered programs in registration order, taken under the lock.
neb_vector<NEBRefPtr<NEBCProgram>> Snapshot();

// Test hooks: the program objects the registry has made, and how many of them were built, with
// success, from the program's own image (bytes, source text or program file) rather than from a
// device binary that was cached or kept. Counted, never timed.
struct ProgramCounts {
    uint64_t created;
    uint64_t builtFromImage;
};
ProgramCounts GetProgramCounts();

}  // namespace programregistry

}  // namespace neb
