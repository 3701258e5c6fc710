#pragma once
// Carrying items between threads: NEBQueue, a bounded priority queue with blocking Add and Get;
// NEBQueueThread, a worker that takes items from one queue, processes them and may put results
// into another; and NEBQueueThreadPipeline, a group of such workers over the same two queues.
//
// None of them is reference counted: the object that creates one owns it.
//
// Time-outs are in milliseconds: 0xFFFFFFFF waits without limit, 0 only tests.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/os.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace neb {

// A bounded queue ordered by priority (larger first; first in, first out among equals), for any
// number of producer and consumer threads. Items are copied in; a reference-counted item keeps
// its reference while it is queued and gives it to the consumer that takes it.
//
// The size bounds the number of queued items: Add waits for a free place. A size below 1 gives
// no place at all, so every Add is refused at once, whatever its time-out.
//
// Waiting happens outside the list's lock, so a blocked producer never blocks a consumer.
// The not-empty event is manual-reset and, under the list's lock, kept signalled exactly while
// the list holds an item: a consumer that found the list empty and is about to wait cannot miss
// an item added meanwhile, however many consumers there are.
//
// SetQueueSize replaces the free-places semaphore: call it while no Add is waiting or under way
// on this queue (connectors set the size while they link, before frames flow).
template <class T>
class NEBQueue {
public:
    struct ItemData {
        T item;
        int32_t id;        // an opaque tag that travels with the item
        int32_t priority;  // larger is more urgent
    };

    explicit NEBQueue(int32_t queueSize)
        : m_notEmpty(false, true, nullptr), m_freePlaces(0, 0, nullptr), m_queueSize(queueSize) {
        CreatePlaces(queueSize);
    }
    NEBQueue(const NEBQueue&) = delete;
    NEBQueue& operator=(const NEBQueue&) = delete;
    // The remaining items go with the list, releasing what they hold.
    virtual ~NEBQueue() {}

    // Gives the queue n places. Items already queued stay; they take no place of the new size,
    // and the places they leave behind are not given to it either, so once they have left the
    // queue holds at most n items again. Always true.
    virtual bool SetQueueSize(int32_t n) {
        NEBLock lock(&m_lock, INFINITE);
        CreatePlaces(n);
        m_queueSize = n;
        m_itemsWithoutPlace = m_items.size();
        return true;
    }

    virtual int32_t GetQueueSize() { return m_queueSize; }

    // Queues a copy of the item behind every item of equal or higher priority. False when no
    // place became free within the time-out; nothing is queued then.
    virtual bool Add(int32_t id, const T& item, int32_t priority, uint32_t timeoutMs) {
        if (m_queueSize < 1) return false;
        if (!m_freePlaces.Lock(timeoutMs)) return false;
        NEBLock lock(&m_lock, INFINITE);
        auto position = m_items.end();
        while (position != m_items.begin()) {
            auto before = std::prev(position);
            if (before->priority >= priority) break;
            position = before;
        }
        m_items.insert(position, ItemData{item, id, priority});
        m_notEmpty.SetEvent();
        return true;
    }

    // Takes the front item. False when none came within the time-out (or an out-pointer is
    // null); the outputs are then untouched. Callers whose item type overloads the address-of
    // operator (smart pointers) pass std::addressof(item).
    virtual bool Get(int32_t* id, T* item, uint32_t timeoutMs) {
        if (!id || !item) return false;
        if (TryGet(id, item)) return true;
        const int64_t start = neb_high_precision_clock();
        for (;;) {
            const uint32_t wait = Remaining(start, timeoutMs);
            // A last look after the time ran out: an item may have come just then.
            if (!m_notEmpty.Lock(wait)) return TryGet(id, item);
            // Another consumer may have been faster; wait again for what time is left.
            if (TryGet(id, item)) return true;
            if (wait == 0) return false;
        }
    }

    // Removes every item, giving back its place and releasing what it holds.
    virtual void Clear() {
        int32_t id = 0;
        T scratch{};
        while (TryGet(&id, std::addressof(scratch))) scratch = T{};
    }

    virtual int32_t GetSize() {
        NEBLock lock(&m_lock, INFINITE);
        return static_cast<int32_t>(m_items.size());
    }

    // The non-waiting take.
    bool TryGet(int32_t* id, T* item) {
        NEBLock lock(&m_lock, INFINITE);
        if (m_items.empty()) return false;
        ItemData& front = m_items.front();
        *id = front.id;
        *item = std::move(front.item);
        m_items.pop_front();
        if (m_itemsWithoutPlace > 0) {
            --m_itemsWithoutPlace;
        } else {
            m_freePlaces.Unlock();
        }
        if (m_items.empty()) m_notEmpty.ResetEvent();
        return true;
    }

private:
    // Needs m_lock, or no other user of the queue yet. No semaphore below one place: Add refuses
    // by itself then, as the platform's semaphore without maximum would always be available.
    void CreatePlaces(int32_t n) {
        if (n >= 1) {
            m_freePlaces.Create(n, n + 1, nullptr);
        } else {
            m_freePlaces.Create(0, 0, nullptr);
        }
    }

