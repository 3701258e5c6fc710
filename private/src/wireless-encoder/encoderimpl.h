#pragma once
// The wireless-display encoder object: the step machine over the display (step 1), the driver
// encoder (step 2) and encoding (step 3), and the property storage's overrides that guard what
// may change when and let the property table fill the driver's records.
//
// The step reached is never stored: it follows from which members are set and whether the driver
// encoder runs. The object starts no thread. The client calls everything from one thread at a
// time, except CancelQueryOutput, which may come from any thread while the client walks the steps
// up or down: it reads the step under m_stepLock, under which alone the client's thread changes
// the display and driver encoder members, and only sets the atomic flag that a QueryOutput in
// progress reads (the call clears it as it begins). Nothing slow runs under that lock: a display
// or driver encoder is made before, and let go after, the member changes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/interface.h"
#include "platform/propertyinfo.h"
#include "platform/variant.h"
#include "propertyset.h"
#include "qrbclient.h"
#include "videoencoder.h"
#include "wireless-encoder/encoder.h"

namespace neb {

class NEBEncoderTQEJXDImpl : public NEBPropertyStorageExImpl_T<NEBInterfaceImpl<NEBEncoderTQEJXD>> {
public:
    using NEBPropertyStorage::GetProperty;
    using NEBPropertyStorage::SetProperty;

    NEBEncoderTQEJXDImpl();
    // Undoes steps 3, 2 and 1, whatever they answer.
    ~NEBEncoderTQEJXDImpl() override;

    NEB_ERROR AcquireDisplay() override { return DoStep(1); }
    NEB_ERROR CreateEncoder() override { return DoStep(2); }
    NEB_ERROR StartEncode() override { return DoStep(3); }
    NEB_ERROR StopEncode() override { return UndoStep(3); }
    NEB_ERROR DestroyEncoder() override { return UndoStep(2); }
    NEB_ERROR ReleaseDisplay() override { return UndoStep(1); }
    NEB_ERROR QueryOutput(NEBJxdBuffer** out) override;
    NEB_ERROR CancelQueryOutput() override;
    NEB_ERROR UpdateConfig() override;

    // Group, usage, then the base's conversion and range check.
    NEB_ERROR ValidateProperty(const wchar_t* name, NEBVARIANT value, NEBVARIANT* out) override;
    // Runs the property's setter with its value, and keeps "Profile" and "VBV Buffer Size" in step
    // with what "Usage" and "Bitrate" made of them.
    void OnPropertyChanged(const wchar_t* name) override;
    // The display's timing only once it is known; the capabilities asked of the driver each time.
    NEB_ERROR GetProperty(const wchar_t* name, NEBVARIANT* value) override;
    // Every default back, and sent to the driver when an encoder exists.
    NEB_ERROR Clear() override;
    // Internal stores tell no listener.
    void NotifyListeners(const wchar_t* name) override;

    // The step reached: 0 nothing, 1 display acquired, 2 driver encoder created, 3 encoding.
    int CurrentStep() const;
    PropertySet& Properties() { return m_propertySet; }

private:
    NEB_ERROR DoStep(int step);
    NEB_ERROR UndoStep(int step);
    bool Started() const;
    // Stores the value without validation and runs OnPropertyChanged; listeners are not told.
    void SetPropertyInternal(const wchar_t* name, const NEBVARIANT& value);
    void ApplyDynamicDefaults();
    NEB_ERROR SendConfig();
    NEB_ERROR QueryCapability(uint32_t id, NEBVARIANT* out);

    PropertySet m_propertySet;
    // Changed by the client's thread under m_stepLock, read by it without; CancelQueryOutput
    // reads them under the lock.
    std::mutex m_stepLock;
    std::shared_ptr<qrb::RemoteDisplay> m_display;
    std::shared_ptr<VideoEncoder> m_encoder;
    std::atomic<bool> m_cancel{false};
    int m_internalStores = 0;  // > 0 while SetPropertyInternal stores
};

}  // namespace neb
