// The clipboard as the engine sees it: plain text in and out. The user interface registers the
// desktop's clipboard at start-up; tests and programs without a desktop use TMemoryClipboard.
#pragma once

#include <mutex>
#include <string>

namespace tw {

class TClipboard {
public:
    virtual ~TClipboard() = default;
    // The clipboard's plain text (UTF-8 bytes); false when it holds no text or can't be read.
    virtual bool GetText(std::string& Text) = 0;
    // Puts Text on the clipboard as plain text; false when that failed.
    virtual bool SetText(const std::string& Text) = 0;
};

// A clipboard inside the process.
class TMemoryClipboard : public TClipboard {
public:
    bool GetText(std::string& Text) override;
    bool SetText(const std::string& Text) override;
    // Makes the next reads fail (as a clipboard that another program holds open), or not.
    void SetFailing(bool Failing);
    // Empties it: GetText then answers false.
    void Clear();

private:
    std::mutex Mutex_;
    std::string Text_;
    bool HasText_ = false;
    bool Failing_ = false;
};

// The process-wide clipboard; null until one is registered. The caller keeps ownership and
// unregisters (null) before it goes away.
void SetClipboard(TClipboard* Clipboard);
TClipboard* GetClipboard();

}  // namespace tw
