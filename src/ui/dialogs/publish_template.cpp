/*
 * Turns a project into a form body for the publishing service, asks the user for a comment and
 * nickname, and posts the body. PublishProject drives it: the dialog runs first, then
 * ShareRequestBody builds the text, then TTemplatePublisher sends it and reports through Done.
 * Both the published text and the feature class start from the project's saved object text, split
 * into key=value lines. The publisher owns its HTTP client just while a request runs, so a set
 * client_ is also the mark of being busy.
 */
#include "ui/dialogs/publish_template.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "engine/completion.h"
#include "engine/proxy_lines.h"
#include "foundation/encodings.h"
#include "foundation/program_options.h"
#include "foundation/registry_values.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "net/http_client.h"
#include "store/engine_streams.h"
#include "store/project.h"
#include "store/project_options.h"
#include "ui/dialogs/control_helpers.h"

namespace tw {

namespace {

// The settings keys that may leave the computer: how a site is downloaded, never where to or
// by whom.
constexpr std::string_view kShareKeys[] = {
    "Caption", "URL", "MVer", "Lev", "OtherSrvLev", "OtherSrvDir", "LimBTSize", "LimBNumber", "LimBTime",
    "EnableForms", "FMGroup", "FM3Lev", "CheckSize", "SkipMedia", "LTMethod", "LTNoFollow", "LTExceptions",
    "LTExcMode", "Once", "FTSizes", "DocsSizes", "NotIgnoreLogout", "RSrvsBx", "RSrvsIn", "RSrvsEx", "RPathBx",
    "RPathIn", "RPathEx", "RFileBx", "RFileIn", "RFileEx", "RProtBx", "RProt", "Search", "Copies", "CopiesFmt",
    "CopiesZeros", "CopiesDate", "NoFileCheck", "Flags", "CFKeywords", "CFFlags", "SubstsB", "ApplyAllSubsts",
    "ImgDim", "DimsEnabled", "Dims", "ExploreDirs", "ExploreSSMaps", "NoIgnoreErrors", "SkipURLs", "SkipURLs2",
    "ParseComplexScripts", "ConvertWebArchive", "ConvertRSS", "KeepAdwords", "EPatterns", "EPattSkip",
    "PatternsType", "SkipVideoBlocks", "SkipPDFFiles", "ConvertFileNames", "DownloadWithBrowser",
    "SavePageScripts", "ConvertWWW", "MaskDownload", "CFRetries", "ReportErrors", "ReportAdded", "IndexFiles",
};

// The option lines of the URL text that may leave: how requests are paced and pages parsed.
constexpr std::string_view kShareOptionLines[] = {
    "channels=", "channelsperserver=", "acceptlanguage=", "accept=", "acceptcharset=", "stoponhttpstatus=",
    "stoponfilesizeover=", "level=", "delay=", "timeout=", "useragent=", "skipparsingafter=",
    "skipparsingbefore=", "skipparsingbefore2=", "resumeparsingafter=", "skipexistingfiles=",
    "warnifnotupdatedfordays=", "skipparsingfiles=",
};

// Keys whose presence makes a project use the advanced features.
constexpr std::array<std::string_view, 7> kAdvancedKeys = {"Copies",  "MSIECache", "CFKeywords", "CFFlags",
                                                           "History", "Substs",    "DimsEnabled"};

constexpr int kHttpOk = 200;

// A key passes when it is listed exactly, or when it is one of kFTGroupKeys followed by a dot and
// a further name. The size test comes first, so that reading the character after the group name
// stays within the key. A bare group name without a dot passes only if kShareKeys lists it too.
bool SharedKey(std::string_view Key) {
    if (std::find(std::begin(kShareKeys), std::end(kShareKeys), Key) != std::end(kShareKeys)) return true;
    for (std::string_view G : kFTGroupKeys)
        if (Key.size() > G.size() && Key.substr(0, G.size()) == G && Key[G.size()] == '.') return true;
    return false;
}

// An address without "user:password@".
std::string WithoutCredentials(std::string_view Url) {
    const std::size_t Scheme = Url.find("://");
    if (Scheme == std::string_view::npos) return std::string(Url);
    const std::size_t HostStart = Scheme + 3;
    const std::size_t HostEnd = Url.find_first_of("/?#", HostStart);
    const std::string_view Authority = Url.substr(HostStart, HostEnd == std::string_view::npos ? Url.npos : HostEnd - HostStart);
    const std::size_t At = Authority.rfind('@');
    if (At == std::string_view::npos) return std::string(Url);
    return std::string(Url.substr(0, HostStart)) + std::string(Url.substr(HostStart + At + 1));
}

// The URL text as published: the first address without credentials, the allowed option lines.
std::string SharedUrlText(std::string_view Stored) {
    const std::string Text = DecodeLineBreaks(Stored);
    std::string Out;
    bool HaveAddress = false;
    std::size_t Pos = 0;
    // The text is cut at every CR and LF, so a CR LF pair yields an empty piece that adds nothing
    // to the result. Pos moves past the end after the last line, which ends the loop even when the
    // text is empty.
    while (Pos <= Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Pos);
        if (End == std::string::npos) End = Text.size();
        const std::string_view Line = TrimBlanks(std::string_view(Text).substr(Pos, End - Pos));
        Pos = End + 1;
        std::string Kept;
        const int Row = OptionLineRow(Line);
        // Row 53 is handled as an address and rows 1 to 52 as option lines. Once HaveAddress is
        // set, later addresses match neither branch and are dropped, while allowed option lines
        // are still taken, in their stored order.
        if (Row == 53 && !HaveAddress) {
            Kept = WithoutCredentials(Line);
            HaveAddress = true;
        } else if (Row > 0 && Row < 53) {
            const std::string_view Keyword = OptionLineKeyword(Line);
            if (std::find(std::begin(kShareOptionLines), std::end(kShareOptionLines), Keyword) != std::end(kShareOptionLines))
                Kept = std::string(Line);
        }
        if (Kept.empty()) continue;
        // The break goes in before each kept line except the first, so dropped lines leave no gaps
        // and the text does not end in a break.
        if (!Out.empty()) Out += "\r\n";
        Out += Kept;
    }
    // Encoded again because SharedProjectText puts the result behind "URL=" on a single line; raw
    // breaks there would split the value into separate lines.
    return EncodeLineBreaks(Out);
}

// Splits at LF and drops one CR before it, so both line endings work. A final line break adds no
// empty last line: "a\r\nb\n" gives "a" and "b". Empty lines in the middle are kept.
std::vector<std::string> TextLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        std::size_t End = Text.find('\n', Pos);
        if (End == std::string::npos) End = Text.size();
        std::string Line = Text.substr(Pos, End - Pos);
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        Lines.push_back(std::move(Line));
        Pos = End + 1;
    }
    return Lines;
}

