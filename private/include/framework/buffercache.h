#pragma once
// The per-context pool that makes every buffer object and keeps released buffers, memory and
// all, for reuse. Buffers, pictures, audio buffers and the resources context all call it.
#include <cstdint>

#include "framework/buffer.h"
#include "framework/pictureformat.h"

namespace neb {

class NEBPictureBuffer;
class NEBAudioBuffer;
// Declared here by its underlying type; the audio buffer's header gives the values.
enum NEB_AUDIO_SAMPLE_FORMAT : int32_t;

class NEBBufferCache : public virtual NEBInterface {
public:
    NEB_DECLARE_IID(NEBBufferCache)

    virtual NEB_ERROR Init() = 0;
    // Destroys every idle buffer.
    virtual NEB_ERROR Clear() = 0;
    // The per-kind limit of idle buffers.
    virtual int32_t GetMaxCount() = 0;
    virtual NEB_ERROR SetMaxCount(int32_t count) = 0;
    // A plain buffer with memory.
    virtual NEB_ERROR AllocBuffer(NEB_MEMORY_TYPE memType, uint32_t size, NEBBuffer** buffer) = 0;
    // A picture with memory; a pitch of 0 asks for the default of the format and width.
    virtual NEB_ERROR AllocPictureBuffer(NEB_MEMORY_TYPE memType, NEB_PICTURE_FORMAT format,
                                         int32_t width, int32_t height, int32_t hpitch,
                                         int32_t vpitch, NEBPictureBuffer** picture) = 0;
    // An audio buffer with memory.
    virtual NEB_ERROR AllocAudioBuffer(NEB_MEMORY_TYPE memType, NEB_AUDIO_SAMPLE_FORMAT sampleFormat,
                                       int32_t sampleCount, int32_t sampleRate,
                                       int32_t channelCount, NEBAudioBuffer** buffer) = 0;
    // A new buffer object of that kind without memory.
    virtual NEB_ERROR CreateBuffer(NEB_BUFFER_TYPE type, NEBBuffer** buffer) = 0;
    // Takes back a buffer whose last reference was released (called by the buffer's Release):
    // keeps it as an idle buffer with a new reference, or destroys it.
    virtual NEB_ERROR OnBufferRelease(NEBBuffer* buffer) = 0;
};

}  // namespace neb
