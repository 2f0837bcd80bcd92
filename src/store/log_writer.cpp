/*
 * Queues log lines in memory and appends them to their files on a background thread, and masks
 * secrets in log text. Append puts a line into pending_ under mutex_ and starts the thread when
 * there is none; Run takes the whole queue at once, WriteBatch gathers it by file and AppendToFile
 * does the disk work with the mutex released. Flush waits on idle_ for an empty queue with no
 * batch in hand, and Stop lets the queue drain before it joins. RedactLogSecrets is separate:
 * Append does not call it, so text has to be masked before it is queued.
 */
#include "store/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <vector>

#include "foundation/file_util.h"

namespace tw {

namespace {

// write may take only part of the text, so the loop goes on from Done. An interrupted call is
// repeated; a result of 0 counts as failure, since repeating it could loop forever.
bool WriteAll(int Fd, const std::string& Text) {
    std::size_t Done = 0;
    while (Done < Text.size()) {
        const ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) return false;
        Done += std::size_t(N);
    }
    return true;
}

// Appends Lines to one file: the size check, then open (no link followed) or create with the
// header, write, close. Errors lose the lines.
void AppendToFile(const std::string& Name, std::int64_t MaxBytes, const std::string& Header,
                  const std::string& Lines) {
    const std::string Path = Name.find('\\') != std::string::npos ? ToSystemPath(Name) : Name;
    if (Path.empty()) return;
    struct stat St {};
    if (::lstat(Path.c_str(), &St) == 0) {
        if (!S_ISREG(St.st_mode)) return;  // a link, a folder or a device is never written
        // The size is tested before the write, so a file can pass its limit by one batch. With a
        // limit of 1000, a file of 1000 bytes still grows, while one of 1001 is deleted and the
        // open below creates it afresh.
        if (MaxBytes > 0 && St.st_size > MaxBytes) ::unlink(Path.c_str());
    }
    const int Fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (Fd < 0) return;
    // The name may have come to mean something else since lstat, so the opened descriptor is
    // checked itself. Its size also decides on the header: 0 for a new file or one that was
    // already there but empty.
    struct stat Opened {};
    if (::fstat(Fd, &Opened) != 0 || !S_ISREG(Opened.st_mode)) {
        ::close(Fd);
        return;
    }
    std::string Text;
    if (Opened.st_size == 0 && !Header.empty()) Text = Header + "\r\n";
    Text += Lines;
    (void)WriteAll(Fd, Text);
    ::close(Fd);
}

}  // namespace

TLogWriter::~TLogWriter() { Stop(); }

void TLogWriter::Append(TLogLine Line) {
    if (Line.FileName.empty()) return;
    if (Line.Text.size() > kMaxLogLineBytes) Line.Text.resize(kMaxLogLineBytes);
    std::lock_guard<std::mutex> Lock(mutex_);
    // Lines that arrive while Stop is at work are discarded and not counted as dropped.
    if (stop_) return;
    const std::size_t Size = Line.Text.size() + Line.FileName.size();
    if (pendingBytes_ + Size > kMaxPendingLogBytes) {
        ++dropped_;
        return;
    }
    pendingBytes_ += Size;
    pending_.push_back(std::move(Line));
    // The thread starts with the mutex held, so Run cannot look at the queue before this call
    // returns. thread_ stays joinable until Stop, which keeps it to one thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
}

bool TLogWriter::Flush(unsigned TimeoutMs) {
    std::unique_lock<std::mutex> Lock(mutex_);
    // An empty queue is not enough: Run empties it before the batch reaches the disk, and writing_
    // covers that time.
    return idle_.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                          [this] { return pending_.empty() && !writing_; });
}

std::uint64_t TLogWriter::Dropped() const {
    std::lock_guard<std::mutex> Lock(mutex_);
    return dropped_;
}

