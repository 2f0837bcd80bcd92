// The printing window and its web page.
#include "ui/dialogs/print_dialog.h"

#include <QPrintDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "foundation/file_util.h"
#include "tools/print_pages.h"

namespace tw {

namespace {

// The page of a print run: it shows what was loaded and nothing else.
class TPrintPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // Load gives the type NavigationTypeTyped. A link, a refresh or a script that tries to move
    // the main frame comes with another type and is refused.
    bool acceptNavigationRequest(const QUrl&, NavigationType Type, bool IsMainFrame) override {
        // Frames of the page load; the page itself changes only when the window loads one.
        return !IsMainFrame || Type == NavigationTypeTyped;
    }
    // Script dialogs are answered without a window, because a modal box would hold up the run
    // until somebody closed it.
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

}  // namespace

// A profile built without a name is off the record, and page_ is created on it, so the profile
// must outlive the page.
TWebEnginePrintTarget::TWebEnginePrintTarget() : profile_(std::make_unique<QWebEngineProfile>()) {
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    page_ = std::make_unique<TPrintPage>(profile_.get());
    QWebEngineSettings* S = page_->settings();
    S->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    S->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    S->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    S->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    // The page is also the context object of these connections, so they end with it. The hooks are
    // tested on each call because TdlgPrint sets them to null when it goes.
    QObject::connect(page_.get(), &QWebEnginePage::loadStarted, page_.get(), [this] {
        if (Busy) Busy();
    });
    // The success flag is ignored: a load that failed is reported like any other, and the run goes
    // on with the next step.
    QObject::connect(page_.get(), &QWebEnginePage::loadFinished, page_.get(), [this](bool) {
        if (Loaded) Loaded();
    });
    QObject::connect(page_.get(), &QWebEnginePage::pdfPrintingFinished, page_.get(),
                     [this](const QString&, bool Ok) {
                         // The callback is moved out of done_ before it runs, since it carries the
                         // run on; a later Print can then store its own without touching the one
                         // being executed.
                         if (auto Done = std::move(done_)) Done(Ok);
                     });
}

TWebEnginePrintTarget::~TWebEnginePrintTarget() {
    // The view and the page go before the profile they use.
    view_.reset();
    page_.reset();
}

void TWebEnginePrintTarget::Load(const std::string& SystemPath) {
    page_->load(QUrl::fromLocalFile(QString::fromStdString(SystemPath)));
}

void TWebEnginePrintTarget::Print(QPrinter& Printer, const QString& FileName, std::function<void(bool)> Done) {
    // The refusal calls Done before Print returns, so a caller must have its own state ready
    // before calling.
    if (done_) {
        Done(false);  // one print at a time
        return;
    }
    if (Printer.outputFormat() == QPrinter::PdfFormat) {
        // The page's own PDF keeps its text; printing through the view would draw it as images.
        if (FileName.isEmpty()) {
            Done(false);
            return;
        }
        done_ = std::move(Done);
        page_->printToPdf(FileName, Printer.pageLayout(), Printer.pageRanges());
        return;
    }
    // The view is built at the first print on a device and then kept. It shows page_ without
    // owning it, which is why the destructor drops the view first.
    if (!view_) {
        view_ = std::make_unique<QWebEngineView>();
        view_->setPage(page_.get());
        QObject::connect(view_.get(), &QWebEngineView::printFinished, view_.get(), [this](bool Ok) {
            if (auto D = std::move(done_)) D(Ok);
        });
    }
    done_ = std::move(Done);
    // Printing goes on after this call returns, so Printer must stay alive until printFinished;
    // TdlgPrint declares its printer before the target for that reason.
    view_->print(&Printer);
}

QString PrintFileForPage(const QString& Base, int Number) {
    if (Number <= 1 || Base.isEmpty()) return Base;
    const QString Suffix = "-" + QString::number(Number);
    // The ending is cut and put back as typed: "Out.PDF" with Number 3 gives "Out-3.PDF". A base
    // without ".pdf", such as "out", gives "out-3".
    if (Base.endsWith(".pdf", Qt::CaseInsensitive)) return Base.left(Base.size() - 4) + Suffix + Base.right(4);
    return Base + Suffix;
}

TdlgPrint::TdlgPrint(QWidget* Parent, std::unique_ptr<TPrintTarget> Target)
    : QDialog(Parent), printer_(QPrinter::HighResolution), target_(std::move(Target)) {
    setWindowTitle("Printing...");
    setWindowFlag(Qt::WindowStaysOnTopHint);
    BuildDialogControls(*this, kPrintControls);
    bar_ = findChild<QProgressBar*>("prStatus");
    bar_->setRange(0, 100);
    connect(findChild<QPushButton*>("btnCancel"), &QPushButton::clicked, this, &QDialog::reject);
    if (!target_) target_ = std::make_unique<TWebEnginePrintTarget>();
    // Every load report restarts the settle timer and every new load stops it, so a page that
    // reloads itself is printed only after it has come to rest.
    target_->Loaded = [this] { settle_.start(); };
    target_->Busy = [this] { settle_.stop(); };
    settle_.setSingleShot(true);
    fallback_.setSingleShot(true);
    SetTimings(kPrintSettleMs, kPrintLoadFallbackMs);
    // Whichever timer fires first leads to PrintStep, which stops the other one.
    connect(&settle_, &QTimer::timeout, this, [this] { PrintStep(); });
    connect(&fallback_, &QTimer::timeout, this, [this] { PrintStep(); });
    AskPrinter = [this](QPrinter& P) {
        QPrintDialog Dialog(&P, this);
        return Dialog.exec() == QDialog::Accepted;
    };
    resize(420, 110);
}

TdlgPrint::~TdlgPrint() {
    // The timers are declared after target_ and so are destroyed before it; a report arriving in
    // between would start a timer that no longer exists.
    settle_.stop();
    fallback_.stop();
    // The target's reports must not reach a half-destroyed window.
    if (target_) target_->Loaded = target_->Busy = nullptr;
}

void TdlgPrint::SetTimings(int SettleMs, int FallbackMs) {
    settle_.setInterval(SettleMs);
    fallback_.setInterval(FallbackMs);
}

void TdlgPrint::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Only the first show starts the run; hiding and showing the window again must not begin it
    // anew.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TdlgPrint::FormShow() {
    bar_->setValue(0);
    if (project_) pages_ = std::make_unique<TPrintPages>(PrintJobOf(*project_, recentOnly_));
    // The first step waits for the event loop, so the show is finished before a run without pages
    // closes the window. Without a project pages_ stays null and the run ends there.
    QTimer::singleShot(0, this, [this] { PrintStep(); });
}

