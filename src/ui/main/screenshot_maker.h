// TScreenshotMaker: the pictures of projects' first pages that the start page shows. The
// window asks for one when a project's first starting page was saved as HTML and when the start
// page's preview is clicked; the maker runs the screenshot helper ("tarnwell-screenshot" in the
// program's folder) as a child process with an argument list, one job at a time, the others
// waiting in their order. The helper answers the picture as PNG on its standard output; the
// maker hands it to the download store, which puts "<IID>.png" into the project's download
// folder. A helper that is missing, fails, crashes or runs past its limit ends its job with
// nothing written, and the next job starts.
#pragma once

#include <QObject>
#include <QProcess>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

class TDClass;

// The page a project's screenshot is made of: FirstUrl (its previous URL, else the first line of
// its URL text) without surrounding blanks. Empty (no screenshot) when "NoPageScreenshots" is
// on, for a BitTorrent project, for an empty page, a page of a scheme the helper does not load
// (only http and https; file:, mms:, rtsp:, pnm:, mmst: among the others) or a page that ends
// (any case) with ".mov", ".asf", ".avi", ".swf" or ".flv".
std::string ScreenshotPage(bool NoPageScreenshots, std::string_view FirstUrl, std::string_view TorrentProject);
std::string ScreenshotPage(bool NoPageScreenshots, const TDClass& Project);

// Whether Bytes begin as a PNG file does.
bool LooksLikePng(std::string_view Bytes);

class TScreenshotMaker : public QObject {
    Q_OBJECT
public:
    // The helper's output is refused past this size, and a helper that runs longer is ended.
    static constexpr qint64 kMaxPngBytes = 32 << 20;
    static constexpr int kJobLimitMs = 90000;

    // Helper: the helper program's path.
    explicit TScreenshotMaker(std::string Helper, QObject* Parent = nullptr);
    // How long one helper may run before it is ended (the next job's start takes it).
    int JobLimitMs = kJobLimitMs;
    ~TScreenshotMaker() override;

    // Asks for Project's screenshot (nothing when ScreenshotPage gives no page): started at
    // once, or queued behind the running job.
    void Take(TDClass& Project, bool NoPageScreenshots);
    // Whether a job runs, and the jobs waiting behind it.
    bool Running() const { return process_ != nullptr; }
    std::size_t Pending() const { return pending_.size(); }
    // The window closes: the running helper is ended and the waiting jobs dropped.
    void Stop();

    // A job ended (the running mark is clear and the next job started); Stored tells whether
    // the project's picture was put in place. Called on the main thread.
    std::function<void(std::int32_t IID, bool Stored)> Done;

private:
    struct TJob {
        std::int32_t IID = 0;
        std::string Page;
    };
    void Start(TJob Job);
    void Ended(bool Ok);
    void Finish(std::int32_t IID, bool Stored);
    void StartNext();

    std::string helper_;
    std::deque<TJob> pending_;
    TJob current_;
    QProcess* process_ = nullptr;
    QByteArray output_;
    bool tooLarge_ = false;
    QTimer limit_;
    bool stopped_ = false;
};

}  // namespace tw
