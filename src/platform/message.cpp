#include "platform/message.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/checked_build.h"
#include "platform/event_loop_errors.h"

// Qt hands posted events between threads under its own locks, which ThreadSanitizer cannot
// see. The sender releases an event before posting it and the receiving thread acquires it
// before touching it, so the hand-over is visible to the tool. What Qt does to its own queue
// under those locks is named function by function in scripts/tsan-suppressions.txt.
#ifdef TW_CHECKS_THREADS
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define TW_HANDOVER_RELEASE(p) __tsan_release(p)
#define TW_HANDOVER_ACQUIRE(p) __tsan_acquire(p)
#else
#define TW_HANDOVER_RELEASE(p) ((void)(p))
#define TW_HANDOVER_ACQUIRE(p) ((void)(p))
#endif

namespace tw {

#ifdef TW_CHECKS_THREADS
namespace {
// Qt appends to the receiving thread's event list under a lock the tool cannot see, with the
// list's storage moved by memmove, which it does see: under the tool, posts also take this
// lock, so that two threads posting at once are ordered for it too.
std::mutex& PostEventOrder() {
    static std::mutex M;
    return M;
}
}  // namespace
#endif

// Posts an event to a receiver of another thread, visibly to ThreadSanitizer.
void PostEventHandedOver(QObject* receiver, QEvent* event) {
    TW_HANDOVER_RELEASE(event);
#ifdef TW_CHECKS_THREADS
    std::lock_guard<std::mutex> ordered(PostEventOrder());
#endif
    QCoreApplication::postEvent(receiver, event);
}

// The receiving side of PostEventHandedOver; call first thing when the event arrives.
void AcquireHandedOver(QEvent* event) { TW_HANDOVER_ACQUIRE(event); }

namespace {
std::mutex& PostedCallHandOver() {
    static std::mutex M;
    return M;
}
}  // namespace

bool PostCall(QObject* receiver, std::function<void()> call) {
    std::lock_guard<std::mutex> posting(PostedCallHandOver());
    return QMetaObject::invokeMethod(receiver, [call = std::move(call)] {
        { std::lock_guard<std::mutex> seen(PostedCallHandOver()); }
        call();
    }, Qt::QueuedConnection);
}

namespace {

// The sends waiting for a thread's targets, and the wake-up of the thread while it waits for
// the answer of a send of its own. Every thread that sends or owns targets has one.
struct SendState;
struct Inbox {
    std::mutex mutex;
    std::condition_variable cond;
    // Sends to this thread's targets. Weak: a send is owned by its sender, its queued event
    // and its target, never by an inbox, so inboxes of two threads never keep each other.
    std::deque<std::weak_ptr<SendState>> sends;
};

std::shared_ptr<Inbox>& ThisThreadInbox() {
    thread_local std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    return inbox;
}

// A send waiting for its answer. It is handed to the target's thread twice, as a queued event
// and in that thread's inbox; whichever path claims it first delivers it. Completed once, by
// the delivery or by the target's end, waking the sender.
struct SendState {
    explicit SendState(std::shared_ptr<Inbox> w, WindowHandle h, MsgId m, WParam wp, LParam lp)
        : waiter(std::move(w)), handle(h), msg(m), wParam(wp), lParam(lp) {}
    std::shared_ptr<Inbox> waiter;  // the sender's
    WindowHandle handle;
    MsgId msg;
    WParam wParam;
    LParam lParam;
    std::atomic<bool> claimed{false};
    bool done = false;  // guarded by waiter->mutex
    LResult result = 0;
    std::exception_ptr error;