// The join is made without the mutex, which Run needs to finish. The writer thread must not call
// this, as it would wait for itself.
void TLogWriter::Stop() {
    {
        std::lock_guard<std::mutex> Lock(mutex_);
        stop_ = true;
        wake_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> Lock(mutex_);
    // A writer may be started again (a later run in the same process, tests).
    stop_ = false;
    thread_ = std::thread();
}

void TLogWriter::Run() {
    for (;;) {
        std::deque<TLogLine> Batch;
        std::uint64_t DroppedNow = 0;
        {
            std::unique_lock<std::mutex> Lock(mutex_);
            wake_.wait(Lock, [this] { return stop_ || !pending_.empty(); });
            // The wait ends with an empty queue only when stop_ is set, so lines still queued at a
            // stop are written first.
            if (pending_.empty()) {
                idle_.notify_all();
                return;
            }
            Batch.swap(pending_);
            // Only waiting lines count against the limit, so a full queue can build up again while
            // this batch is being written.
            pendingBytes_ = 0;
            // Only drops since the last batch are reported: with 7 dropped in all and 5 reported,
            // this is 2.
            DroppedNow = dropped_ - droppedReported_;
            droppedReported_ = dropped_;
            // Set under the same lock as the swap, or Flush could see an empty queue and report
            // lines as written too early.
            writing_ = true;
        }
        WriteBatch(Batch, DroppedNow);
        std::lock_guard<std::mutex> Lock(mutex_);
        writing_ = false;
        if (pending_.empty()) idle_.notify_all();
    }
}

void TLogWriter::WriteBatch(std::deque<TLogLine>& Batch, std::uint64_t DroppedNow) {
    // One open per file and batch, in the order the files first appear.
    struct FileLines {
        std::int64_t MaxBytes = 0;
        std::string Header;
        std::string Text;
    };
    std::vector<std::string> Order;
    std::map<std::string, FileLines> Files;
    for (TLogLine& L : Batch) {
        auto [It, Added] = Files.try_emplace(L.FileName);
        // The first line of a file in the batch sets its limit and header for the whole batch.
        // Drops are not counted by file, so each file in the batch gets the same total.
        if (Added) {
            Order.push_back(L.FileName);
            It->second.MaxBytes = L.MaxBytes;
            It->second.Header = std::move(L.Header);
            if (DroppedNow > 0)
                It->second.Text += "\t\t" + std::to_string(DroppedNow) +
                                   " log lines were dropped: the log file could not keep up\r\n";
        }
        It->second.Text += L.Text;
        It->second.Text += "\r\n";
    }
    for (const std::string& Name : Order) {
        const FileLines& F = Files[Name];
        AppendToFile(Name, F.MaxBytes, F.Header, F.Text);
    }
}

namespace {

constexpr std::string_view kMask = "********";

char Lower(char C) { return C >= 'A' && C <= 'Z' ? char(C + 32) : C; }

// Only S is lower-cased, so What must be given in lower case.
std::size_t FindNoCase(std::string_view S, std::string_view What, std::size_t From) {
    if (What.empty() || S.size() < What.size()) return std::string_view::npos;
    for (std::size_t I = From; I + What.size() <= S.size(); ++I) {
        std::size_t J = 0;
        while (J < What.size() && Lower(S[I + J]) == What[J]) ++J;
        if (J == What.size()) return I;
    }
    return std::string_view::npos;
}

bool IsLineEnd(char C) { return C == '\r' || C == '\n'; }

void MaskHeaderValues(std::string& S, std::string_view Name) {
    std::size_t From = 0;
    for (;;) {
        const std::size_t At = FindNoCase(S, Name, From);
        if (At == std::string::npos) return;
        std::size_t V = At + Name.size();
        while (V < S.size() && (S[V] == ' ' || S[V] == '\t')) ++V;
        std::size_t End = V;
        while (End < S.size() && !IsLineEnd(S[End])) ++End;
        // The scheme word ("Basic", "Bearer") stays when a value follows it.
        std::size_t Word = V;
        while (Word < End && S[Word] != ' ') ++Word;
        // "Authorization: Basic abc" becomes "Authorization: Basic ********", while the lone word
        // in "Authorization: abc" is masked itself.
        if (Word < End) V = Word + 1;
        if (End > V) S.replace(V, End - V, kMask);
        From = V + kMask.size();
        if (From > S.size()) return;
    }
}

void MaskUserInfo(std::string& S) {
    std::size_t From = 0;
    for (;;) {
        const std::size_t Scheme = S.find("://", From);
        if (Scheme == std::string::npos) return;
        const std::size_t Start = Scheme + 3;
        std::size_t End = Start;
        while (End < S.size() && std::string_view("/?#\\ \t\"'<>\r\n").find(S[End]) == std::string_view::npos)
            ++End;
        // The last "@" before End is taken, so a password that holds an "@" itself is covered
        // whole.
        const std::size_t At = S.rfind('@', End == 0 ? 0 : End - 1);
        if (At != std::string::npos && At >= Start && At < End) {
            const std::size_t Colon = S.find(':', Start);
            if (Colon != std::string::npos && Colon < At) {
                S.replace(Colon + 1, At - Colon - 1, kMask);
                End = Colon + 1 + kMask.size() + (End - At);
            }
        }
        From = End;
    }
}

bool SecretName(std::string_view Name) {
    for (std::string_view W : {"pass", "pwd", "psw", "secret"})
        if (FindNoCase(Name, W, 0) != std::string_view::npos) return true;
    return false;
}

bool PairStart(char C) {
    return C == '&' || C == '?' || C == ' ' || C == '\t' || C == ';' || C == ',' || IsLineEnd(C);
}

bool PairEnd(char C) { return C == '&' || C == ' ' || C == '\t' || C == ';' || IsLineEnd(C); }

void MaskSecretPairs(std::string& S) {
    std::size_t I = 0;
    while (I < S.size()) {
        const std::size_t Eq = S.find('=', I);
        if (Eq == std::string::npos) return;
        std::size_t NameStart = Eq;
        while (NameStart > 0 && !PairStart(S[NameStart - 1]) && S[NameStart - 1] != '=') --NameStart;
        std::size_t End = Eq + 1;
        while (End < S.size() && !PairEnd(S[End])) ++End;
        // In "id=5&passwd=abc&x=1" the second "=" is at 11 and its name starts at 5, giving
        // "id=5&passwd=********&x=1". An empty value gets no mask.
        if (End > Eq + 1 && SecretName(std::string_view(S).substr(NameStart, Eq - NameStart))) {
            S.replace(Eq + 1, End - Eq - 1, kMask);
            End = Eq + 1 + kMask.size();
        }
        I = End > Eq ? End : Eq + 1;
    }
}

// Keeps "cookie:" inside a longer name, such as "X-Cookie:", from being taken for the header.
bool NameBoundary(std::string_view S, std::size_t At) {
    return At == 0 || S[At - 1] == ' ' || S[At - 1] == '\t' || IsLineEnd(S[At - 1]);
}

// The values of "Cookie:" and "Set-Cookie:" header lines: every cookie of a Cookie line, and the
// cookie of a Set-Cookie line (its attributes are no secret). The names stay, so that a log
// still shows which cookies went where.
void MaskCookieValues(std::string& S) {
    std::size_t From = 0;
    for (;;) {
        const std::size_t At = FindNoCase(S, "cookie:", From);
        if (At == std::string::npos) return;
        const bool Set = At >= 4 && FindNoCase(std::string_view(S).substr(At - 4, 4), "set-", 0) == 0;
        From = At + 7;
        if (!NameBoundary(S, Set ? At - 4 : At)) continue;
        std::size_t End = From;
        while (End < S.size() && !IsLineEnd(S[End])) ++End;
        std::size_t P = From;
        while (P < End) {
            std::size_t Semi = S.find(';', P);
            // The next ";" may belong to a later line, so it is held to the end of this one.
            if (Semi == std::string::npos || Semi > End) Semi = End;
            std::size_t V = S.find('=', P);
            if (V == std::string::npos || V > Semi) {
                V = P;  // a cookie without a name: all of it is the value
            } else {
                ++V;
            }
            while (V < Semi && S[V] == ' ') ++V;
            if (Semi > V) {
                S.replace(V, Semi - V, kMask);
                // End has to follow the change in length, or later cookies of the line would be
                // missed or the next line touched. "Cookie: a=1; b=2" becomes "Cookie: a=********;
                // b=********".
                End = End + kMask.size() - (Semi - V);
                Semi = V + kMask.size();
            }
            if (Set) break;
            P = Semi + 1;
        }
        From = End;
    }
}

}  // namespace

std::string RedactLogSecrets(std::string_view Line) {
    std::string S(Line);
    MaskHeaderValues(S, "proxy-authorization:");
    // This also finds the tail of "Proxy-Authorization:", where it replaces the mask with the same
    // mask.
    MaskHeaderValues(S, "authorization:");
    MaskCookieValues(S);
    MaskUserInfo(S);
    MaskSecretPairs(S);
    return S;
}

TLogWriter& LogWriter() {
    // Made on the first call and destroyed at normal program exit, where the destructor's Stop
    // writes what is still queued.
    static TLogWriter Writer;
    return Writer;
}

}  // namespace tw
