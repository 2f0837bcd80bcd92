// Message targets: the program's hidden windows. A target lives on the thread that created it
// (a thread that runs a Qt event loop, normally the main thread) and hands every message to
// one handler there. Any thread may post to a target or send to it; timers of a target fire
// on its thread as WM_TIMER messages.
//
// Targets are named by handles, never by pointers: a handle is checked when a message is
// delivered, so a message for a target that has gone is dropped, never handed to freed
// memory. Handles are not reused within a process.
//
// Sends between threads: SendMessage from another thread blocks the sender until the target's
// thread has handled the message. While it waits, the sender handles the messages sent to its
// own targets (as its event loop would), so two threads that own targets may send to each
// other's targets, even from inside a handler, without a deadlock; such a handler runs nested
// inside the sender's SendMessage call. Posted messages, timers and other events wait until
// the sender's loop runs again.
//
// Deadlock warning: Thread::WaitFor and WaitForThreads on the main thread run
// Synchronize/Queue calls while they wait, but they do not deliver messages: a worker that
// must reach the main thread while the main thread waits for it uses PostMessage (or
// Thread::Queue) instead of SendMessage.
#pragma once

#include <cstdint>
#include <functional>

class QObject;
class QEvent;

namespace tw {

// Message number, first and second parameter, result: the sizes of a pointer.
using MsgId = std::uint32_t;
using WParam = std::intptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// A target's handle; 0 is no target.
using WindowHandle = std::uintptr_t;
constexpr WindowHandle kNoWindow = 0;

// Standard message numbers the program uses (values kept from the design).
constexpr MsgId WM_NULL = 0x0000;
constexpr MsgId WM_DESTROY = 0x0002;
constexpr MsgId WM_CLOSE = 0x0010;
constexpr MsgId WM_QUERYENDSESSION = 0x0011;
constexpr MsgId WM_ENDSESSION = 0x0016;
constexpr MsgId WM_COPYDATA = 0x004A;
constexpr MsgId WM_TIMER = 0x0113;
constexpr MsgId WM_USER = 0x0400;
constexpr MsgId WM_APP = 0x8000;

// The handler of a target: (message, wParam, lParam) -> result. It runs on the target's
// thread. It may destroy its own target, post, send and set timers.
using MessageHandler = std::function<LResult(MsgId, WParam, LParam)>;

// Called for a posted message that is not delivered (its target was gone when it was posted
// or went before delivery), on whichever thread notices; used to free a payload that the
// message owns.
using DropHandler = std::function<void(MsgId, WParam, LParam)>;

// Creates a target on the calling thread bound to handler; returns its handle (never 0).
// The calling thread must have a Qt event dispatcher (the main thread of the application, or a
// QThread) and run or pump its loop for messages and timers to arrive; a plain std::thread
// has none.
WindowHandle AllocateMessageTarget(MessageHandler handler);

// Destroys a target: its timers stop, messages still queued for it are dropped (their drop
// handlers run), a send pending from another thread returns 0 at once. Call it on the
// target's thread; from another thread the target is unbound at once and its timers are
// stopped on its own thread later. Destroying an unknown handle does nothing. A handler
// that is running keeps running to its end.
void DeallocateMessageTarget(WindowHandle target);

// True while the target exists.
bool IsMessageTarget(WindowHandle target);

// True when the calling thread is the target's thread (false for an unknown handle).
bool IsTargetThread(WindowHandle target);

// Queues a message for the target; returns false (and drops it, running onDrop) when the
// target does not exist. Messages posted by one thread to one target arrive in the order
// they were posted. Safe from any thread.
bool PostMessage(WindowHandle target, MsgId msg, WParam wParam, LParam lParam,
                 DropHandler onDrop = {});

// As PostMessage, with a test run on the target's thread just before delivery: when it
// answers false the message is dropped (onDrop is not run). Used for notifications that may
// have gone stale while queued (a socket closed meanwhile).
bool PostMessageIf(WindowHandle target, MsgId msg, WParam wParam, LParam lParam,
                   std::function<bool()> stillValid);

// Runs the target's handler and returns its result. On the target's thread the handler runs
// at once; from another thread the caller blocks until the target's thread has handled the
// message, handling meanwhile the sends made to the caller's own targets. Returns 0 when the
// target does not exist or is destroyed before it handles the message. See "Sends between
// threads" above.
LResult SendMessage(WindowHandle target, MsgId msg, WParam wParam, LParam lParam);

// Starts (or restarts, when the number is already running) the target's timer `id`: every
// `intervalMs` milliseconds the handler receives WM_TIMER with wParam = id and lParam = 0.
// Intervals below 10 ms count as 10 ms. Returns false when the target does not exist. From
// another thread the change is made on the target's thread shortly after.
bool SetTimer(WindowHandle target, std::uintptr_t id, unsigned intervalMs);

// Stops the target's timer `id`. On the target's thread: false when it was not running (or
// the target does not exist), and no WM_TIMER of it arrives afterwards. From another thread:
// false only when the target does not exist; the timer stops on the target's thread shortly
// after.
bool KillTimer(WindowHandle target, std::uintptr_t id);

// For the platform layer: posts a Qt event to an object of another thread so that thread
// checkers see the hand-over; the receiver calls AcquireHandedOver(event) first thing in its
// event handler and in the event's destructor.
void PostEventHandedOver(QObject* receiver, QEvent* event);
void AcquireHandedOver(QEvent* event);

// Runs call later on the thread of receiver (queued), posted from any thread; false when it
// could not be posted. The call is made and posted under one lock, which the receiving side
// takes before it runs the call: what the call captures is handed over visibly to thread
// checkers, and the posting thread never holds the last share of the call, so the captures
// are destroyed on the receiving thread. A receiver that may be destroyed while calls are on
// their way guards its end with a lock of its own that the poster also holds while it posts.
bool PostCall(QObject* receiver, std::function<void()> call);

// Owning wrapper: creates a target on the calling thread and destroys it with the object.
class MessageTarget {
public:
    explicit MessageTarget(MessageHandler handler)
        : handle_(AllocateMessageTarget(std::move(handler))) {}
    ~MessageTarget() { DeallocateMessageTarget(handle_); }
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;

    WindowHandle handle() const { return handle_; }
    bool Post(MsgId msg, WParam w = 0, LParam l = 0) const {
        return PostMessage(handle_, msg, w, l);
    }
    LResult Send(MsgId msg, WParam w = 0, LParam l = 0) const {
        return SendMessage(handle_, msg, w, l);
    }
    bool SetTimer(std::uintptr_t id, unsigned intervalMs) const {
        return tw::SetTimer(handle_, id, intervalMs);
    }
    bool KillTimer(std::uintptr_t id) const { return tw::KillTimer(handle_, id); }

private:
    WindowHandle handle_;
};

}  // namespace tw