std::string ObjectText(TDClass& Project) {
    // The guard must be a named local that lives across SaveToText; an unnamed temporary would be
    // gone before the save began.
    TOmitSecrets NoSecrets;
    return Project.SaveToText();
}

}  // namespace

// The cast to unsigned char keeps bytes from 128 up, which a signed char would show as negative
// and so below 32; without it UTF-8 letters would be lost. Trimming comes after the filter, so
// blanks uncovered by a removed character go as well: "< Ann >" gives "Ann".
std::string CleanShareText(std::string_view Text) {
    std::string Out;
    for (char C : Text)
        if (static_cast<unsigned char>(C) >= 32 && C != '&' && C != '<' && C != '>') Out += C;
    return std::string(TrimBlanks(Out));
}

std::string SharedProjectText(TDClass& Project) {
    std::string Out;
    for (const std::string& Line : TextLines(ObjectText(Project))) {
        const std::size_t Eq = Line.find('=');
        // Without "=" Eq is npos and the whole line becomes the key. Such a line can pass only
        // through the first test, since the second asks for a real "=".
        const std::string_view Key = std::string_view(Line).substr(0, Eq);
        if (Line == "[Object]" || Key == "Type") {
            Out += Line + "\r\n";
        } else if (Eq != std::string::npos && SharedKey(Key)) {
            // An allowed key is copied with its value as it stands, except URL, whose value holds
            // several lines with rules of their own and is filtered by SharedUrlText.
            if (Key == "URL")
                Out += "URL=" + SharedUrlText(std::string_view(Line).substr(Eq + 1)) + "\r\n";
            else
                Out += Line + "\r\n";
        }
    }
    return Out;
}

