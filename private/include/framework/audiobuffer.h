#pragma once
// A buffer whose memory holds interleaved audio samples and that knows their sample format,
// sample count, sample rate and channel count. Made and recycled by the buffer cache like every
// buffer; the cache recognises an idle audio buffer by these four attributes.
#include <cstdint>

#include "framework/bufferimpl.h"
#include "framework/medianames.h"

namespace neb {

class NEBAudioBuffer : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBAudioBuffer)

    // Memory for sampleCount x sample size x channelCount bytes in the memory kind. The format
    // must be known and both counts above 0; the rate is stored unchecked. A refused call
    // changes nothing; a failed allocation leaves the buffer empty.
    virtual NEB_ERROR Alloc(NEB_MEMORY_TYPE memType, NEB_AUDIO_SAMPLE_FORMAT sampleFormat,
                            int32_t sampleCount, int32_t sampleRate, int32_t channelCount) = 0;
    virtual int32_t GetSampleCount() = 0;
    virtual int32_t GetSampleRate() = 0;
    virtual int32_t GetChannelCount() = 0;
    virtual NEB_AUDIO_SAMPLE_FORMAT GetSampleFormat() = 0;
    // Bytes of one sample of one channel in the current format: U8 1, S16 2, S32 4, FLT 4,
    // DBL 8, any other value 0.
    virtual int32_t GetSampleSize() = 0;
    // Always 0.
    virtual int32_t GetReserved() = 0;
};

// Answers "NEBUnknown", "NEBBuffer", "NEBPropertyStorage", "NEBClonable" and "NEBAudioBuffer".
// Empty (memory type -1, format -1, counts 0) after construction, Free and a failed Alloc.
class NEBAudioBufferImpl : public NEBBufferImpl, public NEBAudioBuffer {
public:
    explicit NEBAudioBufferImpl(NEBResources* resources);
    ~NEBAudioBufferImpl() override;

    NEB_ERROR QueryInterface(NEBIID iid, void** out) override;

    // ---- NEBAudioBuffer ----
    using NEBBufferImpl::Alloc;
    NEB_ERROR Alloc(NEB_MEMORY_TYPE memType, NEB_AUDIO_SAMPLE_FORMAT sampleFormat,
                    int32_t sampleCount, int32_t sampleRate, int32_t channelCount) override;
    int32_t GetSampleCount() override { return m_sampleCount; }
    int32_t GetSampleRate() override { return m_sampleRate; }
    int32_t GetChannelCount() override { return m_channelCount; }
    NEB_AUDIO_SAMPLE_FORMAT GetSampleFormat() override { return m_sampleFormat; }
    int32_t GetSampleSize() override;
    int32_t GetReserved() override { return m_reserved; }

    // ---- replaced operations of the buffer ----
    // The memory goes (the size is kept) and the audio attributes return to their empty values.
    NEB_ERROR Free() override;
    // A new audio buffer of the same shape from the context's cache (a bare one when this
    // buffer's size is 0) with this buffer's content, presentation time and duration.
    NEB_ERROR Duplicate(NEB_MEMORY_TYPE memType, NEBBuffer** buffer) override;
    NEB_BUFFER_TYPE GetBufferType() override { return NEBBT_AUDIO; }

private:
    int32_t m_sampleCount = 0;
    int32_t m_sampleRate = 0;
    int32_t m_channelCount = 0;
    NEB_AUDIO_SAMPLE_FORMAT m_sampleFormat = NEBAF_UNKNOWN;
    int32_t m_reserved = 0;
};

}  // namespace neb
