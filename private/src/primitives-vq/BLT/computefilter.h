#pragma once
// The compute filter: one GPU image-processing step that turns one compute surface into
// another on the compute device it was built with. It knows nothing of pipelines or threads;
// the compute-filter primitive adapter drives it as a primitive, or another filter owns it.
//
// Every filter is a reference-counted storage of described properties. Its settings live in
// one description table per filter class, a function-local static array of the class's
// constructor (C++ makes its first construction thread-safe), registered by every instance:
//
//     MyFilter::MyFilter(NEBCDevice* device) : NEBCFilterImpl(device) {
//         static NEBPropertyInfoImpl s_properties[] = {...};
//         RegisterProperties(s_properties, std::size(s_properties));
//     }
//
// and read back at the start of every Execute, so that a change applies from the next frame.
//
// The owner's order: construct, SetName and SetPerformanceCounter, Init, Execute per frame (one
// thread), Drain at the end of a stream, Reset on a flush, Terminate (Init may follow again),
// final release. A filter has no lock of its own; property writes may come from other threads
// through the storage.
//
// A filter that holds frames back (a history it shows late, a frame it needs the next one for)
// hands them on in Drain when the stream ends, and drops them in Reset: a flush starts a new
// stream, and only the end of a stream delivers what is held.
//
// Commands a filter queues may still run on the device after Execute returns. A filter never
// hands the device host memory that may change or die before its command ends (host transfers
// of its own block), and its Terminate and destructor first wait for the commands queued so far
// (FinishQueuedCommands), so nothing the device still reads or writes is freed under it.
#include "compute/computedevice.h"
#include "compute/computesurface.h"
#include "platform/allocator.h"
#include "platform/interface.h"
#include "platform/perfmonitor.h"
#include "platform/propertyinfo.h"
#include "platform/refptr.h"

namespace neb {
namespace compute {

class NEBCFilter : public virtual NEBPropertyStorageEx, public virtual NEBPropertyStorage, public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBCFilter)

    // The filter's counter, not acquired; null when none is set.
    virtual NEBPerformanceCounter* GetPerformanceCounter() = 0;
    virtual NEB_ERROR Init() = 0;
    virtual NEB_ERROR Terminate() = 0;
    virtual NEB_ERROR Reset() = 0;
    // Stores an acquired output surface in *surfaceOut (the input itself when the frame passes
    // through; it may stay null). NEB_OK: the input is consumed; NEB_REPEAT: call again with the
    // same input; anything else is a failure.
    virtual NEB_ERROR Execute(NEBCSurface* surfaceIn, NEBCSurface** surfaceOut) = 0;
};

// The common base of every filter: holds the device for its whole life, the counter and the
// name. Init, Terminate and Reset do nothing and succeed; Execute is the filter's own.
class NEBCFilterImpl : public NEBPropertyStorageExImpl_T<NEBInterfaceImpl<NEBCFilter>> {
public:
    explicit NEBCFilterImpl(NEBCDevice* device);
    ~NEBCFilterImpl() override;
    NEBCFilterImpl(const NEBCFilterImpl&) = delete;
    NEBCFilterImpl& operator=(const NEBCFilterImpl&) = delete;

    virtual void SetPerformanceCounter(NEBPerformanceCounter* counter);
    // "" before any SetName.
    virtual const wchar_t* GetName();
    virtual void SetName(const wchar_t* name);

    NEBPerformanceCounter* GetPerformanceCounter() override;
    NEB_ERROR Init() override;
    NEB_ERROR Terminate() override;
    NEB_ERROR Reset() override;
    // The end of the stream: no input follows. Hands on what the filter still holds, one frame a
    // call and in order, each stamped with the time and duration of the picture it shows: stores
    // an acquired surface in *surfaceOut, or leaves it null. NEB_REPEAT while more may follow,
    // NEB_OK once nothing is held any more; anything else is a failure, after which what is held
    // is lost. The base holds nothing.
    virtual NEB_ERROR Drain(NEBCSurface** surfaceOut);

    // The device, not acquired.
    NEBCDevice* GetDevice() { return m_pDevice; }

protected:
    // Waits until the device has run every command queued so far; the first step of every
    // filter's Terminate and destructor.
    void FinishQueuedCommands();

private:
    NEBRefPtr<NEBCDevice> m_pDevice;
    NEBRefPtr<NEBPerformanceCounter> m_pPerformanceCounter;
    neb_wstring m_name;
};

}  // namespace compute
}  // namespace neb