// Scans the full object text, not the filtered one, so keys that are not published, such as
// History or MSIECache, still raise the class. For the keys of kAdvancedKeys presence alone
// decides and the value is not looked at; for URL the value is searched. The first match settles
// the answer.
std::string ShareFeatureClass(TDClass& Project) {
    for (const std::string& Line : TextLines(ObjectText(Project))) {
        const std::size_t Eq = Line.find('=');
        if (Eq == std::string::npos) continue;
        const std::string_view Key = std::string_view(Line).substr(0, Eq);
        const std::string_view Value = std::string_view(Line).substr(Eq + 1);
        if (Key == "URL" && (Value.find('\x01') != Value.npos || Value.find("{:") != Value.npos ||
                             PosLower("mms://", Value) > 0 || PosLower("pnm://", Value) > 0 ||
                             PosLower("rtsp://", Value) > 0))
            return "2";
        if (std::find(kAdvancedKeys.begin(), kAdvancedKeys.end(), Key) != kAdvancedKeys.end()) return "2";
    }
    return "1";
}

std::string ShareRequestBody(TDClass& Project, std::string_view Nickname, std::string_view Guid,
                             std::string_view Comment) {
    // SharedUrlText takes and returns the encoded form, so the project's plain URL text is encoded
    // for the call and the result decoded again.
    const std::string Urls = DecodeLineBreaks(SharedUrlText(EncodeLineBreaks(Project.URL)));
    const std::string FirstLine(TrimBlanks(std::string_view(Urls).substr(0, Urls.find_first_of("\r\n"))));
    std::string Body;
    Body += "author=" + PercentEncode(CleanShareText(Nickname));
    Body += "&guid=" + PercentEncode(Guid);
    Body += "&title=" + PercentEncode(CleanShareText(Project.Caption));
    // Kept lines stay in stored order, so the first one may be an option line, or there may be
    // none. The url field is then sent empty instead of carrying an option line.
    Body += "&url=" + PercentEncode(Base64Encode(OptionLineRow(FirstLine) == 53 ? FirstLine : std::string()));
    Body += "&description=" + PercentEncode(Base64Encode(Comment));
    Body += "&product=" + ShareFeatureClass(Project);
    // Percent-encoding after Base64 is needed because Base64 may contain "+", which a form body
    // reads as a blank, as well as "/" and "=".
    Body += "&keywords=&project=" + PercentEncode(Base64Encode(SharedProjectText(Project)));
    return Body;
}

// ---- The request ----

TTemplatePublisher::TTemplatePublisher() = default;

// The callbacks are emptied before the client goes, so that nothing it reports while being torn
// down reaches the owner.
TTemplatePublisher::~TTemplatePublisher() {
    Done = nullptr;
    Progress = nullptr;
    client_.reset();
}

// Takes one request at a time and refuses a second while client_ is set. Each path that returns
// false after creating the client frees it again, so Send can be tried anew.
bool TTemplatePublisher::Send(const std::string& Body) {
    if (client_) return false;
    std::string Base(TrimBlanks(Host.empty() ? ReadRegString(HKEY_CURRENT_USER, kSettingsKey, kShareHostValue) : Host));
    // Only over TLS with the peer checked: the body describes the user's project.
    if (!StartsWithLower(Base, "https://") || Base.find_first_of("?# ") != std::string::npos) return false;
    while (Base.ends_with('/')) Base.pop_back();
    client_ = std::make_unique<THTTPClient>();
    THTTPClient& C = *client_;
    C.SetUser("");
    C.SetPassword("");
    // Trailing slashes were cut from the base because kSharePath begins with one.
    C.SetURL(Base + std::string(kSharePath));
    C.InMemoryBody = true;
    C.NoGzip = true;
    C.PostData = Body;
    C.PostContentType = "application/x-www-form-urlencoded";
    C.AllowInvalidCertificates = false;
    C.TimeOut = TimeOutMs > 0 ? TimeOutMs : CurrentOptions()->TimeOut;
    C.ProgressLog = false;
    // Only the first entry of the proxy list is used; with an empty list no proxy is applied.
    if (const TStringList& Proxies = CurrentOptions()->ProxyList; Proxies.Count() > 0) ApplyProxySpec(C, Proxies[0]);
    C.OnLog = [this](THTTPClient*, const std::string& Text, int, int Code) {
        if (Code != 3 && Progress) Progress(Text);
    };
    C.OnDone = [this](THTTPClient*, TDoneCode Code, std::intptr_t) {
        // The status has to be read here, while the client still exists. A completed transfer
        // alone is not enough: a finished 404 answer gives Ok false.
        const bool Ok = Code == TDoneCode::Complete && client_->Status() == kHttpOk;
        // The client allows its owner to free it from its own callback.
        client_.reset();
        // Done comes after the client is released, so Running() already answers false inside it.
        if (Done) Done(Ok);
    };
    // C refers to the object client_ owns and must not be used after this reset.
    if (!C.UrlError().empty() || !C.Start(false)) {
        client_.reset();
        return false;
    }
    return true;
}