    bool Claim() { return !claimed.exchange(true); }
    void Complete(LResult value, std::exception_ptr e = nullptr) {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        if (done) return;
        done = true;
        result = value;
        error = std::move(e);
        waiter->cond.notify_all();
    }
};

class Dispatcher;

struct TargetState {
    WindowHandle handle = 0;
    MessageHandler handler;
    Dispatcher* dispatcher = nullptr;  // valid while the target is registered
    std::thread::id thread;
    std::shared_ptr<Inbox> inbox;  // its thread's
    std::atomic<bool> alive{true};
    std::mutex sendsMutex;
    std::vector<std::shared_ptr<SendState>> pendingSends;  // sends from other threads
};

// Process-wide table of targets and of the per-thread dispatchers. Never destroyed, so that
// threads still running at exit find it intact.
struct Registry {
    std::shared_mutex mutex;
    std::unordered_map<WindowHandle, std::shared_ptr<TargetState>> targets;
    std::unordered_map<std::thread::id, Dispatcher*> dispatchers;
    std::atomic<WindowHandle> nextHandle{1};
};

Registry& Reg() {
    static Registry* reg = new Registry;
    return *reg;
}

QEvent::Type MessageEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type ControlEventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

std::shared_ptr<TargetState> FindTarget(WindowHandle handle) {
    Registry& reg = Reg();
    std::shared_lock lock(reg.mutex);
    auto it = reg.targets.find(handle);
    return it == reg.targets.end() ? nullptr : it->second;
}

// A posted or sent message. An event that is deleted without having been delivered (its
// target went, or its dispatcher was deleted with it still queued) runs its drop handler or
// completes its send with 0.
class MessageEvent : public QEvent {
public:
    MessageEvent(WindowHandle h, MsgId m, WParam w, LParam l)
        : QEvent(MessageEventType()), handle(h), msg(m), wParam(w), lParam(l) {}
    ~MessageEvent() override {
        AcquireHandedOver(this);
        if (handled) return;
        if (send) {
            if (send->Claim()) send->Complete(0);
        } else if (onDrop) {
            onDrop(msg, wParam, lParam);
        }
    }

    WindowHandle handle;
    MsgId msg;
    WParam wParam;
    LParam lParam;
    DropHandler onDrop;
    std::function<bool()> stillValid;
    std::shared_ptr<SendState> send;
    bool handled = false;
};

// Work for a dispatcher that must happen on its thread: timer changes from other threads and
// the check whether the dispatcher is still needed.
class ControlEvent : public QEvent {
public:
    enum Kind { kSetTimer, kKillTimer, kCheckUnused };
    ControlEvent(Kind k, WindowHandle h, std::uintptr_t i, unsigned ms)
        : QEvent(ControlEventType()), kind(k), handle(h), id(i), intervalMs(ms) {}
    ~ControlEvent() override { AcquireHandedOver(this); }
    Kind kind;
    WindowHandle handle;
    std::uintptr_t id;
    unsigned intervalMs;
};

void DeleteIfUnused(Dispatcher* d);

// One per thread that owns targets: receives the posted messages and the timer events of
// those targets and hands them to the target handlers.
class Dispatcher : public QObject {
public:
    int refs = 0;  // targets of this thread; guarded by the registry lock
    int depth = 0;
    bool pendingDelete = false;

    bool StartTimerFor(WindowHandle handle, std::uintptr_t id, unsigned intervalMs) {
        if (intervalMs < 10) intervalMs = 10;
        StopTimerFor(handle, id);
        int qtId = startTimer(static_cast<int>(std::min<unsigned>(intervalMs, 0x7FFFFFFF)),
                              Qt::PreciseTimer);
        if (qtId == 0) return false;
        byKey_[{handle, id}] = qtId;
        byQtId_[qtId] = {handle, id};
        return true;
    }

    bool StopTimerFor(WindowHandle handle, std::uintptr_t id) {
        auto it = byKey_.find({handle, id});
        if (it == byKey_.end()) return false;
        killTimer(it->second);
        byQtId_.erase(it->second);
        byKey_.erase(it);
        return true;
    }

