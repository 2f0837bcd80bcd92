// The new-version check of the Help menu: one check at a time through the updater's
// TCheckUpdate, its answer turned into a question, a message or nothing. Only an https://
// download address is ever offered to the desktop's browser, and a manual check that could not
// be made says so instead of calling the program up to date.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>

namespace tw {

class TCheckUpdate;

struct TVersionOutcome {
    enum class TKind { Newer, UpToDate, Failed, Silent };
    TKind Kind = TKind::Silent;
    std::string Text;     // the question or message
    std::string OpenUrl;  // for Newer: the https:// address Yes opens; empty otherwise
};
// What a check's answer means for the user; Interactive for the Help menu's command.
TVersionOutcome VersionCheckOutcome(bool Interactive, bool Failed, const std::string& Version,
                                    const std::string& Url);

class TVersionCheck : public QObject {
    Q_OBJECT
public:
    explicit TVersionCheck(QObject* Parent = nullptr);
    ~TVersionCheck() override;
    // Starts a check unless one runs; Host empty: the configured version host.
    void Start(bool Interactive, const std::string& Host = {});
    bool Running() const;

    // What the user sees (the tests replace them).
    std::function<bool(const QString& Question)> AskYesNo;
    std::function<void(const QString& Message)> Inform;
    std::function<void(const std::string& Url)> Open;
    std::function<void(const QString& Status)> Status;

private:
    void Done(bool Interactive, bool Failed, const std::string& Version, const std::string& Url);
    std::unique_ptr<TCheckUpdate> check_;
};

}  // namespace tw