void TdlgPrint::done(int Result) {
    // Both accept and reject end here. The flag lets the first result stand and makes PrintStep do
    // nothing when a print still under way reports later.
    if (closed_) return;
    closed_ = true;
    settle_.stop();
    fallback_.stop();
    pageOpen_ = false;
    QDialog::done(Result);
}

void TdlgPrint::PrintStep() {
    // A page on its way to the printer goes on when the printer has it.
    if (closed_ || printing_) return;
    // The run alternates: with no page open a page is loaded, with one open it is printed, and the
    // print's callback comes back here to load the next.
    if (pageOpen_) {
        settle_.stop();
        fallback_.stop();
        pageOpen_ = false;
        const bool Prompt = !asked_ && !noDialog_;
        // Set even when no dialog is shown, so the question can come up only before the first
        // page.
        asked_ = true;
        if (Prompt) {
            const bool Chosen = AskPrinter && AskPrinter(printer_);
            // The printer dialog runs its own event loop, in which this window may have been
            // closed.
            if (closed_) return;
            if (!Chosen) {
                reject();
                return;
            }
            raise();
            activateWindow();
        }
        // Set before the call because Print may report at once, for example when a PDF has no file
        // name; set afterwards, it would stay on and stop the run.
        printing_ = true;
        // Failed pages count too: with one page printed and one failed the next is number 3, so
        // file numbers follow the order of the pages.
        const QString File = PrintFileForPage(printer_.outputFileName(), printed_ + failed_ + 1);
        target_->Print(printer_, File, [this](bool Ok) {
            printing_ = false;
            ++(Ok ? printed_ : failed_);
            PrintStep();
        });
        return;
    }
    OpenNextPage();
}

void TdlgPrint::OpenNextPage() {
    std::string Full, Page;
    if (!pages_ || !pages_->Next(Full, Page)) {
        accept();
        return;
    }
    const int Percent = pages_->Percent();
    // lastPercent_ starts at -1, so the first value is set as well; later the bar is touched only
    // when the number changes.
    if (Percent != lastPercent_) bar_->setValue(lastPercent_ = Percent);
    // The state and the fallback timer are set before Load, so a report made during the call
    // already finds the page open.
    pageOpen_ = true;
    fallback_.start();
    target_->Load(ToSystemPath(Full));
}

}  // namespace tw