    void StopAllTimersFor(WindowHandle handle) {
        auto it = byKey_.lower_bound({handle, 0});
        while (it != byKey_.end() && it->first.first == handle) {
            killTimer(it->second);
            byQtId_.erase(it->second);
            it = byKey_.erase(it);
        }
    }

protected:
    bool event(QEvent* e) override {
        AcquireHandedOver(e);
        if (e->type() == MessageEventType()) {
            Deliver(static_cast<MessageEvent*>(e));
            return true;
        }
        if (e->type() == ControlEventType()) {
            auto* c = static_cast<ControlEvent*>(e);
            switch (c->kind) {
                case ControlEvent::kSetTimer:
                    if (auto t = FindTarget(c->handle); t && t->dispatcher == this)
                        StartTimerFor(c->handle, c->id, c->intervalMs);
                    break;
                case ControlEvent::kKillTimer:
                    StopTimerFor(c->handle, c->id);
                    break;
                case ControlEvent::kCheckUnused:
                    if (depth > 0) {
                        pendingDelete = true;
                    } else {
                        DeleteIfUnused(this);  // may delete this: return at once
                    }
                    return true;
            }
            return true;
        }
        return QObject::event(e);
    }

    void timerEvent(QTimerEvent* e) override {
        auto it = byQtId_.find(e->timerId());
        if (it == byQtId_.end()) {
            killTimer(e->timerId());
            return;
        }
        auto [handle, id] = it->second;
        auto target = FindTarget(handle);
        if (!target || target->dispatcher != this) {
            StopTimerFor(handle, id);
            return;
        }
        Enter();
        try {
            target->handler(WM_TIMER, static_cast<WParam>(id), 0);
        } catch (const std::exception& ex) {
            qWarning("message handler threw on WM_TIMER: %s", ex.what());
            ReportEventLoopException(&ex);
        } catch (...) {
            qWarning("message handler threw on WM_TIMER");
            ReportEventLoopException(nullptr);
        }
        Leave();  // may delete this
    }

public:
    void Enter() { ++depth; }
    void Leave() {
        if (--depth == 0 && pendingDelete) {
            pendingDelete = false;
            DeleteIfUnused(this);  // may delete this
        }
    }

private:
    void Deliver(MessageEvent* ev) {
        auto target = FindTarget(ev->handle);
        if (ev->send && !ev->send->Claim()) {
            ev->handled = true;  // delivered already, by its sender's wait on this thread
            return;
        }
        if (!target || target->dispatcher != this || !target->alive.load()) {
            if (ev->send) ev->send->Complete(0);
            return;  // dropped
        }
        if (ev->send) {
            std::lock_guard<std::mutex> lock(target->sendsMutex);
            auto& v = target->pendingSends;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (*it == ev->send) {
                    v.erase(it);
                    break;
                }
            }
        }
        if (ev->stillValid && !ev->stillValid()) {
            ev->handled = true;  // stale: not delivered, nothing to free
            return;
        }
        ev->handled = true;
        Enter();
        try {
            LResult r = target->handler(ev->msg, ev->wParam, ev->lParam);
            if (ev->send) ev->send->Complete(r);
        } catch (...) {
            if (ev->send) {
                ev->send->Complete(0, std::current_exception());
            } else {
                qWarning("message handler threw on message 0x%x", unsigned(ev->msg));
                try {
                    throw;
                } catch (const std::exception& ex) {
                    ReportEventLoopException(&ex);
                } catch (...) {
                    ReportEventLoopException(nullptr);
                }
            }
        }
        Leave();  // may delete this
    }

    std::map<std::pair<WindowHandle, std::uintptr_t>, int> byKey_;
    std::unordered_map<int, std::pair<WindowHandle, std::uintptr_t>> byQtId_;
};

// Deletes a dispatcher that has no targets left; runs on the dispatcher's thread.
void DeleteIfUnused(Dispatcher* d) {
    Registry& reg = Reg();
    {
        std::unique_lock lock(reg.mutex);
        if (d->refs > 0) return;
        auto it = reg.dispatchers.find(std::this_thread::get_id());
        if (it != reg.dispatchers.end() && it->second == d) reg.dispatchers.erase(it);
        // A dispatcher no longer in the table (its thread id was reused) is deleted too.
    }
    delete d;  // queued events are deleted with it: their drop handlers run
}

void CompletePendingSends(TargetState& t) {
    std::vector<std::shared_ptr<SendState>> sends;
    {
        std::lock_guard<std::mutex> lock(t.sendsMutex);
        sends.swap(t.pendingSends);
    }
    for (auto& s : sends)
        if (s->Claim()) s->Complete(0);
}

}  // namespace

