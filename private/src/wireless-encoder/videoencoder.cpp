// The driver encoder: its steps, output queue, pacing and buffers.
#include "videoencoder.h"

#include <algorithm>
#include <climits>

#include "jxdclient.h"
#include "platform/os.h"
#include "platform/trace.h"

namespace {

const wchar_t kScope[] = L"NEBEncoderTQEJXDImpl";
// The clock and the waits count in 100-ns units, so 10,000 of them make a millisecond.
constexpr int64_t kUnitsPerMillisecond = 10000;

// Brings a 128-bit sum back into 64 bits by clamping it, so that an extreme clock value or
// lateness stays at the end of the range instead of wrapping to the other sign.
int64_t Saturated(__int128 value) {
    if (value > INT64_MAX) return INT64_MAX;
    if (value < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// A descriptor the driver left empty.
bool IsEmpty(const JXD_OUTPUT_DESC& d) { return d.frameId == 0 && d.type == 0 && !d.data && d.dataSize == 0; }

// Run before every query, so that a slot the driver leaves alone reads as empty and not as the
// previous answer. The size goes in after the fill, which would zero it; IsEmpty does not look at
// it.
void Prepare(std::vector<JXD_OUTPUT_DESC>& descriptors) {
    std::fill(descriptors.begin(), descriptors.end(), JXD_OUTPUT_DESC{});
    for (JXD_OUTPUT_DESC& d : descriptors) d.size = sizeof(d);
}

}  // namespace

// One division over the whole product keeps rounding from adding up: at 60/1, frame 1 is due at
// 166,666 and frame 3 at exactly 500,000, not at three times 166,666.
int64_t FrameDueOffset(int64_t frames, uint32_t numerator, uint32_t denominator) {
    if (numerator == 0 || frames <= 0) return 0;
    const unsigned __int128 product =
        static_cast<unsigned __int128>(static_cast<uint64_t>(frames)) * denominator * 10000000u;
    // Clamped while still unsigned, before the cast. The product itself stays below 2^119, so it
    // cannot wrap.
    return Saturated(static_cast<__int128>(std::min<unsigned __int128>(product / numerator, INT64_MAX)));
}

// ---- FrameWaitHelper -----------------------------------------------------------------------

FrameWaitHelper::FrameWaitHelper(uint32_t numerator, uint32_t denominator)
    : m_fpsNumerator(numerator), m_fpsDenominator(denominator) {}

void FrameWaitHelper::Start(int64_t now) {
    m_startTime = now;
    m_averageLateness = 0;
    m_frames = 0;
}

// m_frames counts the frames already delivered, so the first wait after Start is due at once. At
// 60/1, after three frames with an average lateness of 6,000, the next is due 506,000 units after
// the start.
int64_t FrameWaitHelper::DueTime() const {
    return Saturated(static_cast<__int128>(m_startTime) + m_averageLateness +
                     FrameDueOffset(m_frames, m_fpsNumerator, m_fpsDenominator));
}

// The returned time is the wait that was asked for, computed from the clock read before it, not a
// measured one.
int64_t FrameWaitHelper::WaitForDue() {
    if (m_fpsNumerator == 0) return 0;  // no frame rate, no pacing
    const int64_t due = DueTime();
    const int64_t now = neb_high_precision_clock();
    if (now >= due) return 0;
    m_waiter.Wait(due - now);
    return due - now;
}

void FrameWaitHelper::FrameDelivered(bool polled, int64_t queryTime) {
    ++m_frames;
    // An answer to the first query does not tell how long the piece had been ready. Shrinking a
    // positive average moves the following waits slightly earlier, until a query comes too soon
    // and has to poll again.
    if (!polled) {
        // On time: the average decays by 1 %.
        m_averageLateness = Saturated(static_cast<__int128>(m_averageLateness) * 99 / 100);
        return;
    }
    // The offset belongs to the count just raised, the same one DueTime uses for the next wait.
    // The result is negative when the piece came ahead of it.
    const __int128 late = static_cast<__int128>(queryTime) - m_startTime -
                          FrameDueOffset(m_frames, m_fpsNumerator, m_fpsDenominator);
    // The new lateness weighs five sixths: from an average of 0, a lateness of 60,000 gives
    // 50,000, and a second one 58,333.
    m_averageLateness = Saturated((5 * late + m_averageLateness) / 6);
}

void FrameWaitHelper::WaitOneStep() { m_waiter.Wait(kUnitsPerMillisecond); }

// ---- NEBJxdBufferImpl ------------------------------------------------------------------------

VideoEncoder::NEBJxdBufferImpl::NEBJxdBufferImpl(VideoEncoder* encoder, const JXD_OUTPUT_DESC& desc, bool lastPiece)
    : m_lock(encoder->m_buffers), m_encoder(encoder), m_desc(desc), m_lastPiece(lastPiece) {}

VideoEncoder::NEBJxdBufferImpl::~NEBJxdBufferImpl() {
    std::lock_guard<std::mutex> hold(*m_lock);
    DetachLocked(false);  // done already when the last Release destroys it
}

// Only the thread that takes the count to zero goes on. Until it has the lock, the client's thread
// may still reach the buffer through m_current; the detach clears that pointer, so nobody finds it
// after the delete.
int32_t VideoEncoder::NEBJxdBufferImpl::Release() {
    const int32_t count = neb_atomic_dec(&m_refCount);
    if (count != 0) return count;
    {
        // The scope ends before the delete because the destructor takes the same mutex, which is
        // not recursive.
        std::lock_guard<std::mutex> hold(*m_lock);
        DetachLocked(false);
    }
    delete this;
    return 0;
}

// A pointer fetched while attached addresses the driver's memory and does not move to the copy;
// ask again after the encoder has gone on to another piece. A null `data` is ignored.
neb::NEB_ERROR VideoEncoder::NEBJxdBufferImpl::GetData(uint8_t** data) {
    std::lock_guard<std::mutex> hold(*m_lock);
    if (data) *data = m_desc.data;
    return neb::NEB_OK;
}

// Maps the driver's type numbers to the interface's: 4 becomes 3, for instance. Type 3 and every
// unlisted number give -1.
int32_t VideoEncoder::NEBJxdBufferImpl::GetType() {
    switch (m_desc.type) {
    case 1: return 0;
    case 2: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return -1;
    }
}

// Read without the lock, as the timestamp is: a detach changes only the data pointer of the
// descriptor.
int32_t VideoEncoder::NEBJxdBufferImpl::GetSize() { return static_cast<int32_t>(m_desc.dataSize); }

int64_t VideoEncoder::NEBJxdBufferImpl::GetTimestamp() { return m_desc.timestamp; }

void VideoEncoder::NEBJxdBufferImpl::DetachLocked(bool copyBytes) {
    if (!m_encoder) return;
    // The copy has to come before the reclaim below, which gives the memory behind these bytes
    // back to the driver.
    if (copyBytes && m_desc.dataSize != 0 && m_desc.data) {
        m_copy.reset(new std::vector<uint8_t>(m_desc.data, m_desc.data + m_desc.dataSize));
        m_desc.data = m_copy->data();
    }
    // A frame is reclaimed by its id, once for all its pieces. An earlier piece leaves it alone,
    // since the later ones still lie in that memory.
    if (m_lastPiece) m_encoder->Reclaim(m_desc.frameId);
    if (m_encoder->m_current == this) m_encoder->m_current = nullptr;
    // The null encoder turns any later detach into a no-op, and lets the buffer outlive the
    // encoder.
    m_encoder = nullptr;
}

// ---- VideoEncoder ----------------------------------------------------------------------------

VideoEncoder::VideoEncoder(uint32_t handle, uint32_t numerator, uint32_t denominator, bool twoDescriptors)
    : m_handle(handle),
      m_twoDescriptors(twoDescriptors),
      m_waitHelper(std::make_shared<FrameWaitHelper>(numerator, denominator)),
      m_buffers(std::make_shared<std::mutex>()) {}

VideoEncoder::~VideoEncoder() {
    Stop();
    {
        // Stop has detached the piece already if the encoder was started; this covers one that was
        // not. It must precede JXDDestroy, because the detach may reclaim through the handle.
        std::lock_guard<std::mutex> hold(*m_buffers);
        DetachCurrentLocked();
    }
    JXD_HANDLE_INPUT input{sizeof(input), 0, m_handle, 0};
    JXD_RESULT result{sizeof(result), 0};
    const uint32_t status = jxd::JXDDestroy(&input, &result);
    if (status != 0) nebTrace(0, kScope, L"JXDDestroy()- JXD encoder destroying failed, err %d", static_cast<int>(status));
}

uint32_t VideoEncoder::Start() {
    JXD_CONTROL_INPUT input{sizeof(input), {0, 0}};
    JXD_RESULT result{sizeof(result), 0};
    const uint32_t status = jxd::JXDStartEncode(m_handle, &input, &result);
    if (status != 0) {
        nebTrace(0, kScope, L"JXDStartEncode()- JXD encoder start failed, err %d", static_cast<int>(status));
        return status;
    }
    // Pacing starts from the moment the driver has accepted the start. After a failure m_started
    // stays false, so Stop does nothing.
    m_waitHelper->Start(neb_high_precision_clock());
    m_started = true;
    return 0;
}

void VideoEncoder::Stop() {
    if (!m_started) return;
    // Released outside the lock: a release detaches under it.
    while (NEBJxdBufferImpl* buffer = NextBuffer()) buffer->Release();
    JXD_CONTROL_INPUT input{sizeof(input), {0, 0}};
    JXD_RESULT result{sizeof(result), 0};
    const uint32_t status = jxd::JXDStopEncode(m_handle, &input, &result);
    // Cleared even when the driver refuses, so a second Stop, such as the destructor's, does not
    // send the request again.
    m_started = false;
    if (status != 0) nebTrace(0, kScope, L"JXDStopEncode()- JXD encoder stop failed, err %d", static_cast<int>(status));
}

uint32_t VideoEncoder::SetConfig(PropertySet& set) {
    // Taken before the driver is asked, so the pacing limit applies even if the record is refused.
    m_customParams = set.GetCustomParams();
    JXD_RESULT result{sizeof(result), 0};
    const uint32_t status = jxd::JXDSetConfig(m_handle, &set.ConfigInput(), &result);
    if (status != 0)
        nebTrace(0, kScope, L"JXDSetConfig()- JXD encoder set config failed, err %d", static_cast<int>(status));
    return status;
}

void VideoEncoder::DetachCurrentLocked() {
    // The piece's last holder may be releasing it on another thread right now: its destructor
    // waits for the lock and then finds it detached, so it is copied and reclaimed once.
    if (m_current) m_current->DetachLocked(true);
}

// Detaches the previous piece even when the queue is empty, so at most one buffer is attached at a
// time.
VideoEncoder::NEBJxdBufferImpl* VideoEncoder::NextBuffer() {
    std::lock_guard<std::mutex> hold(*m_buffers);
    DetachCurrentLocked();
    if (m_pending.empty()) return nullptr;
    const JXD_OUTPUT_DESC desc = m_pending.front();
    m_pending.pop_front();
    // Needs a frame's pieces side by side and in one answer, as the queue is refilled only once
    // empty. With frames 7, 7, 8 queued, the first 7 is not a last piece; the second 7 and the 8
    // are.
    const bool lastPiece = m_pending.empty() || m_pending.front().frameId != desc.frameId;
    NEBJxdBufferImpl* buffer = new NEBJxdBufferImpl(this, desc, lastPiece);
    // The caller's reference. m_current holds none.
    buffer->Acquire();
    m_current = buffer;
    return buffer;
}

void VideoEncoder::Reclaim(uint32_t frameId) {
    JXD_RECLAIM_INPUT input{sizeof(input), 0, frameId, 0};
    JXD_RESULT result{sizeof(result), 0};
    const uint32_t status = jxd::JXDReclaimOutputResource(m_handle, &input, &result);
    if (status != 0) {
        nebTrace(0, kScope, L"JXDReclaimOutputResource()- JXD encoder reclaim output failed, err %d",
                 static_cast<int>(status));
    }
}

// Goes by the descriptors and not by the driver's count, which was wrong: Prepare had cleared
// them, so those not empty were filled by this answer.
void VideoEncoder::ReclaimDropped(const std::vector<JXD_OUTPUT_DESC>& descriptors) {
    std::lock_guard<std::mutex> hold(*m_buffers);  // the handed-out piece may be released meanwhile
    std::vector<uint32_t> seen;
    for (const JXD_OUTPUT_DESC& d : descriptors) {
        if (IsEmpty(d) || std::find(seen.begin(), seen.end(), d.frameId) != seen.end()) continue;
        seen.push_back(d.frameId);
        const bool queued = std::any_of(m_pending.begin(), m_pending.end(),
                                        [&d](const JXD_OUTPUT_DESC& p) { return p.frameId == d.frameId; });
        if (queued || (m_current && m_current->FrameId() == d.frameId)) continue;
        nebTrace(0, kScope, L"JXDQueryOutputs()- frame %u of an answer with the wrong count dropped, reclaimed",
                 d.frameId);
        Reclaim(d.frameId);
    }
}

neb::NEB_ERROR VideoEncoder::QueryOutput(std::atomic<bool>& cancel, neb::NEBJxdBuffer** out) {
    if (!out) return neb::NEB_INVALID_POINTER;
    // A cancel counts from here on: one that comes while the held piece's bytes are copied below
    // ends this call as well as one that comes while it polls.
    cancel.store(false);
    // Queued pieces go out without waiting.
    NEBJxdBufferImpl* buffer = NextBuffer();
    *out = buffer;
    if (buffer) return neb::NEB_OK;

    int64_t polls = 0;
    // Without a configuration the limit is 0: no pacing, and a single query.
    const int64_t waitFrameMax = m_customParams ? m_customParams->waitFrameMax : 0;
    if (waitFrameMax != 0) m_waitHelper->WaitForDue();
    const int64_t t0 = neb_high_precision_clock();
    // Counted from the end of the pacing wait, which therefore uses up none of the limit. A limit
    // of 5 ends the polling 50,000 units after t0.
    const int64_t deadline = t0 + waitFrameMax * kUnitsPerMillisecond;
    const uint32_t count = m_twoDescriptors ? 2 : 1;
    JXD_QUERY_INPUT input{sizeof(input), 0, count, 0};
    if (cancel.load()) return neb::NEB_REPEAT;

    std::vector<JXD_OUTPUT_DESC> descriptors(count);
    for (;;) {
        Prepare(descriptors);
        JXD_QUERY_OUTPUT output{sizeof(output), 0, 0, descriptors.data()};
        // The first pass reuses t0, so with a limit of 0 it meets the deadline exactly and returns
        // after one query.
        const int64_t tPoll = polls == 0 ? t0 : neb_high_precision_clock();
        const uint32_t status = jxd::JXDQueryOutputs(m_handle, &input, &output);
        if (status != 0) {
            nebTrace(0, kScope, L"JXDQueryOutputs()- JXD encoder query output failed, err %d", static_cast<int>(status));
            return neb::NEB_JXD_QUERY_OUTPUT_FAILED;
        }
        if (output.count == count) {
            // No lock is needed for the queue: a release on another thread never touches
            // m_pending.
            for (const JXD_OUTPUT_DESC& d : descriptors)
                if (!IsEmpty(d)) m_pending.push_back(d);
            // Null when all descriptors were empty; the polling then goes on.
            buffer = NextBuffer();
            if (buffer) {
                *out = buffer;
                m_waitHelper->FrameDelivered(polls > 0, tPoll);
                return neb::NEB_OK;
            }
        } else {
            // The driver's memory behind a dropped answer would otherwise be lost for good.
            ReclaimDropped(descriptors);
        }
        // The deadline holds after every answer without a piece, empty answers included.
        if (cancel.load() || tPoll >= deadline) return neb::NEB_REPEAT;
        ++polls;
        m_waitHelper->WaitOneStep();
        if (cancel.load()) return neb::NEB_REPEAT;
    }
}

neb::NEB_ERROR CreateVideoEncoder(PropertySet& set, std::shared_ptr<VideoEncoder>& encoder) {
    JXD_CREATE_INPUT input = set.CreateInput();
    JXD_CREATE_OUTPUT output{sizeof(output), 0, 0, 0};
    const uint32_t status = jxd::JXDCreate(&input, &output);
    if (status != 0) {
        nebTrace(0, kScope, L"JXDCreate() - JXD encoder create failed, err %d", static_cast<int>(status));
        encoder.reset();
        return neb::NEB_ENCODER_CREATE_FAILED;
    }
    // Pacing and descriptor count come from the record the driver was given. From here the object
    // owns the handle, and its destructor destroys it.
    encoder = std::make_shared<VideoEncoder>(output.handle, input.fpsNumerator, input.fpsDenominator,
                                             input.outputType == 2);
    return neb::NEB_OK;
}
