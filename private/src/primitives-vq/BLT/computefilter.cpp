// The compute filter base.
#include "BLT/computefilter.h"

namespace neb {
namespace compute {

// Supplies the default life cycle of a filter, in which only Terminate and the destructor do real
// work: both block until the device has finished its queue.
NEBCFilterImpl::NEBCFilterImpl(NEBCDevice* device) : m_pDevice(device) {}

NEBCFilterImpl::~NEBCFilterImpl() {
    // Must precede the release of m_pDevice, which the wait goes through. Members of a derived
    // class are already gone here, so its destructor needs its own wait.
    FinishQueuedCommands();
    m_pDevice = nullptr;
    m_pPerformanceCounter = nullptr;
}

void NEBCFilterImpl::SetPerformanceCounter(NEBPerformanceCounter* counter) { m_pPerformanceCounter = counter; }

const wchar_t* NEBCFilterImpl::GetName() { return m_name.c_str(); }

void NEBCFilterImpl::SetName(const wchar_t* name) { m_name = name ? name : L""; }

NEBPerformanceCounter* NEBCFilterImpl::GetPerformanceCounter() { return m_pPerformanceCounter; }

NEB_ERROR NEBCFilterImpl::Init() { return NEB_OK; }

NEB_ERROR NEBCFilterImpl::Terminate() {
    FinishQueuedCommands();
    return NEB_OK;
}

void NEBCFilterImpl::FinishQueuedCommands() {
    if (m_pDevice) m_pDevice->Finish();
}

NEB_ERROR NEBCFilterImpl::Reset() { return NEB_OK; }

NEB_ERROR NEBCFilterImpl::Drain(NEBCSurface**) { return NEB_OK; }

}  // namespace compute
}  // namespace neb
