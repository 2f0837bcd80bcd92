#include "net/socket_window.h"

namespace tw {

WindowHandle AllocateSocketWindow(MessageHandler receiver) {
    return AllocateMessageTarget(std::move(receiver));
}

void DeallocateSocketWindow(WindowHandle window) { DeallocateMessageTarget(window); }

}  // namespace tw
