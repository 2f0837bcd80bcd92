// TdlgShare ("Publish your Project !"): sends the settings of a project to the template
// publishing service, with the user's comment and nickname, for other users to start from.
//
// What leaves the computer is chosen by allow-lists: the project's object text keeps only the
// settings keys of kShareKeys (no local folders, statistics, history, passwords or protection),
// and of its URL text only the first address without user name and password and the option
// lines of kShareOptionLines (no cookies, POST bodies, headers, e-mail, proxies, programs or
// files). Every value of the form body is percent-encoded. The request goes only to an https://
// host (the setting "ShareHost"), with the certificate and the host name checked, through the
// program's own HTTP client: the transfer runs on the client's worker, the window is told on
// the main thread when it ends.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tw {

class TDClass;
class THTTPClient;

// The registry value naming the publishing host ("https://name[:port]").
inline constexpr std::string_view kShareHostValue = "ShareHost";
// The service's path on that host.
inline constexpr std::string_view kSharePath = "/brv/brvzq_templates_add.asp";

// Text without control characters, "&", "<" and ">", trimmed (nickname and title).
std::string CleanShareText(std::string_view Text);
// The project as it is published: its object text with only the allowed keys and URL lines.
std::string SharedProjectText(TDClass& Project);
// "2" when the project uses features beyond the plain ones (several addresses, URL macros,
// streaming protocols, file copies, content filters, history, substitutions, image sizes),
// else "1".
std::string ShareFeatureClass(TDClass& Project);
// The form body: author, guid, title, url, description, product, keywords, project.
std::string ShareRequestBody(TDClass& Project, std::string_view Nickname, std::string_view Guid,
                             std::string_view Comment);

// One request to the service. Done(true) for a 200 answer, Done(false) for anything else (no
// host, not https, a refused certificate, another status, no answer).
class TTemplatePublisher {
public:
    TTemplatePublisher();
    ~TTemplatePublisher();
    std::string Host;  // empty: the setting
    int TimeOutMs = 0;
    std::function<void(bool Ok)> Done;
    std::function<void(const std::string& Text)> Progress;
    // Starts the request; false (and Done not called) when it could not start.
    bool Send(const std::string& Body);
    bool Running() const { return client_ != nullptr; }

private:
    std::unique_ptr<THTTPClient> client_;
};

inline constexpr const char* kShareThanks = "Your Project will be reviewed and published within few days.";
inline constexpr const char* kShareFailed = "Sorry, the Project submit failed. Please try again later.";

class TdlgShare : public QDialog {
    Q_OBJECT
public:
    // Nickname: the saved one (editable only while empty). Project: the selected project.
    TdlgShare(TDClass* Project, const std::string& Nickname, QWidget* Parent = nullptr);
    QLineEdit& NicknameEdit() const { return *nick_; }
    QPlainTextEdit& CommentEdit() const { return *comment_; }
    QPushButton& ShareButton() const { return *share_; }

private:
    QLineEdit* nick_ = nullptr;
    QPlainTextEdit* comment_ = nullptr;
    QPushButton* share_ = nullptr;
};

// The main window's Publish command over a project: the dialog, then (on OK with a nickname)
// the request; Nickname is updated and saved by the caller; Tell shows the outcome. Answers the
// running publisher (the caller keeps it until Done), or null when nothing was sent.
std::unique_ptr<TTemplatePublisher> PublishProject(QWidget* Parent, TDClass& Project, std::string& Nickname,
                                                   const std::string& Guid,
                                                   std::function<void(bool Ok)> Done);

}  // namespace tw
