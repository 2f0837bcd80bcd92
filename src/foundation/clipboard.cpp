/*
 * Keeps the registered clipboard as a bare atomic pointer that is never freed here, and a memory
 * clipboard whose mutex keeps its text and flags consistent between threads.
 */
#include "foundation/clipboard.h"

#include <atomic>

namespace tw {

namespace {
std::atomic<TClipboard*> gClipboard{nullptr};
}

bool TMemoryClipboard::GetText(std::string& Text) {
    std::lock_guard<std::mutex> lock(Mutex_);
    if (Failing_ || !HasText_) return false;
    Text = Text_;
    return true;
}

bool TMemoryClipboard::SetText(const std::string& Text) {
    std::lock_guard<std::mutex> lock(Mutex_);
    Text_ = Text;
    // An empty Text still counts as text; Clear alone sets HasText_ back to false.
    HasText_ = true;
    return true;
}

void TMemoryClipboard::SetFailing(bool Failing) {
    std::lock_guard<std::mutex> lock(Mutex_);
    Failing_ = Failing;
}

void TMemoryClipboard::Clear() {
    std::lock_guard<std::mutex> lock(Mutex_);
    Text_.clear();
    HasText_ = false;
}

void SetClipboard(TClipboard* Clipboard) { gClipboard.store(Clipboard); }
TClipboard* GetClipboard() { return gClipboard.load(); }

}  // namespace tw
