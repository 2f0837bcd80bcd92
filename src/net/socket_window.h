// Socket windows: the hidden message target of one Internet client, which receives the
// client's socket notifications, its timers and the answers of its workers.
#pragma once

#include "platform/message.h"

namespace tw {

// Creates a message target on the calling thread (normally the main thread) bound to
// `receiver`; every message that reaches it is handed to the receiver, whose answer is the
// message result. Returns the target's handle (never kNoWindow).
WindowHandle AllocateSocketWindow(MessageHandler receiver);

// Destroys the target and releases its binding: its timers stop and messages still queued
// for it are dropped. Unknown handles are ignored.
void DeallocateSocketWindow(WindowHandle window);

}  // namespace tw
