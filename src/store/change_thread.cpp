// The project change thread (see change_thread.h).
#include "store/change_thread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/debug_log.h"
#include "platform/thread.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/url_filter_data.h"

namespace tw {

namespace {

constexpr unsigned kDeliveryPeriodMs = 50;

std::atomic<bool> gDeliveryStopped{false};
// A pass is queued to the main thread and has not run yet: the thread queues no second one.
std::atomic<bool> gPassQueued{false};

class TDClassChangeThread : public Thread {
public:
    // Terminate comes before the wake-up, so that the loop sees it when it leaves its wait. The
    // destructor then waits for the end, because Execute uses wake_, which is destroyed right
    // after.
    ~TDClassChangeThread() override {
        Terminate();
        wake_.Set();
        WaitFor();
    }
    void Wake() { wake_.Set(); }

protected:
    void Execute() override {
        LoadUrlExclusionFile();
        while (!Terminated()) {
            // The exchange must stay last: it claims the flag, and a flag claimed without a pass
            // being queued would never be cleared, which would end all deliveries.
            if (!gDeliveryStopped.load(std::memory_order_acquire) && ChangesWaiting() &&
                !gPassQueued.exchange(true, std::memory_order_acq_rel)) {
                Thread::Queue([] { DeliverProjectChanges(); });
            }
            wake_.WaitFor(kDeliveryPeriodMs);
        }
    }

private:
    static bool ChangesWaiting() {
        CriticalSectionGuard guard(EngineLocks().ChangeListLock);
        return !Engine().ChangeList.empty();
    }
    Event wake_{false};
};

std::mutex gThreadMutex;
std::unique_ptr<TDClassChangeThread> gThread;

}  // namespace

bool StartChangeThread() {
    std::lock_guard<std::mutex> lock(gThreadMutex);
    if (gThread) return true;
    auto t = std::make_unique<TDClassChangeThread>();
    if (!t->Start()) return false;
    gThread = std::move(t);
    return true;
}

bool StopChangeThread(unsigned TimeoutMs) {
    std::unique_ptr<TDClassChangeThread> t;
    {
        std::lock_guard<std::mutex> lock(gThreadMutex);
        // Taken out under the lock but waited for outside it, so ChangeThreadRunning answers false
        // at once instead of blocking until the thread has ended.
        t = std::move(gThread);
    }
    if (!t) return true;
    t->Terminate();
    t->Wake();
    if (!t->WaitFor(TimeoutMs)) {
        WriteDebugLog("The project change thread did not end within " + std::to_string(TimeoutMs) +
                          " ms; waiting for it.",
                      true);
        t.reset();  // the destructor waits until it has ended
        return false;
    }
    return true;
}

bool ChangeThreadRunning() {
    std::lock_guard<std::mutex> lock(gThreadMutex);
    return gThread != nullptr;
}

void SetChangeDeliveryStopped(bool Stopped) {
    gDeliveryStopped.store(Stopped, std::memory_order_release);
}

void DeliverProjectChanges() {
    // Cleared before the early return, or a stopped pass would leave it set and no later one could
    // be queued. Changes that arrive after the list is taken can already ask for the next pass.
    gPassQueued.store(false, std::memory_order_release);
    if (gDeliveryStopped.load(std::memory_order_acquire)) return;
    std::vector<std::uint64_t> serials;
    {
        CriticalSectionGuard guard(EngineLocks().ChangeListLock);
        auto& list = Engine().ChangeList;
        serials.reserve(list.size());
        for (TDClass* p : list) serials.push_back(p->Serial());
        list.clear();
    }
    for (std::uint64_t serial : serials) {
        // Asked again for each project, since a callback may stop the deliveries. The serials left
        // over are dropped, as the list was emptied above.
        if (gDeliveryStopped.load(std::memory_order_acquire)) return;
        TDClass* p = ProjectBySerial(serial);
        if (p && p->OnChange) p->OnChange(*p, TChangeNotice::Counters, 0);
    }
}

}  // namespace tw
