#pragma once
// The encoder's handle on one encoder inside the display driver's encode service: created,
// started, configured and stopped through the service's client, it hands the driver's output out
// one piece at a time as NEBJxdBuffer objects, paced to the display's frame rate, and gives each
// frame's driver memory back once its last piece is let go.
//
// Everything runs on the client's thread, with two exceptions. The cancel flag given to QueryOutput
// is an atomic flag that a second thread may set while the call runs. And a buffer is released
// on whichever thread drops its last reference, perhaps while the client's thread queries and
// detaches that same piece: the encoder and its buffers share one lock, under which a buffer is
// detached (its bytes copied, its frame reclaimed) and the encoder's handed-out piece changes.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "jxd_records.h"
#include "platform/interface.h"
#include "platform/sync.h"
#include "propertyset.h"
#include "wireless-encoder/jxdbuffer.h"

// frames * denominator * 10^7 / numerator, the offset of a frame's due time from the start in
// 100-ns units. Formed in 128 bits (in 64 it wraps after some 745,000 frames at 60 frames per
// second and a denominator of 2475000), saturated to the largest int64; 0 without a numerator.
int64_t FrameDueOffset(int64_t frames, uint32_t numerator, uint32_t denominator);

// The pacing state: when the next frame is due and how late frames have been arriving.
class FrameWaitHelper {
public:
    FrameWaitHelper(uint32_t numerator, uint32_t denominator);

    // Restarts the pacing at `now`: no frames, no lateness.
    void Start(int64_t now);
    // The due time of the next frame: start + average lateness + the frames' offset.
    int64_t DueTime() const;
    // Waits until the next frame is due and returns the time waited (100-ns units); 0 when it is
    // due already or there is no frame rate.
    int64_t WaitForDue();
    // One more frame was delivered; `polled` tells whether the driver needed at least one 1-ms
    // wait, `queryTime` is the clock just before the query that answered.
    void FrameDelivered(bool polled, int64_t queryTime);
    // A 1-ms wait.
    void WaitOneStep();

    int64_t AverageLateness() const { return m_averageLateness; }
    int64_t Frames() const { return m_frames; }
    int64_t StartTime() const { return m_startTime; }

private:
    neb::NEBPreciseWaiter m_waiter;
    uint32_t m_fpsNumerator;
    uint32_t m_fpsDenominator;
    int64_t m_startTime = 0;
    int64_t m_averageLateness = 0;
    int64_t m_frames = 0;
};

class VideoEncoder {
public:
    class NEBJxdBufferImpl;

    VideoEncoder(uint32_t handle, uint32_t numerator, uint32_t denominator, bool twoDescriptors);
    // Stops, detaches the buffer the client may still hold (it keeps a copy of its bytes) and
    // destroys the driver's encoder.
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // The driver's status; the pacing restarts on success.
    uint32_t Start();
    // Gives back every queued piece, then stops the driver's encoder; failures are only traced.
    void Stop();
    // Takes the property set's pacing limit, then sends its config record; the driver's status.
    uint32_t SetConfig(PropertySet& set);
    // One piece: NEB_OK with *out holding one reference, NEB_REPEAT when cancelled or when
    // "Wait Frame Max" milliseconds passed without a piece, NEB_JXD_QUERY_OUTPUT_FAILED when the
    // driver's query failed. The flag is cleared as the call begins, so a cancel that came before
    // is forgotten; one that comes after it ends the call before its next query of the driver,
    // once the pacing wait in progress (about a frame interval) is over. A queued piece goes out
    // at once, cancelled or not.
    neb::NEB_ERROR QueryOutput(std::atomic<bool>& cancel, neb::NEBJxdBuffer** out);

    uint32_t Handle() const { return m_handle; }
    // May be asked from any thread.
    bool IsStarted() const { return m_started.load(); }
    const FrameWaitHelper& WaitHelper() const { return *m_waitHelper; }

private:
    NEBJxdBufferImpl* NextBuffer();
    // Detaches the handed-out piece, copying its bytes. Needs m_buffers.
    void DetachCurrentLocked();
    // Gives back the frames of an answer that is dropped, each once, unless a queued or the
    // handed-out piece of the same frame will give it back.
    void ReclaimDropped(const std::vector<JXD_OUTPUT_DESC>& descriptors);
    void Reclaim(uint32_t frameId);

    uint32_t m_handle;
    bool m_twoDescriptors;
    std::atomic<bool> m_started{false};
    std::shared_ptr<PropertySet::CustomParams> m_customParams;
    std::shared_ptr<FrameWaitHelper> m_waitHelper;
    // Shared with every buffer handed out, which may outlive this encoder: guards m_current and
    // each buffer's attachment (its encoder, its data pointer and copy).
    std::shared_ptr<std::mutex> m_buffers;
    NEBJxdBufferImpl* m_current = nullptr;  // guarded by m_buffers
    std::deque<JXD_OUTPUT_DESC> m_pending;
};

class VideoEncoder::NEBJxdBufferImpl : public neb::NEBInterfaceImpl<neb::NEBJxdBuffer> {
public:
    NEBJxdBufferImpl(VideoEncoder* encoder, const JXD_OUTPUT_DESC& desc, bool lastPiece);
    ~NEBJxdBufferImpl() override;

    // The last release, on whatever thread the last holder is, detaches without copying under the
    // encoder's lock while the buffer is still whole (the client's thread may be detaching it at
    // the same moment), and only then destroys it.
    int32_t Release() override;

    // The driver's bytes while attached, the buffer's own copy once detached.
    neb::NEB_ERROR GetData(uint8_t** data) override;
    int32_t GetType() override;
    int32_t GetSize() override;
    int64_t GetTimestamp() override;

    // Lets go of the encoder: copies the bytes first when asked to, and gives the frame's driver
    // memory back when this is its last piece. Nothing once detached. Needs the encoder's lock.
    void DetachLocked(bool copyBytes);

    uint32_t FrameId() const { return m_desc.frameId; }
    bool IsLastPiece() const { return m_lastPiece; }

private:
    std::shared_ptr<std::mutex> m_lock;  // the encoder's m_buffers
    VideoEncoder* m_encoder;             // guarded by m_lock
    JXD_OUTPUT_DESC m_desc;              // its data pointer guarded by m_lock
    bool m_lastPiece;
    std::unique_ptr<std::vector<uint8_t>> m_copy;  // guarded by m_lock
};

// Creates the driver's encoder from a copy of the property set's create record: NEB_OK with
// `encoder` set, or NEB_ENCODER_CREATE_FAILED with it empty.
neb::NEB_ERROR CreateVideoEncoder(PropertySet& set, std::shared_ptr<VideoEncoder>& encoder);
