// TAskPassword: records whose server asked for credentials that the project could not give,
// parked until the user answers for their realm. One question is asked at a time; one answer
// releases every parked record of the same project and realm. The prompt is a callback that the
// main window installs (it may answer later, from its own timer); without one nothing is parked
// and the record fails. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace tw {

class TGetRec;
class TDClass;
struct TQueueManagerHooks;

class TAskPassword {
public:
    // The prompt: Answer receives "user:password", or stays empty when the user declines.
    using AskEvent =
        std::function<void(TGetRec& Rec, std::string& Answer, const std::string& Realm)>;

    TAskPassword() = default;
    // Frees every parked record.
    ~TAskPassword();
    TAskPassword(const TAskPassword&) = delete;
    TAskPassword& operator=(const TAskPassword&) = delete;

    // Parks the record when a prompt is installed (true); false otherwise.
    bool Enqueue(TGetRec* Rec);
    // Asks about the first parked record (nothing while a question runs).
    void AskNext();
    // Frees the parked records of Project (null: all); each is counted as aborted. Answers how
    // many were freed.
    std::int32_t DropProject(TDClass* Project);

    std::size_t WaitingCount() const { return Waiting.size(); }
    bool IsAsking() const { return Asking; }

    AskEvent OnAsk;

private:
    std::deque<TGetRec*> Waiting;
    bool Asking = false;
};

// The process's credentials queue (made on first use, on the main thread).
TAskPassword& AskPassword();
// Frees it (engine shut-down): every parked record is freed.
void FreeAskPassword();

// Lets the queue manager drop the parked records of a stopped project (or of all).
void AddCredentialsQueueHooks(TQueueManagerHooks& Hooks);

}  // namespace tw
