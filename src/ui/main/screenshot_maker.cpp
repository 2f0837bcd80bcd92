// The screenshot jobs of the window.
#include "ui/main/screenshot_maker.h"

#include <QPointer>
#include <array>
#include <utility>

#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"
#include "ui/browser/save_page.h"

namespace tw {

namespace {

constexpr std::array<std::string_view, 5> kMediaEndings = {".mov", ".asf", ".avi", ".swf", ".flv"};

}  // namespace

std::string ScreenshotPage(bool NoPageScreenshots, std::string_view FirstUrl, std::string_view TorrentProject) {
    if (NoPageScreenshots || !TorrentProject.empty()) return {};
    const std::string_view Page = TrimBlanks(FirstUrl);
    // The helper loads web pages only: streams, local files and every other scheme are left.
    if (!StartsWithLower(Page, "http://") && !StartsWithLower(Page, "https://")) return {};
    for (std::string_view E : kMediaEndings)
        if (EndsWithLower(Page, E)) return {};
    return std::string(Page);
}

std::string ScreenshotPage(bool NoPageScreenshots, const TDClass& Project) {
    return ScreenshotPage(NoPageScreenshots, Project.GetFirstUrl(), Project.TorrentProject);
}

bool LooksLikePng(std::string_view Bytes) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    return Bytes.substr(0, kSignature.size()) == kSignature;
}

TScreenshotMaker::TScreenshotMaker(std::string Helper, QObject* Parent) : QObject(Parent), helper_(std::move(Helper)) {
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] {
        if (process_) process_->kill();
    });
}

TScreenshotMaker::~TScreenshotMaker() { Stop(); }

void TScreenshotMaker::Stop() {
    stopped_ = true;
    pending_.clear();
    limit_.stop();
    if (!process_) return;
    QProcess* P = std::exchange(process_, nullptr);
    P->disconnect(this);
    P->kill();
    P->waitForFinished(1000);
    delete P;
}

void TScreenshotMaker::Take(TDClass& Project, bool NoPageScreenshots) {
    if (stopped_) return;
    std::string Page = ScreenshotPage(NoPageScreenshots, Project);
    if (Page.empty()) return;
    TJob Job{Project.IID, std::move(Page)};
    if (process_) {
        pending_.push_back(std::move(Job));
        return;
    }
    Start(std::move(Job));
}

void TScreenshotMaker::Start(TJob Job) {
    current_ = std::move(Job);
    output_.clear();
    tooLarge_ = false;
    process_ = new QProcess(this);
    process_->setProgram(QString::fromStdString(helper_));
    // The page goes on standard input: an address with a user name and password never shows in
    // the process list.
    process_->setArguments({"/url", "-"});
    process_->setStandardErrorFile(QProcess::nullDevice());
    connect(process_, &QProcess::readyReadStandardOutput, this, [this] {
        const QByteArray More = process_->readAllStandardOutput();
        if (tooLarge_) return;
        if (output_.size() + More.size() > kMaxPngBytes) {
            tooLarge_ = true;
            output_.clear();
            process_->kill();
            return;
        }
        output_ += More;
    });
    connect(process_, &QProcess::finished, this, [this](int Code, QProcess::ExitStatus Status) {
        Ended(Status == QProcess::NormalExit && Code == 0);
    });
    connect(process_, &QProcess::errorOccurred, this, [this, Process = process_](QProcess::ProcessError Error) {
        // A helper that could not start sends no finished(); its end is taken from the event
        // loop, never inside the call that asked for the job.
        if (Error != QProcess::FailedToStart) return;
        QMetaObject::invokeMethod(this, [this, Process] {
            if (process_ == Process) Ended(false);
        }, Qt::QueuedConnection);
    });
    limit_.start(JobLimitMs);
    process_->start();
    process_->write(QByteArray::fromStdString(current_.Page + "\n"));
    process_->closeWriteChannel();
}

void TScreenshotMaker::Ended(bool Ok) {
    if (!process_) return;
    limit_.stop();
    QProcess* P = std::exchange(process_, nullptr);
    P->disconnect(this);
    if (!tooLarge_) output_ += P->readAllStandardOutput();
    P->deleteLater();
    const std::int32_t IID = current_.IID;
    const std::string Png = Ok && !tooLarge_ ? output_.toStdString() : std::string();
    output_.clear();
    // The running mark is clear: the next job may start before this one's picture is stored.
    StartNext();
    TDClass* Project = FindProjectById(IID);
    if (!Project || !LooksLikePng(Png)) {
        Finish(IID, false);
        return;
    }
    QPointer<TScreenshotMaker> Self(this);
    StoreScreenshot(*Project, Png, [Self, IID](bool Stored) {
        if (Self) Self->Finish(IID, Stored);
    });
}

void TScreenshotMaker::StartNext() {
    if (stopped_ || process_ || pending_.empty()) return;
    TJob Next = std::move(pending_.front());
    pending_.pop_front();
    Start(std::move(Next));
}

void TScreenshotMaker::Finish(std::int32_t IID, bool Stored) {
    if (Done) Done(IID, Stored);
}

}  // namespace tw
