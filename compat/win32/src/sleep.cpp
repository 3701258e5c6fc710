// Sleep: a real wait, or an entry in the record while a test records.
#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "compat_fork.h"
#include "compat_sleep.h"

namespace {

struct SleepRecord {
    std::mutex lock;  // guards everything below
    bool recording = false;
    std::vector<DWORD> waits;
};

SleepRecord& TheRecord() {
    static SleepRecord* record = new SleepRecord;  // never destroyed: sleepers may run at exit
    return *record;
}

COMPAT_FORK_GUARD(std::mutex, RecordLock, &TheRecord().lock);

}  // namespace

extern "C" void Sleep(DWORD milliseconds) {
    SleepRecord& record = TheRecord();
    {
        std::lock_guard<std::mutex> hold(record.lock);
        if (record.recording) {
            record.waits.push_back(milliseconds);
            return;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void compat_sleep_record(bool recording) {
    SleepRecord& record = TheRecord();
    std::lock_guard<std::mutex> hold(record.lock);
    record.recording = recording;
    record.waits.clear();
}

std::vector<DWORD> compat_sleep_log() {
    SleepRecord& record = TheRecord();
    std::lock_guard<std::mutex> hold(record.lock);
    return record.waits;
}
