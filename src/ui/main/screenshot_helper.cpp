// tarnwell-screenshot: the picture of a project's first page for the start page. The window
// runs it as a child process with an argument list: "/url <page>" (http or https only; "/url -"
// reads the page from the first line of standard input, so that an address with a password
// never shows in the process list) and optionally "/width <pixels>" and "/height <pixels>". It loads the page in Qt WebEngine on the
// offscreen platform, in an off-the-record profile of its own (no cookies, cache or history of
// the program's browser, nothing written to disk), waits for the load within a time limit,
// grabs the visible part and writes it as PNG to standard output; the window hands the bytes
// to the download store. It writes no file itself.
//
// Exit codes: 0 the PNG is on standard output; 2 bad arguments or an address that is not http
// or https; 3 the page did not load in time; 4 the load failed; 5 the picture could not be made.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr int kExitBadArguments = 2, kExitTimedOut = 3, kExitLoadFailed = 4, kExitNoPicture = 5;
// The page's size when the caller names none, and the bounds of a size it names.
constexpr int kDefaultWidth = 1024, kDefaultHeight = 768, kMinSide = 64, kMaxSide = 4096;
// How long the page may take to load, and how long the finished page is given to paint.
constexpr int kLoadLimitMs = 45000;
constexpr int kSettleMs = 700;
// The longest page address read from standard input.
constexpr qsizetype kMaxPageBytes = 64 * 1024;

// A page that may go only to http and https addresses, opens no windows and asks nothing.
class TShotPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& Url, NavigationType, bool IsMainFrame) override {
        const QString Scheme = Url.scheme().toLower();
        if (Scheme == "http" || Scheme == "https") return true;
        // Frames may hold their own empty documents.
        return !IsMainFrame && (Scheme == "about" || Scheme == "data");
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
};

bool ParseSide(std::string_view Text, int& Out) {
    if (Text.empty() || Text.size() > 5) return false;
    int V = 0;
    for (char C : Text) {
        if (C < '0' || C > '9') return false;
        V = V * 10 + (C - '0');
    }
    if (V < kMinSide || V > kMaxSide) return false;
    Out = V;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QUrl Page;
    int Width = kDefaultWidth, Height = kDefaultHeight;
    for (int I = 1; I < argc; I += 2) {
        if (I + 1 >= argc) return kExitBadArguments;
        const std::string_view Switch = argv[I], Value = argv[I + 1];
        if (Switch == "/url") {
            QByteArray Text(Value.data(), qsizetype(Value.size()));
            if (Value == "-") {
                QFile In;
                if (!In.open(stdin, QIODevice::ReadOnly)) return kExitBadArguments;
                Text = In.read(kMaxPageBytes + 1);
                const qsizetype End = Text.indexOf('\n');
                if (End < 0 && Text.size() > kMaxPageBytes) return kExitBadArguments;
                if (End >= 0) Text.truncate(End);
                if (Text.endsWith('\r')) Text.chop(1);
            }
            Page = QUrl(QString::fromUtf8(Text), QUrl::StrictMode);
        } else if (Switch == "/width") {
            if (!ParseSide(Value, Width)) return kExitBadArguments;
        } else if (Switch == "/height") {
            if (!ParseSide(Value, Height)) return kExitBadArguments;
        } else {
            return kExitBadArguments;
        }
    }
    const QString Scheme = Page.scheme().toLower();
    if (!Page.isValid() || Page.host().isEmpty() || (Scheme != "http" && Scheme != "https")) return kExitBadArguments;

    // The helper never shows a window.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication App(argc, argv);
    int Result = kExitTimedOut;
    {
        // No storage name: off the record, in memory only.
        QWebEngineProfile Profile;
        Profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        Profile.setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        QObject::connect(&Profile, &QWebEngineProfile::downloadRequested,
                         [](QWebEngineDownloadRequest* Download) { Download->cancel(); });
        QWebEngineSettings* S = Profile.settings();
        S->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        S->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        S->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        S->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        S->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        S->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
        S->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
        S->setAttribute(QWebEngineSettings::ShowScrollBars, false);

        QWebEngineView View;
        auto* Shot = new TShotPage(&Profile, &View);
        View.setPage(Shot);
        View.resize(Width, Height);
        View.show();

        QTimer Limit;
        Limit.setSingleShot(true);
        QObject::connect(&Limit, &QTimer::timeout, &App, [&] {
            Result = kExitTimedOut;
            App.exit();
        });
        bool Loaded = false;
        QObject::connect(Shot, &QWebEnginePage::loadFinished, &App, [&](bool Ok) {
            // A page that loads again (a script's redirect) is taken as it first finished.
            if (Loaded) return;
            Loaded = true;
            Limit.stop();
            if (!Ok) {
                Result = kExitLoadFailed;
                App.exit();
                return;
            }
            QTimer::singleShot(kSettleMs, &App, [&] {
                const QPixmap Picture = View.grab();
                QByteArray Png;
                QBuffer Buffer(&Png);
                Result = kExitNoPicture;
                if (!Picture.isNull() && Buffer.open(QIODevice::WriteOnly) && Picture.save(&Buffer, "PNG")) {
                    QFile Out;
                    if (Out.open(stdout, QIODevice::WriteOnly) && Out.write(Png) == Png.size() && Out.flush())
                        Result = 0;
                }
                App.exit();
            });
        });
        Limit.start(kLoadLimitMs);
        Shot->load(Page);
        App.exec();
        // The page goes before its profile.
        View.setPage(nullptr);
        delete Shot;
    }
    return Result;
}