WindowHandle AllocateMessageTarget(MessageHandler handler) {
    Registry& reg = Reg();
    auto state = std::make_shared<TargetState>();
    state->handler = std::move(handler);
    state->thread = std::this_thread::get_id();
    state->inbox = ThisThreadInbox();
    state->handle = reg.nextHandle.fetch_add(1);
    std::unique_lock lock(reg.mutex);
    Dispatcher*& d = reg.dispatchers[state->thread];
    if (d && d->thread() != QThread::currentThread()) d = nullptr;  // stale: thread id reused
    if (!d) d = new Dispatcher;
    d->refs++;
    d->pendingDelete = false;
    state->dispatcher = d;
    reg.targets.emplace(state->handle, state);
    return state->handle;
}

void DeallocateMessageTarget(WindowHandle target) {
    Registry& reg = Reg();
    std::shared_ptr<TargetState> state;
    bool unused = false;
    bool ownThread = false;
    {
        std::unique_lock lock(reg.mutex);
        auto it = reg.targets.find(target);
        if (it == reg.targets.end()) return;
        state = it->second;
        reg.targets.erase(it);
        state->alive.store(false);
        Dispatcher* d = state->dispatcher;
        unused = --d->refs == 0;
        ownThread = state->thread == std::this_thread::get_id();
        if (unused && !ownThread) {
            // The dispatcher lives until its own thread deletes it, which needs this lock:
            // posting here cannot reach a deleted object.
            PostEventHandedOver(d, new ControlEvent(ControlEvent::kCheckUnused, 0, 0, 0));
        }
    }
    CompletePendingSends(*state);
    if (ownThread) {
        Dispatcher* d = state->dispatcher;
        d->StopAllTimersFor(target);
        if (unused) {
            if (d->depth > 0) {
                d->pendingDelete = true;
            } else {
                DeleteIfUnused(d);
            }
        }
    }
    // From another thread the timers of the target are stopped when they next fire.
}

bool IsMessageTarget(WindowHandle target) { return FindTarget(target) != nullptr; }

bool IsTargetThread(WindowHandle target) {
    auto t = FindTarget(target);
    return t && t->thread == std::this_thread::get_id();
}

namespace {

bool PostEvent(MessageEvent* ev) {
    Registry& reg = Reg();
    {
        std::shared_lock lock(reg.mutex);
        auto it = reg.targets.find(ev->handle);
        if (it != reg.targets.end()) {
            if (ev->send) {
                std::lock_guard<std::mutex> sl(it->second->sendsMutex);
                it->second->pendingSends.push_back(ev->send);
            }
            if (ev->send) {
                // Also to the thread's inbox, for when that thread is itself waiting in a send.
                Inbox& in = *it->second->inbox;
                std::lock_guard<std::mutex> il(in.mutex);
                while (!in.sends.empty()) {  // delivered through the event queue meanwhile
                    auto front = in.sends.front().lock();
                    if (front && !front->claimed.load()) break;
                    in.sends.pop_front();
                }
                in.sends.push_back(ev->send);
                in.cond.notify_all();
            }
            PostEventHandedOver(it->second->dispatcher, ev);
            return true;
        }
    }
    delete ev;  // drop handler runs outside the lock
    return false;
}

}  // namespace

bool PostMessage(WindowHandle target, MsgId msg, WParam wParam, LParam lParam, DropHandler onDrop) {
    auto* ev = new MessageEvent(target, msg, wParam, lParam);
    ev->onDrop = std::move(onDrop);
    return PostEvent(ev);
}

