#include "ui/main/version_check.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "foundation/message_box.h"
#include "foundation/version.h"
#include "setup/check_update.h"
#include "ui/shell/ui_strings.h"

namespace tw {
namespace {

bool IsHttps(const std::string& Url) {
    if (Url.size() < 8) return false;
    std::string Head = Url.substr(0, 8);
    for (char& C : Head) C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
    return Head == "https://";
}

std::string Trimmed(std::string S) {
    while (!S.empty() && (S.back() == '\r' || S.back() == '\n' || S.back() == ' ')) S.pop_back();
    return S;
}

}  // namespace

TVersionOutcome VersionCheckOutcome(bool Interactive, bool Failed, const std::string& Version, const std::string& Url) {
    TVersionOutcome O;
    if (!Version.empty() && IsHttps(Url)) {
        O.Kind = TVersionOutcome::TKind::Newer;
        O.Text = Trimmed(UIString(132)) + "\r\n\r\n" + Version + "\r\n\r\n" + Trimmed(UIString(133));
        O.OpenUrl = Url;
        return O;
    }
    if (!Interactive) return O;
    if (!Version.empty()) {
        // A newer build whose address is not https:// is never opened, and the user is not
        // told that this one is the most recent.
        O.Kind = TVersionOutcome::TKind::Failed;
        O.Text = "A new version is available (" + Version +
                 "), but the version service gave no secure (https) address to download it from.";
        return O;
    }
    if (Failed) {
        O.Kind = TVersionOutcome::TKind::Failed;
        O.Text = "The check for a new version failed: the version service could not be reached or gave no valid answer.";
        return O;
    }
    O.Kind = TVersionOutcome::TKind::UpToDate;
    O.Text = Trimmed(UIString(134)) + " Tarnwell.";
    return O;
}

TVersionCheck::TVersionCheck(QObject* Parent) : QObject(Parent) {
    // The tw:: is needed, as the member of the same name hides the free function here.
    AskYesNo = [](const QString& Q) { return tw::AskYesNo(Q.toStdString(), UIString(uisInformation)) == IDYES; };
    Inform = [](const QString& M) { ShowInfoBox(M.toStdString(), UIString(uisInformation)); };
    Open = [](const std::string& Url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(Url))); };
}

TVersionCheck::~TVersionCheck() = default;

bool TVersionCheck::Running() const { return check_ && check_->Running(); }

void TVersionCheck::Start(bool Interactive, const std::string& Host) {
    // A second call is dropped whole; the running check keeps the Interactive value it was started
    // with.
    if (Running()) return;
    check_ = std::make_unique<TCheckUpdate>();
    check_->CurrentBuild = kProgramBuild;
    check_->Host = Host;
    if (Status) Status(QString::fromStdString(Trimmed(UIString(120))));
    // Shared with the callback so the test after Check() sees a report made inside it; without it,
    // such a check could reach Done twice.
    auto Reported = std::make_shared<bool>(false);
    check_->OnResult = [this, Interactive, Reported](TCheckUpdate* C, const std::string& Version,
                                                     const std::string& Url) {
        *Reported = true;
        const bool Failed = C->Failed();
        // The check may report from inside Check(): finish once it returned.
        QTimer::singleShot(0, this, [this, Interactive, Failed, Version, Url] { Done(Interactive, Failed, Version, Url); });
    };
    // Nothing started and nothing reported: no version service is set.
    if (!check_->Check() && !*Reported)
        QTimer::singleShot(0, this, [this, Interactive] { Done(Interactive, true, {}, {}); });
}

void TVersionCheck::Done(bool Interactive, bool Failed, const std::string& Version, const std::string& Url) {
    // Destroys the checker before a dialog opens, so Running() is already false while the user
    // reads. Inside OnResult this would delete the object still making the call.
    check_.reset();
    const TVersionOutcome O = VersionCheckOutcome(Interactive, Failed, Version, Url);
    switch (O.Kind) {
        case TVersionOutcome::TKind::Newer:
            if (AskYesNo(QString::fromStdString(O.Text)) && Open) Open(O.OpenUrl);
            break;
        case TVersionOutcome::TKind::UpToDate:
        case TVersionOutcome::TKind::Failed:
            if (Inform) Inform(QString::fromStdString(O.Text));
            break;
        case TVersionOutcome::TKind::Silent:
            break;
    }
}

}  // namespace tw
