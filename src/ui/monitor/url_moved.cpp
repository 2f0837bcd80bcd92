/*
 * Install wraps a project's OnStartMoved so that the engine's call reaches Notice, which filters
 * by mode and posts Handle; Handle then asks, rewrites the URL and restarts. Only the project's
 * IID travels between the two, and waiting_ holds it until Handle begins. Hooks may run an event
 * loop in which the project disappears, so Handle looks the pointer up again after the question,
 * the password check and the properties.
 */
#include "ui/monitor/url_moved.h"

#include <QMetaObject>

#include "engine/get_rec.h"
#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/shell/ui_strings.h"

namespace tw {

namespace {

// The handler this object installs, told apart from others' by its type, so that installing
// twice never chains it to itself.
struct TStartMovedHandler {
    std::function<void(TDClass&, TGetRec&)> Before;
    // Shared with the prompt, whose destructor nulls the pointer inside; a handler left on a
    // project that outlives the prompt then only calls Before.
    std::shared_ptr<TUrlMovedPrompt*> Self;
    void operator()(TDClass& Project, TGetRec& Rec) const {
        if (Before) Before(Project, Rec);
        if (TUrlMovedPrompt* Prompt = *Self) Prompt->Notice(Project, Rec.URL, Rec.Automatic);
    }
};

}  // namespace

std::string MovedStartUrlText(std::string_view OldText, std::string_view NewUrl) {
    const std::size_t Break = OldText.find_first_of("\r\n");
    const std::string_view FirstLine = TrimBlanks(OldText.substr(0, OldText.find_first_of("\r\n")));
    std::string Text(TrimBlanks(NewUrl));
    if (Break != std::string_view::npos) Text += OldText.substr(Break);
    Text += "\r\nOriginalURL=";
    Text += FirstLine;
    return Text;
}

std::string UrlMovedQuestion(std::string_view Caption, std::string_view NewUrl) {
    std::string Q = UIString(94);
    Q += ": ";
    Q += Caption;
    Q += "\r\n\r\n" + UIString(95) + "\r\n\r\n";
    Q += NewUrl;
    Q += "\r\n\r\n" + UIString(96);
    return Q;
}

TUrlMovedPrompt::TUrlMovedPrompt(THooks Hooks, QObject* Parent)
    : QObject(Parent), hooks_(std::move(Hooks)), self_(std::make_shared<TUrlMovedPrompt*>(this)) {}

TUrlMovedPrompt::~TUrlMovedPrompt() { *self_ = nullptr; }

void TUrlMovedPrompt::Install(TDClass& Project) {
    // target() gives null unless the stored handler has exactly this type; one that belongs to
    // another prompt has a different self_ and is chained as Before.
    if (const auto* Ours = Project.OnStartMoved.target<TStartMovedHandler>()) {
        if (Ours->Self == self_) return;
    }
    Project.OnStartMoved = TStartMovedHandler{std::move(Project.OnStartMoved), self_};
}

void TUrlMovedPrompt::Notice(TDClass& Project, const std::string& NewUrl, bool Automatic) {
    if (hooks_.Closing && hooks_.Closing()) return;
    const int Mode = hooks_.Mode ? hooks_.Mode() : int(TUrlMovedMode::Ask);
    if (Mode == int(TUrlMovedMode::Ignore) || (Mode == int(TUrlMovedMode::Ask) && Automatic)) return;
    // The insert fails while a notice for this IID is pending, so the first URL reported is the
    // one handled.
    if (!waiting_.insert(Project.IID).second) return;
    const std::int32_t IID = Project.IID;
    // NewUrl is captured by value because the caller's string belongs to the engine's record and
    // need not last until the event loop gets here.
    QMetaObject::invokeMethod(
        this, [this, IID, NewUrl, Automatic] { Handle(IID, NewUrl, Automatic); }, Qt::QueuedConnection);
}

void TUrlMovedPrompt::Handle(std::int32_t IID, const std::string& NewUrl, bool Automatic) {
    waiting_.erase(IID);
    if (hooks_.Closing && hooks_.Closing()) return;
    TDClass* P = FindProjectById(IID);
    if (!P || NewUrl.empty()) return;
    // The mode is read again, since the setting may have changed while the call was queued.
    const int Mode = hooks_.Mode ? hooks_.Mode() : int(TUrlMovedMode::Ask);
    if (Mode == int(TUrlMovedMode::Ignore) || (Mode == int(TUrlMovedMode::Ask) && Automatic)) return;
    TUrlMovedAnswer Answer = TUrlMovedAnswer::Yes;
    // Restart skips the question and keeps the preset Yes.
    if (Mode != int(TUrlMovedMode::Restart)) {
        if (hooks_.ShowWindow) hooks_.ShowWindow();
        Answer = hooks_.Ask ? hooks_.Ask(UrlMovedQuestion(P->Caption, NewUrl)) : TUrlMovedAnswer::Cancel;
        // The question ran its own event loop: the project may be gone.
        P = FindProjectById(IID);
        if (!P) return;
    }
    if (Answer == TUrlMovedAnswer::Cancel) return;
    // Without a PasswordAccepted hook a protected project is left unchanged.
    if (!P->Protection.empty() && (!hooks_.PasswordAccepted || !hooks_.PasswordAccepted(*P))) return;
    P = FindProjectById(IID);
    if (!P) return;
    P->SetUrl(MovedStartUrlText(P->URL, NewUrl));
    if (hooks_.Select) hooks_.Select(*P);
    if (Mode != int(TUrlMovedMode::Restart) && hooks_.OpenProperties && !(hooks_.DialogOpen && hooks_.DialogOpen())) {
        hooks_.OpenProperties(*P);
        P = FindProjectById(IID);
        if (!P) return;
    }
    // No has also taken the new URL by now; it differs from Yes only in not starting the project.
    if (Answer == TUrlMovedAnswer::Yes) {
        P->RestartedAfterMove = true;
        if (hooks_.Start) hooks_.Start(*P);
    }
}

}  // namespace tw
