// What the maintenance tools (backup and restore, content search, clean-up, statistics, old
// files, map selection, data mining, printing) share: the hand-over of a worker's events to the
// main thread, and the drop-down histories of their windows.
//
// A worker never calls into a window. It posts each event, an object that owns its data, to a
// message target on the main thread (platform/message.h); the target's handler takes the event
// over. A target that is gone when an event arrives (the window was closed) drops it and frees
// it. Events of one worker arrive in the order they were posted. Where a worker must wait for
// the main thread (the receiver changes the project tree for it), it sends instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/message.h"

namespace tw {

class TMapStrings;

// The message that carries a tool's event; the event object travels in LParam.
inline constexpr MsgId WM_TOOL_EVENT = WM_USER + 1;

// Posts Event to Target; false (the event freed) when the target is gone.
template <class Event>
bool PostToolEvent(WindowHandle Target, Event E) {
    auto* P = new Event(std::move(E));
    return PostMessage(Target, WM_TOOL_EVENT, 0, reinterpret_cast<LParam>(P),
                       [](MsgId, WParam, LParam L) { delete reinterpret_cast<Event*>(L); });
}

// Hands Event to Target's handler and waits until it has run (the event stays the caller's);
// false when the target is gone. Never from the main thread to a target of the main thread
// while the main thread waits for the sender (see the deadlock rule of platform/message.h).
template <class Event>
bool SendToolEvent(WindowHandle Target, Event& E) {
    if (!IsMessageTarget(Target)) return false;
    SendMessage(Target, WM_TOOL_EVENT, 1, reinterpret_cast<LParam>(&E));
    return true;
}

// The receiving end of one tool's events: a message target on the calling (main) thread that
// hands every event to Handler. Destroying the receiver drops the events still on their way.
template <class Event>
class TToolReceiver {
public:
    explicit TToolReceiver(std::function<void(Event&)> Handler)
        : handler_(std::make_shared<std::function<void(Event&)>>(std::move(Handler))),
          target_([h = handler_](MsgId Msg, WParam Sent, LParam L) -> LResult {
              if (Msg != WM_TOOL_EVENT || L == 0) return 0;
              if (Sent) {
                  (*h)(*reinterpret_cast<Event*>(L));
              } else {
                  std::unique_ptr<Event> Owned(reinterpret_cast<Event*>(L));
                  (*h)(*Owned);
              }
              return 1;
          }) {}

    WindowHandle Handle() const { return target_.handle(); }

private:
    std::shared_ptr<std::function<void(Event&)>> handler_;
    MessageTarget target_;
};

// Reads a project's URL map without changing it: the ".mpx" file, or, when only the older text
// form ("<IID>.map" beside it) exists, that text's lines. A missing map reads as empty and is
// not made by looking at it. Lines are "path", optionally followed by TAB and the rest.
class TUrlMapReader {
public:
    TUrlMapReader();
    ~TUrlMapReader();
    TUrlMapReader(const TUrlMapReader&) = delete;
    TUrlMapReader& operator=(const TUrlMapReader&) = delete;

    // False when a map exists and cannot be opened or read.
    bool Open(const std::string& MpxFile);
    bool Exists() const { return exists_; }
    std::int32_t Count();
    // The Index-th line; false when there is none.
    bool Get(std::int32_t Index, std::string& Line);
    // True when the file map met pages that do not hold together (what was read is incomplete).
    bool Damaged() const;

private:
    std::unique_ptr<TMapStrings> map_;
    std::vector<std::string> legacy_;
    bool exists_ = false;
};

// Reads every line of a URL map in order, handing each to Line (which answers false to stop);
// false when the map exists and could not be opened or read to its end.
bool ForEachMapLine(const std::string& MpxFile,
                    const std::function<bool(const std::string& Line)>& Line);

// The folder of an internal path: the text before its last "" (empty when it has none).
std::string ParentOfPath(std::string_view Path);

// The part of a map line before its first TAB, and the rest after that TAB (empty without one).
std::string_view MapLinePath(std::string_view Line);
std::string_view MapLineRest(std::string_view Line);
// The second field of a map line (its content type): the rest up to its next TAB.
std::string_view MapLineType(std::string_view Line);

// A drop-down history, most recent first: Text (when not empty) goes to the top, every later
// entry equal to an earlier one without regard to ASCII case goes, and the list is cut to Limit.
void PushHistory(std::vector<std::string>& History, std::string_view Text, std::size_t Limit);

// Removes every "&" of a menu or button caption, then every "...".
std::string StripMenuAccelerator(std::string_view Caption);

}  // namespace tw