bool PostMessageIf(WindowHandle target, MsgId msg, WParam wParam, LParam lParam,
                   std::function<bool()> stillValid) {
    auto* ev = new MessageEvent(target, msg, wParam, lParam);
    ev->stillValid = std::move(stillValid);
    return PostEvent(ev);
}

namespace {

// Runs a target's handler on its own thread, holding the dispatcher in case the handler
// destroys its own target.
LResult RunOnOwnThread(TargetState& state, MsgId msg, WParam wParam, LParam lParam) {
    Dispatcher* d = state.dispatcher;
    d->Enter();
    struct Leave {
        Dispatcher* d;
        ~Leave() { d->Leave(); }
    } leave{d};
    return state.handler(msg, wParam, lParam);
}

// Delivers a send taken from this thread's inbox, unless the event queue got it first.
void DeliverFromInbox(const std::shared_ptr<SendState>& send) {
    if (!send->Claim()) return;
    auto target = FindTarget(send->handle);
    if (!target || !target->alive.load() || target->thread != std::this_thread::get_id()) {
        send->Complete(0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(target->sendsMutex);
        auto& v = target->pendingSends;
        v.erase(std::remove(v.begin(), v.end(), send), v.end());
    }
    try {
        send->Complete(RunOnOwnThread(*target, send->msg, send->wParam, send->lParam));
    } catch (...) {
        send->Complete(0, std::current_exception());
    }
}

}  // namespace

LResult SendMessage(WindowHandle target, MsgId msg, WParam wParam, LParam lParam) {
    auto state = FindTarget(target);
    if (!state) return 0;
    if (state->thread == std::this_thread::get_id())
        return RunOnOwnThread(*state, msg, wParam, lParam);
    const std::shared_ptr<Inbox> me = ThisThreadInbox();
    auto send = std::make_shared<SendState>(me, target, msg, wParam, lParam);
    auto* ev = new MessageEvent(target, msg, wParam, lParam);
    ev->send = send;
    if (!PostEvent(ev)) return 0;
    // While it waits, the thread answers the sends made to its own targets, so two threads
    // sending to each other's targets both get their answers.
    std::unique_lock<std::mutex> lock(me->mutex);
    for (;;) {
        if (send->done) break;
        if (!me->sends.empty()) {
            std::shared_ptr<SendState> incoming = me->sends.front().lock();
            me->sends.pop_front();
            if (!incoming) continue;
            lock.unlock();
            DeliverFromInbox(incoming);
            lock.lock();
            continue;
        }
        me->cond.wait(lock);
    }
    lock.unlock();
    if (send->error) std::rethrow_exception(send->error);
    return send->result;
}

bool SetTimer(WindowHandle target, std::uintptr_t id, unsigned intervalMs) {
    Registry& reg = Reg();
    std::shared_lock lock(reg.mutex);
    auto it = reg.targets.find(target);
    if (it == reg.targets.end()) return false;
    TargetState& t = *it->second;
    if (t.thread == std::this_thread::get_id()) {
        Dispatcher* d = t.dispatcher;
        lock.unlock();
        return d->StartTimerFor(target, id, intervalMs);
    }
    PostEventHandedOver(t.dispatcher,
                        new ControlEvent(ControlEvent::kSetTimer, target, id, intervalMs));
    return true;
}

bool KillTimer(WindowHandle target, std::uintptr_t id) {
    Registry& reg = Reg();
    std::shared_lock lock(reg.mutex);
    auto it = reg.targets.find(target);
    if (it == reg.targets.end()) return false;
    TargetState& t = *it->second;
    if (t.thread == std::this_thread::get_id()) {
        Dispatcher* d = t.dispatcher;
        lock.unlock();
        return d->StopTimerFor(target, id);
    }
    PostEventHandedOver(t.dispatcher, new ControlEvent(ControlEvent::kKillTimer, target, id, 0));
    return true;
}

}  // namespace tw
