#pragma once
// The device handle of the stabilization model. The model was written as display-driver code:
// every operation takes this handle first and reads through it the tuning parameters and the
// three user settings. Here nothing backs the tuning keys: every getter answers the default its
// caller passes, so each key takes the value fixed where it is read.
//
// The model's diagnostic lines (printf-style) all go through ImstPrint, to the framework trace at
// a debug level; tests and benchmarks may replace their destination.
#include <cstdarg>
#include <cstdint>
#include <memory>

namespace neb {
namespace compute {

// The root of the model classes, the tuning parameters and the events. The three hooks do
// nothing and nothing calls them; they keep the slot order of the driver's classes.
class BaseClass {
public:
    virtual void ReservedHook1() {}
    virtual void ReservedHook2() {}
    virtual void ReservedHook3() {}
    virtual ~BaseClass() = default;
};

// Tuning parameters by key. Keys are narrow strings beginning with the marker "#%^OBFMSG^%#".
// Every getter returns its default unchanged; a test may derive to record what is asked.
class TweakingParams : public BaseClass {
public:
    virtual int32_t GetInt(const char* key, int32_t defaultValue);
    virtual uint32_t GetUInt(const char* key, uint32_t defaultValue);
    virtual bool GetBool(const char* key, bool defaultValue);
    virtual float GetFloat(const char* key, float defaultValue);
    virtual void ReservedTweak() {}
};

class DriverDevice;

// The user settings: shake strength, video delay (frames) and zoom (percent), overwritten by the
// driver's Configure before the model first runs.
class Events : public BaseClass {
public:
    virtual int32_t ReservedQuery() { return 0; }
    virtual void ReservedNotify() {}
    virtual float GetShakeStrength() { return m_shakeStrength; }
    virtual float GetVideoDelay() { return m_videoDelay; }
    virtual float GetZoomFactor() { return m_zoomFactor; }
    virtual void SetShakeStrength(float value) { m_shakeStrength = value; }
    virtual void SetVideoDelay(float value) { m_videoDelay = value; }
    virtual void SetZoomFactor(float value) { m_zoomFactor = value; }
    virtual bool IsLogoDetectionEnabled() { return false; }
    // Where the shake detector reports; nothing listens in this system.
    virtual void OnShakeDetected(DriverDevice* device, bool detected) {
        (void)device;
        (void)detected;
    }

private:
    float m_shakeStrength = 3.0f;
    float m_videoDelay = 6.0f;
    float m_zoomFactor = 75.0f;
};

// One set of tuning parameters and one of events. A test may hand in its own tuning parameters
// (the device then uses, not owns, them).
class DriverDevice {
public:
    DriverDevice() : m_tweaks(&m_ownTweaks) {}
    DriverDevice(const DriverDevice&) = delete;
    DriverDevice& operator=(const DriverDevice&) = delete;

    TweakingParams* GetTweakingParams() { return m_tweaks; }
    Events* GetEvents() { return &m_events; }
    void UseTweakingParams(TweakingParams* tweaks) { m_tweaks = tweaks ? tweaks : &m_ownTweaks; }

private:
    TweakingParams m_ownTweaks;
    TweakingParams* m_tweaks;
    Events m_events;
};

// The marker every tuning key begins with, as the model passes it.
#define TWEAK_KEY(name) "#%^OBFMSG^%#" name

// Where the diagnostic lines go: the trace, at level 4 under the scope
// "TalvorImageStabilizationFilter" (one line per message, without the line end the text may
// have), unless a sink is set. The sink gets each formatted message whole, as the model's text
// gives it; a null sink restores the trace.
typedef void (*ImstPrintSink)(void* context, const char* message);
void SetImstPrintSink(ImstPrintSink sink, void* context);

// The model's diagnostic print: level and category are ignored, the message is formatted with
// its arguments and written to the sink.
void ImstPrint(int level, int category, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Refuses a null argument of a model operation: raises the debug assertion with `text` (the name
// the driver's assertion gives it), prints it and answers false.
bool ImstCheck(bool condition, const char* text, const char* file, int line);
#define IMST_CHECK(cond, text) ::neb::compute::ImstCheck((cond), text, __FILE__, __LINE__)

}  // namespace compute
}  // namespace neb
