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
};

namespace {

// Takes the jobs one by one until none is left; the state is kept alive by Arg.
void RunJobs(void* Arg) {
    const std::unique_ptr<std::shared_ptr<SerialJobs::State>> Hold(
        static_cast<std::shared_ptr<SerialJobs::State>*>(Arg));
    SerialJobs::State& S = **Hold;
    std::unique_lock<std::mutex> Lock(S.M);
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
    S.Running = false;
}

}  // namespace

SerialJobs::SerialJobs() : state_(std::make_shared<State>()) {}

SerialJobs::~SerialJobs() = default;

void SerialJobs::Post(std::function<void()> Job) {
    {
        std::lock_guard<std::mutex> Lock(state_->M);
        state_->Jobs.push_back(std::move(Job));
        ++state_->Posted;
        if (state_->Running) return;
        state_->Running = true;
    }
    auto* Arg = new std::shared_ptr<State>(state_);
    if (RunOnPooledWorker(&RunJobs, Arg)) return;
    // No worker: the jobs run here, in order, rather than never.
    RunJobs(Arg);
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
