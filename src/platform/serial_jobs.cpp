#include "platform/serial_jobs.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/thread_pool.h"

namespace tw {

struct SerialJobs::State {
    std::mutex M;
    std::condition_variable Ran;
    std::deque<std::function<void()>> Jobs;
    bool Running = false;  // a worker (or the poster, as a fallback) is taking jobs
    std::uint64_t Posted = 0;
    std::uint64_t Done = 0;
    // How long a worker waits for the next job; 0 once the owner is gone.
    std::chrono::milliseconds KeepWorker{0};
    std::condition_variable Waiting;  // told of a job posted or the owner gone while it waits
};

namespace {

// Takes the jobs one by one until none is left, on a worker waiting for more as long as the
// owner asked; the state is kept alive by Arg.
void TakeJobs(void* Arg, bool OnWorker) {
    const std::unique_ptr<std::shared_ptr<SerialJobs::State>> Hold(
        static_cast<std::shared_ptr<SerialJobs::State>*>(Arg));
    SerialJobs::State& S = **Hold;
    std::unique_lock<std::mutex> Lock(S.M);
    for (;;) {
        while (!S.Jobs.empty()) {
            std::function<void()> Job = std::move(S.Jobs.front());
            S.Jobs.pop_front();
            Lock.unlock();
            Job();
            Job = nullptr;  // what it captured goes before the next job starts
            Lock.lock();
            ++S.Done;
            S.Ran.notify_all();
        }
        if (!OnWorker || S.KeepWorker.count() <= 0) break;
        S.Waiting.wait_for(Lock, S.KeepWorker,
                           [&S] { return !S.Jobs.empty() || S.KeepWorker.count() <= 0; });
        if (S.Jobs.empty()) break;
    }
    S.Running = false;
}

void RunJobs(void* Arg) { TakeJobs(Arg, true); }

}  // namespace

SerialJobs::SerialJobs() : state_(std::make_shared<State>()) {}

SerialJobs::SerialJobs(std::chrono::milliseconds KeepWorker) : SerialJobs() {
    state_->KeepWorker = KeepWorker;
}

SerialJobs::~SerialJobs() {
    // A worker waiting for more jobs goes back to the pool at once.
    std::lock_guard<std::mutex> Lock(state_->M);
    state_->KeepWorker = std::chrono::milliseconds(0);
    state_->Waiting.notify_all();
}

void SerialJobs::Post(std::function<void()> Job) {
    {
        std::lock_guard<std::mutex> Lock(state_->M);
        state_->Jobs.push_back(std::move(Job));
        ++state_->Posted;
        if (state_->Running) {
            state_->Waiting.notify_one();
            return;
        }
        state_->Running = true;
    }
    auto* Arg = new std::shared_ptr<State>(state_);
    if (RunOnPooledWorker(&RunJobs, Arg)) return;
    // No worker: the jobs run here, in order, rather than never.
    TakeJobs(Arg, false);
}

void SerialJobs::Drain() {
    std::unique_lock<std::mutex> Lock(state_->M);
    const std::uint64_t Upto = state_->Posted;
    state_->Ran.wait(Lock, [&] { return state_->Done >= Upto; });
}

bool SerialJobs::Idle() const {
    std::lock_guard<std::mutex> Lock(state_->M);
    return state_->Done == state_->Posted;
}

}  // namespace tw
