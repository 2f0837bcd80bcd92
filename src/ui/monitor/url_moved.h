// What the window does when the server reports that a project's starting URL moved (the
// engine calls the project's OnStartMoved on the main thread, from inside its redirect work):
// by the "ConfirmURLMoved" setting it does nothing, asks whether to restart with the new URL,
// or restarts without asking. Taking the new URL rewrites the project's URL text (the new URL,
// the old option lines, an "OriginalURL=" line with the old one), selects the project and,
// unless it restarts without asking, opens its properties; "Yes" starts it again.
//
// The question is never asked from inside the engine's callback: the notice is posted to this
// object and handled by itself; a second notice for a project whose question is still waiting
// is dropped. Main thread only; no widgets (the window supplies the dialogs as hooks).
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace tw {

class TDClass;

// The URL text of a project whose starting URL moved to NewUrl: NewUrl, the old text from its
// first line break on, then CR LF "OriginalURL=" and the old first line, trimmed.
std::string MovedStartUrlText(std::string_view OldText, std::string_view NewUrl);

// The question: "Project: <caption>", the notice, the new URL and what Yes, No and Cancel do.
std::string UrlMovedQuestion(std::string_view Caption, std::string_view NewUrl);

// "ConfirmURLMoved": what happens when a starting URL moved.
enum class TUrlMovedMode { Ignore = 0, Ask = 1, Restart = 2 };
enum class TUrlMovedAnswer { Yes, No, Cancel };

class TUrlMovedPrompt : public QObject {
    Q_OBJECT
public:
    // The window's means; each may be left empty (then: mode Ask, answer Cancel, no password
    // asked, nothing shown, selected, opened or started).
    struct THooks {
        std::function<int()> Mode;                                          // "ConfirmURLMoved"
        std::function<TUrlMovedAnswer(const std::string& Question)> Ask;   // Yes/No/Cancel
        std::function<void()> ShowWindow;
        std::function<bool(TDClass&)> PasswordAccepted;  // a protected project's password
        std::function<void(TDClass&)> Select;
        std::function<bool()> DialogOpen;                // a modal dialog is already open
        std::function<void(TDClass&)> OpenProperties;
        std::function<void(TDClass&)> Start;             // posts the project's start
        std::function<bool()> Closing;
    };
    explicit TUrlMovedPrompt(THooks Hooks, QObject* Parent = nullptr);
    ~TUrlMovedPrompt() override;

    // Installs the handler on a project (replacing an earlier one of this object; a handler
    // set before by someone else is called first).
    void Install(TDClass& Project);
    // A notice: the project's starting URL moved to NewUrl; Automatic for a starting record of
    // a run prepared without the user (a schedule, the sequencer). Handled after the current
    // event.
    void Notice(TDClass& Project, const std::string& NewUrl, bool Automatic);
    // The posted half: asks, rewrites, starts. The project is looked up again by its id.
    void Handle(std::int32_t IID, const std::string& NewUrl, bool Automatic);

private:
    THooks hooks_;
    std::shared_ptr<TUrlMovedPrompt*> self_;
    std::set<std::int32_t> waiting_;  // projects whose notice is posted and not yet handled
};

}  // namespace tw