// ---- The dialog ----

TdlgShare::TdlgShare(TDClass* Project, const std::string& Nickname, QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgShare");
    setWindowTitle(tr("Publish your Project !"));
    auto* Layout = new QVBoxLayout(this);
    auto* Header = new QLabel(tr("You can share your Project properties with other people. ") +
                                  tr("If the Project successfully downloaded some site and it worked well for you, "
                                     "this knowledge may help many people to save time and efforts. ") +
                                  tr("You will also benefit from using the Projects shared by other Tarnwell users."),
                              this);
    Header->setObjectName("lblHeader");
    Header->setWordWrap(true);
    StylePageHeader(*Header);
    Layout->addWidget(Header);
    auto* Name = new QLabel(this);
    Name->setObjectName("lblProjectName");
    // Plain text is forced because a QLabel otherwise guesses the format and would render a
    // caption that looks like HTML.
    Name->setTextFormat(Qt::PlainText);
    if (Project)
        Name->setText(QString::fromStdString(Project->Caption));
    else
        Name->hide();
    Layout->addWidget(Name);
    auto* CommentLabel =
        new QLabel(tr("Please supply comments, description, etc. that might be helpful when using the Project properties:"), this);
    CommentLabel->setWordWrap(true);
    Layout->addWidget(CommentLabel);
    comment_ = new QPlainTextEdit(this);
    comment_->setObjectName("edtComment");
    comment_->setTabChangesFocus(true);
    CommentLabel->setBuddy(comment_);
    Layout->addWidget(comment_);
    auto* NickLabel = new QLabel(tr("Please provide your nickname to display in the search results:"), this);
    Layout->addWidget(NickLabel);
    nick_ = new QLineEdit(QString::fromStdString(Nickname), this);
    nick_->setObjectName("edtNickname");
    // A nickname saved earlier is shown but locked; the field is open only when none was passed
    // in.
    nick_->setEnabled(Nickname.empty());
    NickLabel->setBuddy(nick_);
    Layout->addWidget(nick_);
    const TOkCancel Row = AddOkCancelRow(*this, *Layout);
    share_ = Row.Ok;
    share_->setObjectName("btnShare");
    share_->setText(tr("Publish !"));
    Row.Cancel->setObjectName("btnCancel");
    connect(share_, &QPushButton::clicked, this, &QDialog::accept);
    connect(Row.Cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto Enable = [this] { share_->setEnabled(!nick_->text().trimmed().isEmpty()); };
    connect(nick_, &QLineEdit::textChanged, this, Enable);
    // The initial text was set before the signal was connected, so the button's first state has to
    // be worked out by hand.
    Enable();
    CenterFormOnOwner(*this);
}

// Null has two meanings that Done tells apart: after a cancelled dialog or an empty nickname Done
// is not called, while a request that could not start calls Done(false) first. A returned
// publisher must be kept by the caller, since destroying it drops the request and its callbacks.
std::unique_ptr<TTemplatePublisher> PublishProject(QWidget* Parent, TDClass& Project, std::string& Nickname,
                                                   const std::string& Guid, std::function<void(bool Ok)> Done) {
    TdlgShare D(&Project, Nickname, Parent);
    if (D.exec() != QDialog::Accepted) return nullptr;
    // The button only checks for blanks, so a nickname like "<>" gets this far and is cleaned to
    // nothing; the test below then stops. Nickname is changed even if the sending fails later.
    Nickname = CleanShareText(D.NicknameEdit().text().toStdString());
    if (Nickname.empty()) return nullptr;
    auto P = std::make_unique<TTemplatePublisher>();
    P->Done = std::move(Done);
    const std::string Body = ShareRequestBody(Project, Nickname, Guid, D.CommentEdit().toPlainText().toStdString());
    if (!P->Send(Body)) {
        if (P->Done) P->Done(false);
        return nullptr;
    }
    return P;
}

}  // namespace tw
