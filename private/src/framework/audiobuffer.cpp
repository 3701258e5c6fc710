// The audio buffer: a buffer with a sample format, sample count, sample rate and channel count.
#include "framework/audiobuffer.h"

#include <limits>

#include "framework/buffercache.h"
#include "platform/refptr.h"
#include "platform/trace.h"

namespace neb {

namespace {

const wchar_t* const kScope = L"NEBAudioBufferImpl";

int32_t SampleSize(NEB_AUDIO_SAMPLE_FORMAT sampleFormat) {
    switch (sampleFormat) {
    case NEBAF_U8:
        return 1;
    case NEBAF_S16:
        return 2;
    case NEBAF_S32:
    case NEBAF_FLT:
        return 4;
    case NEBAF_DBL:
        return 8;
    default:
        return 0;
    }
}

}  // namespace

NEBAudioBufferImpl::NEBAudioBufferImpl(NEBResources* resources) : NEBBufferImpl(resources) {}

NEBAudioBufferImpl::~NEBAudioBufferImpl() {
    NEBAudioBufferImpl::Free();
}

NEB_ERROR NEBAudioBufferImpl::QueryInterface(NEBIID iid, void** out) {
    const NEB_ERROR err = NEBBufferImpl::QueryInterface(iid, out);
    if (err != NEB_NO_INTERFACE) return err;
    if (nebIIDEqual(iid, NEBAudioBuffer::IID()))
        return QueryInterfaceAs(static_cast<NEBAudioBuffer*>(this), out);
    return NEB_NO_INTERFACE;
}

int32_t NEBAudioBufferImpl::GetSampleSize() {
    return SampleSize(m_sampleFormat);
}

NEB_ERROR NEBAudioBufferImpl::Alloc(NEB_MEMORY_TYPE memType, NEB_AUDIO_SAMPLE_FORMAT sampleFormat,
                                    int32_t sampleCount, int32_t sampleRate,
                                    int32_t channelCount) {
    NEB_CHECK_CONDITION(sampleFormat != NEBAF_UNKNOWN && sampleCount > 0 && channelCount > 0,
                        NEB_INVALID_PARAM, kScope, L"Alloc() - Invalid Param");
    // A byte count past 32 bits would wrap into a short allocation whose attributes promise
    // more bytes than it holds; it is refused before the old memory goes. Each product is
    // checked before the next one, so neither can pass 64 bits.
    const uint64_t kLimit = std::numeric_limits<uint32_t>::max();
    const uint64_t channelBytes =
        static_cast<uint64_t>(sampleCount) * static_cast<uint64_t>(SampleSize(sampleFormat));
    const uint64_t bytes = channelBytes * static_cast<uint64_t>(channelCount);
    NEB_CHECK_CONDITION(channelBytes <= kLimit && bytes <= kLimit, NEB_INVALID_PARAM, kScope,
                        L"Alloc() - Invalid Param");

    Free();
    m_sampleFormat = sampleFormat;
    const NEB_ERROR err = NEBBufferImpl::Alloc(memType, static_cast<uint32_t>(bytes));
    if (err != NEB_OK && err != NEB_REPEAT) {
        // The base allocation ran this class's Free: counts, rate and channels are 0 already.
        m_sampleFormat = NEBAF_UNKNOWN;
        return err;
    }
    m_sampleFormat = sampleFormat;
    m_sampleCount = sampleCount;
    m_channelCount = channelCount;
    m_sampleRate = sampleRate;
    return err;
}

NEB_ERROR NEBAudioBufferImpl::Free() {
    const NEB_ERROR err = NEBBufferImpl::Free();
    m_sampleCount = 0;
    m_sampleRate = 0;
    m_channelCount = 0;
    m_sampleFormat = NEBAF_UNKNOWN;
    m_reserved = 0;
    return err;
}

NEB_ERROR NEBAudioBufferImpl::Duplicate(NEB_MEMORY_TYPE memType, NEBBuffer** buffer) {
    NEB_CHECK_CONDITION(buffer, NEB_INVALID_PARAM, kScope, L"Duplicate() - Invalid Param");
    NEBRefPtr<NEBBufferCache> cache = m_resources->GetBufferCache();
    NEB_CHECK_CONDITION(cache, NEB_NOT_INITIALIZED, kScope, L"Duplicate() - No Buffer Cache");

    NEBRefPtr<NEBBuffer> copy;
    if (GetSize() != 0) {
        NEBRefPtr<NEBAudioBuffer> audio;
        NEB_CHECK_RESULT(cache->AllocAudioBuffer(memType, m_sampleFormat, m_sampleCount,
                                                 m_sampleRate, m_channelCount, &audio),
                         kScope, L"Duplicate()- AllocAudioBuffer Failed");
        copy = audio;
    } else {
        NEB_CHECK_RESULT(cache->CreateBuffer(GetBufferType(), &copy), kScope,
                         L"Duplicate()- CreateBuffer Failed");
    }
    const NEB_ERROR err = Copy(copy);
    NEB_CHECK_RESULT(err, kScope, L"Duplicate()- Copy() Failed");
    *buffer = copy.Detach();
    return err;
}

}  // namespace neb
