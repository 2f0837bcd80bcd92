// The save-page tab and its runner: see save_page_view.h.
#include "ui/browser/save_page_view.h"

#include <QBuffer>
#include <QByteArray>
#include <QNetworkCookie>
#include <QPixmap>
#include <QWebEngineCertificateError>
#include <QWebEngineCookieStore>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "store/project.h"

namespace tw {

// Opens one page at a time in a web view and turns the page's asynchronous answers into calls on
// the save-page machine. The load signals keep Loading_ and Loaded_, which the machine can ask for
// at any time; heights, clicks and the source are requested from the page and come back through
// Machine_, so answers are dropped until SetMachine was called. TSavePageRunner owns the tab, the
// machine and both timers: the timers drive the machine, and what the machine reports goes out as
// Qt signals.
TSavePageTabView::TSavePageTabView(QWebEngineProfile* Profile, QObject* Parent)
    : QObject(Parent), View_(std::make_unique<QWebEngineView>()) {
    Page_ = Profile ? new QWebEnginePage(Profile, View_.get()) : new QWebEnginePage(View_.get());
    View_->setPage(Page_);
    View_->resize(1024, 768);
    connect(Page_, &QWebEnginePage::loadStarted, this, [this] {
        Loading_ = true;
        Loaded_ = false;
    });
    connect(Page_, &QWebEnginePage::loadFinished, this, [this](bool Ok) {
        Loading_ = false;
        Loaded_ = Ok;
    });
    connect(Page_, &QWebEnginePage::certificateError, this,
            [](const QWebEngineCertificateError& Error) {
                // The signal hands over a const reference and rejectCertificate is not const; the
                // copy still refers to the same error, so the refusal counts.
                QWebEngineCertificateError E = Error;
                E.rejectCertificate();
            });
}

TSavePageTabView::~TSavePageTabView() = default;

void TSavePageTabView::Navigate(const std::string& Url, const std::string& Referer,
                                const std::string& PostData) {
    // The flags are set here and not left to loadStarted, which comes later: until then those of
    // the previous page could make HasDocument true for the wrong page.
    Opened_ = true;
    Loading_ = true;
    Loaded_ = false;
    const QUrl Target(QString::fromStdString(Url));
    if (Cookies_) {
        // Host-only cookies scoped to the page's folder: what the engine would send to it.
        QString Path = Target.path();
        // Keeps the path up to its last slash: "/a/b.html" has it at 2 and is cut to "/a/".
        // Without a slash lastIndexOf gives -1, the cut leaves nothing, and "/" is used.
        Path.truncate(Path.lastIndexOf('/') + 1);
        if (Path.isEmpty()) Path = "/";
        for (const auto& [Name, Value] : CookieHeaderPairs(Cookies_(Url))) {
            QNetworkCookie C(QByteArray::fromStdString(Name), QByteArray::fromStdString(Value));
            C.setPath(Path);
            Page_->profile()->cookieStore()->setCookie(C, Target);
        }
    }
    QWebEngineHttpRequest Request(Target);
    if (!Referer.empty()) Request.setHeader("Referer", QByteArray::fromStdString(Referer));
    if (!PostData.empty()) {
        Request.setMethod(QWebEngineHttpRequest::Post);
        Request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        Request.setPostData(QByteArray::fromStdString(PostData));
    }
    Page_->load(Request);
}

bool TSavePageTabView::HasDocument() const { return Opened_ && Loaded_ && !Page_->url().isEmpty(); }

std::string TSavePageTabView::Location() const { return Page_->url().toString().toStdString(); }

std::string TSavePageTabView::Title() const { return Page_->title().toStdString(); }

void TSavePageTabView::Reload() { Page_->triggerAction(QWebEnginePage::Reload); }

void TSavePageTabView::RunScript(std::string_view Script) {
    Page_->runJavaScript(QString::fromUtf8(Script.data(), qsizetype(Script.size())));
}

// An answer that is no number reads as 0 through toInt. Self guards against a tab that is gone,
// Machine_ against a runner that let go of it.
void TSavePageTabView::RequestPageHeight() {
    QPointer<TSavePageTabView> Self(this);
    Page_->runJavaScript(QString::fromUtf8(kHeightScript.data(), qsizetype(kHeightScript.size())),
                         [Self](const QVariant& V) {
                             if (Self && Self->Machine_) Self->Machine_->PageHeight(V.toInt());
                         });
}

void TSavePageTabView::RequestExpand(const std::string& Script) {
    QPointer<TSavePageTabView> Self(this);
    Page_->runJavaScript(QString::fromStdString(Script), [Self](const QVariant& V) {
        if (Self && Self->Machine_) Self->Machine_->ExpandAnswered(V.toBool());
    });
}

void TSavePageTabView::RequestSource() {
    QPointer<TSavePageTabView> Self(this);
    Page_->toHtml([Self](const QString& Html) {
        if (Self && Self->Machine_) Self->Machine_->SourceArrived(Html.toStdString());
    });
}

std::string GrabPng(QWidget& Widget) {
    const QPixmap Picture = Widget.grab();
    if (Picture.isNull()) return {};
    QByteArray Png;
    QBuffer Buffer(&Png);
    if (!Buffer.open(QIODevice::WriteOnly) || !Picture.save(&Buffer, "PNG")) return {};
    return Png.toStdString();
}

std::string TSavePageTabView::Screenshot() { return GrabPng(*View_); }

// The machine keeps references to the tab and to this runner, so Tab_ is declared before Machine_:
// it is built first and destroyed last. Step_ only gets its interval here and is started by the
// machine through SetStepTimer, while Tick_ runs from now until Close.
TSavePageRunner::TSavePageRunner(QWebEngineProfile* Profile, QObject* Parent)
    : QObject(Parent), Tab_(std::make_unique<TSavePageTabView>(Profile)),
      Machine_(std::make_unique<TSavePageMachine>(*Tab_, *this)) {
    Tab_->SetMachine(Machine_.get());
    Step_.setInterval(kSaveStepMs);
    Tick_.setInterval(1000);
    connect(&Step_, &QTimer::timeout, this, [this] { Machine_->Step(true); });
    connect(&Tick_, &QTimer::timeout, this, [this] {
        Machine_->Tick();
        UpdateBusy();
    });
    Tick_.start();
}

TSavePageRunner::~TSavePageRunner() {
    Close();
    // Page callbacks still open can be called while the page is destroyed. The machine is gone by
    // then and the tab's QPointer is not yet cleared, so only this null keeps them from a dead
    // machine.
    Tab_->SetMachine(nullptr);
}

void TSavePageRunner::Close() {
    Closing_ = true;
    Step_.stop();
    Tick_.stop();
}

void TSavePageRunner::Queue(TDClass& Project, const std::string& Url, const std::string& Referer,
                            std::int32_t Level, const std::string& PostData) {
    Machine_->QueueSavePage(Url, Referer, Level, Project, PostData);
    UpdateBusy();
}

bool TSavePageRunner::Busy() const {
    return Machine_->HasCurrentJob() || TSavePageMachine::PendingCount() > 0;
}

void TSavePageRunner::UpdateBusy() {
    const bool B = Busy();
    if (B == Busy_) return;
    Busy_ = B;
    emit BusyChanged(B);
}

// Starting a running timer begins its interval anew, so the next step comes a full kSaveStepMs
// after the last call. Once Closing_ is set, a request to start stops the timer instead.
void TSavePageRunner::SetStepTimer(bool On) {
    if (On && !Closing_) Step_.start();
    else Step_.stop();
}

void TSavePageRunner::PendingCountChanged(int Count) {
    emit PendingCount(Count);
    UpdateBusy();
}

void TSavePageRunner::PageStored(TDClass& Project) { emit Stored(Project.Serial()); }

void TSavePageRunner::Failed(TDClass& Project, const std::string& Text) {
    emit JobFailed(Project.Serial(), QString::fromStdString(Text));
}

}  // namespace tw