    // What is left of a time-out that began at `start` (100-ns units).
    static uint32_t Remaining(int64_t start, uint32_t timeoutMs) {
        if (timeoutMs == INFINITE) return INFINITE;
        const int64_t elapsedMs = (neb_high_precision_clock() - start) / 10000;
        return elapsedMs >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - elapsedMs);
    }

    neb_list<ItemData> m_items;
    NEBCriticalSection m_lock;
    NEBEvent m_notEmpty;
    NEBSemaphore m_freePlaces;
    std::atomic<int32_t> m_queueSize;
    // Items queued before the last SetQueueSize: they hold no place of the current size.
    size_t m_itemsWithoutPlace = 0;
};

// A worker that takes items from its input queue (or, without one, runs once per cycle with a
// default item), hands each to Process and puts each passed-on result into its output queue.
// The processing lock is held for a whole cycle, so LockProcessing from another thread waits for
// the cycle in progress and then keeps the worker from starting another.
//
// The destructor does not stop the thread: the owner calls RequestStop and WaitForStop first.
template <class T, class R>
class NEBQueueThread : public NEBThread {
public:
    NEBQueueThread(NEBQueue<T>* inQueue, NEBQueue<R>* outQueue)
        : m_pInQueue(inQueue), m_pOutQueue(outQueue), m_mutex(false, nullptr) {}

    void Run() override {
        for (;;) {
            T item{};
            int32_t id = 0;
            R result{};
            if (StopRequested()) return;
            m_mutex.Lock(INFINITE);
            // A worker that locked its own processing would run on here unhindered.
            if (!m_mutexFree) nebGatedAssert("m_mutexFree", __FILE__, __LINE__);
            const bool haveItem = !m_pInQueue || m_pInQueue->Get(&id, std::addressof(item), kItemWaitMs);
            if (StopRequested()) {
                m_mutex.Unlock();
                return;
            }
            if (haveItem) {
                const bool passOn = Process(&id, std::addressof(item), std::addressof(result));
                if (StopRequested()) {
                    m_mutex.Unlock();
                    return;
                }
                if (m_pOutQueue && passOn) {
                    m_pOutQueue->Add(id, result, 0, INFINITE);
                    OnHaveOutput();
                }
            } else {
                OnIdle();
            }
            m_mutex.Unlock();
            if (StopRequested()) return;
        }
    }

    bool Init() override { return true; }

    // One item; true when *result is to be passed on.
    virtual bool Process(int32_t* id, T* item, R* result) = 0;

    // From another thread: waits for the cycle in progress, then holds the worker.
    virtual void LockProcessing() {
        m_mutex.Lock(INFINITE);
        m_mutexFree = false;
    }
    virtual void UnlockProcessing() {
        m_mutexFree = true;
        m_mutex.Unlock();
    }

    virtual bool IsReady() { return false; }
    // Called after a result was queued, and after a cycle that found no item.
    virtual void OnHaveOutput() {}
    virtual void OnIdle() {}

protected:
    // How long a worker waits for an item before it looks for a stop request again.
    static constexpr uint32_t kItemWaitMs = 5;

    NEBQueue<T>* m_pInQueue;   // not owned; may be null
    NEBQueue<R>* m_pOutQueue;  // not owned; may be null
    NEBMutex m_mutex;          // the processing lock
    bool m_mutexFree = true;   // read and written only while m_mutex is held
};

// A group of workers of class ThreadT (a NEBQueueThread<T, R> made from input queue, output
// queue and context) over one input and one output queue, started, held and stopped together.
// The group owns its workers.
template <class T, class R, class ThreadT, class ContextT>
class NEBQueueThreadPipeline {
public:
    NEBQueueThreadPipeline(NEBQueue<T>* inQueue, NEBQueue<R>* outQueue)
        : m_pInQueue(inQueue), m_pOutQueue(outQueue) {}
    NEBQueueThreadPipeline(const NEBQueueThreadPipeline&) = delete;
    NEBQueueThreadPipeline& operator=(const NEBQueueThreadPipeline&) = delete;
    virtual ~NEBQueueThreadPipeline() { Stop(); }

    // Makes the group `count` workers strong. A group that already holds that many or more is
    // stopped first, so every worker is new afterwards. A worker that fails to start is kept;
    // it never runs and stops at once.
    void Start(uint32_t count, ContextT context) {
        if (m_threads.size() >= count) Stop();
        while (m_threads.size() < count) {
            ThreadT* thread = new ThreadT(m_pInQueue, m_pOutQueue, context);
            m_threads.push_back(thread);
            thread->Start();
        }
    }

    void RequestStop() {
        for (ThreadT* thread : m_threads) thread->RequestStop();
    }

    // Waits for every worker and deletes it; the group is empty afterwards.
    void WaitForStop() {
        for (ThreadT* thread : m_threads) {
            thread->WaitForStop();
            delete thread;
        }
        m_threads.clear();
    }

    void Stop() {
        RequestStop();
        WaitForStop();
    }

    void LockProcessing() {
        for (ThreadT* thread : m_threads) thread->LockProcessing();
    }
    void UnlockProcessing() {
        for (ThreadT* thread : m_threads) thread->UnlockProcessing();
    }

private:
    NEBQueue<T>* m_pInQueue;   // not owned
    NEBQueue<R>* m_pOutQueue;  // not owned
    neb_vector<ThreadT*> m_threads;
};

}  // namespace neb
