// The parser thread: finishing the file, the parse step, the hand-back.
#include "parse/parser_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <random>

#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/redirect_stub.h"
#include "engine/reply_common.h"
#include "foundation/debug_log.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/gunzip.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "parse/parse_files.h"
#include "parse/parse_step.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "platform/thread_pool.h"
#include "store/download_store.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/url_db_iface.h"

namespace tw {

TParsedRecord::~TParsedRecord() {
    for (TFoundLink& L : FoundLinks) ReleaseGetRec(L.Rec);
    ReleaseGetRec(Record);
}

TParserPriority ParserPriorityFromOption(std::int32_t Value) {
    switch (Value) {
        case 1:
            return TParserPriority::Lower;
        case 2:
            return TParserPriority::Lowest;
        case 3:
            return TParserPriority::Idle;
        default:
            return TParserPriority::Normal;
    }
}

bool ApplyThreadPriority(TParserPriority Priority) {
    if (Priority == TParserPriority::Normal) return true;
    // The pooled worker puts its own scheduling back after this parse.
    NoteWorkerSchedulingChanged();
    const pid_t Tid = static_cast<pid_t>(::syscall(SYS_gettid));
    switch (Priority) {
        case TParserPriority::Normal:
            return true;
        case TParserPriority::Lower:
            return ::setpriority(PRIO_PROCESS, id_t(Tid), 5) == 0;
        case TParserPriority::Lowest:
            return ::setpriority(PRIO_PROCESS, id_t(Tid), 10) == 0;
        case TParserPriority::Idle: {
            sched_param P{};
            P.sched_priority = 0;
            return ::sched_setscheduler(Tid, SCHED_IDLE, &P) == 0;
        }
    }
    return false;
}

std::string StripAspNetStateFields(std::string_view PostData) {
    std::string Out;
    std::size_t From = 0;
    while (From <= PostData.size()) {
        std::size_t End = PostData.find('&', From);
        if (End == std::string_view::npos) End = PostData.size();
        const std::string_view Field = PostData.substr(From, End - From);
        const std::string Name = LowerAscii(Field.substr(0, Field.find('=')));
        if (Name != "__viewstate" && Name != "__eventvalidation" &&
            Name != "__viewstategenerator") {
            if (!Out.empty()) Out += '&';
            Out.append(Field);
        }
        From = End + 1;
    }
    return Out;
}

namespace {

// A body that holds a password never enters a key as it is: the visited set is written beside
// the queue file, and even a plain digest of the body would let anyone test guesses offline. It
// is keyed by an HMAC under a key of this process only, so the same login request meets itself
// within a run and the stored set says nothing about the password.
std::string SecretBodyKey(std::string_view Body) {
    static const std::string Key = [] {
        std::random_device Random;
        std::string K;
        for (int I = 0; I < 8; ++I) {
            const std::uint32_t V = Random();
            K.append(reinterpret_cast<const char*>(&V), sizeof V);
        }
        return K;
    }();
    return "secret-" + DigestToHex(HmacDigest(DigestKind::Sha256, Key, Body));
}

}  // namespace

std::string FoundLinkKey(const TGetRec& Rec) {
    if (Rec.PostData.empty()) return Rec.URL;
    if (Rec.SecretBody) return Rec.URL + "?" + SecretBodyKey(Rec.PostData);
    return Rec.URL + "?" + StripAspNetStateFields(Rec.PostData);
}

namespace {

bool ProjectRunning(std::uint64_t Serial) {
    TDClass* P = ProjectBySerial(Serial);
    return P && P->Running.load();
}

}  // namespace

TParser::TParser(TGetRec* Record, Delivery Deliver, Ended OnEnded, TParserPriority Priority,
                 bool ReportDbLinks)
    : record_(Record),
      deliver_(std::move(Deliver)),
      onEnded_(std::move(OnEnded)),
      priority_(Priority),
      reportDbLinks_(ReportDbLinks) {
    if (record_) {
        displayText_ = record_->URL;
        if (record_->Project) projectSerial_ = record_->Project->Serial();
    }
}

TParser::~TParser() {
    for (TFoundLink& L : foundLinks_) ReleaseGetRec(L.Rec);
    for (TFoundLink& L : retakes_) ReleaseGetRec(L.Rec);
    ReleaseGetRec(record_);
}

bool TParser::HasKey(const std::string& Key) {
    // A short list is walked; past that the keys are indexed as they were taken.
    constexpr std::size_t kWalkedLinks = 32;
    if (foundLinks_.size() <= kWalkedLinks) {
        for (const TFoundLink& L : foundLinks_)
            if (L.Rec && L.Key == Key) return true;
        return false;
    }
    if (indexedLinks_ > foundLinks_.size()) {  // the list was handed over and filled again
        keyIndex_.clear();
        indexedLinks_ = 0;
    }
    for (; indexedLinks_ < foundLinks_.size(); ++indexedLinks_)
        if (foundLinks_[indexedLinks_].Rec) keyIndex_.insert(indexedLinks_);
    probe_ = Key;
    const auto It = keyIndex_.find(kProbe);
    probe_ = {};
    return It != keyIndex_.end() && foundLinks_[*It].Rec;
}

void TParser::AddLink(TParser* Parser, TGetRec*& Rec, bool Force) {
    if (!Rec) return;
    if (!Parser) {
        ReleaseGetRec(Rec);
        Rec = nullptr;
        return;
    }
    // A full part goes before the next link joins, not with the link that filled it: the walk
    // may still use the record it was just given back.
    Parser->HandPartIfFull();
    std::string Key = FoundLinkKey(*Rec);
    TDClass* P = Rec->Project;
    const bool QueueStopping = P && P->QueueStopping.load(std::memory_order_acquire);
    // The seen test and the mark are one step: two parser threads finding the same link at
    // once must not both queue it.
    bool Take = false;
    if (QueueStopping) {
        Take = false;
    } else if (Force) {
        Take = true;
        if (P) P->MarkUrlSeen(Key);
    } else if (Parser->HasKey(Key)) {
        Take = false;
    } else if (!P) {
        Take = true;
    } else if (const auto Known = Parser->knownKeys_.find(Key);
               Known != Parser->knownKeys_.end() && Rec->Lev <= Known->second) {
        Take = false;  // known again on this page
    } else {
        // A link found again with more levels left is kept by the project while levels have
        // decided nothing in the run (following it again would save nothing more); it comes
        // back through LevelsDecide when they do.
        const std::int32_t LevelsLeft = Rec->Lev;
        TKeptLink Link{std::move(Key), 0, {Rec, &ReleaseGetRec}};
        switch (P->TakeFoundLink(Link.Key, LevelsLeft, Link)) {
            case TFoundLinkTake::Taken:
                Parser->foundLinks_.push_back({std::move(Link.Key), Link.Rec.release()});
                return;
            case TFoundLinkTake::Kept:
                // The project owns the record now; Link holds the one it kept before for the
                // same link, if any, freed here.
                Rec = nullptr;
                return;
            case TFoundLinkTake::Known:
                Rec = Link.Rec.release();
                if (const auto Was = Parser->knownKeys_.find(Link.Key); Was != Parser->knownKeys_.end())
                    Was->second = std::max(Was->second, LevelsLeft);
                else if (Parser->knownKeys_.size() < kKnownKeys)
                    Parser->knownKeys_.emplace(std::move(Link.Key), LevelsLeft);
                break;
        }
    }
    if (Take) {
        Parser->foundLinks_.push_back({std::move(Key), Rec});
        return;
    }
    Parser->knownLinks_.emplace_back(Rec->URL, std::int32_t(Rec->LinkKind) * 65536);
    ReleaseGetRec(Rec);
    Rec = nullptr;
}

void TParser::LevelsDecide(TParser* Parser, TDClass& Project) {
    if (!Parser || Project.LevelsDecided.load(std::memory_order_acquire)) return;
    // A stopping run takes no more links: what it kept goes with its saved queue.
    if (Project.QueueStopping.load(std::memory_order_acquire)) return;
    for (TKeptLink& L : Project.DecideByLevels())
        Parser->retakes_.push_back({std::move(L.Key), L.Rec.release()});
}

void TParser::AddLinkForDatabase(TParser* Parser, const TGetRec& Rec) {
    if (!Parser || !Parser->reportDbLinks_) return;
    for (const auto& L : Parser->dbLinks_)
        if (L.first == Rec.URL) return;
    Parser->dbLinks_.emplace_back(Rec.URL, Rec.LinkDbId);
}

void TParser::SetStatusMessage(TParser* Parser, const std::string& Text, bool HoldUntilEnd) {
    if (!Parser) return;
    Parser->statusText_ = Text;
    if (HoldUntilEnd)
        Parser->limitReached_ = true;
    else
        PostStatusMessage(Parser);
}

void TParser::PostStatusMessage(TParser* Parser) {
    if (!Parser) return;
    PostQueueText(WM_QUEUE_MESSAGE, Parser->limitReached_ ? 1 : 0, Parser->statusText_);
}

void TParser::PostLimitMessage(TParser* Parser) {
    if (!Parser) return;
    PostQueueText(WM_SUSPEND_PROJECT, WParam(Parser->projectSerial_), Parser->statusText_);
}

void TParser::ReportError(int N, const std::string& What, int StageNo) {
    const std::string M = "Parser error " + std::to_string(N) + ": " + What + " URL: " + url_;
    const std::string S = "Parser state: " + stateText_;
    PostQueueText(WM_QUEUE_MESSAGE, 0, M);
    if (N != 2) PostQueueText(WM_QUEUE_MESSAGE, 0, S);
    WriteDebugLog(M, true);
    if (N != 2) WriteDebugLog(N == 0 ? S + "-" + std::to_string(StageNo) : S, true);
}

// The downloaded bytes go into their final file (through the download store).
void TParser::FinishFile() {
    TGetRec& R = *record_;
    TGetRecWork& W = R.Work();
    TDClass* P = R.Project;
    const std::int64_t B = std::int64_t(R.Data.Length);
    stage_ = 0;
    const std::string Root = DownloadRootOf(P);
    if (R.Encoded() && !R.Data.Empty() && W.CopyFrom.empty()) {
        // An encoded (gzip, deflate) body in memory is unpacked into the ".primary" companion, which the parse
        // reads; a body that cannot be unpacked (or would unpack beyond the limit) is kept as it
        // came and parsed unchanged.
        stage_ = 1;
        const std::string Primary = R.FName + ".primary";
        StoreRequest Req;
        Req.Root = Root;
        Req.Target = Primary;
        Req.Decode = R.Coding;
        Req.UnpackLimit = std::uint64_t(ParseTextLimit());
        Req.Marker = P;
        std::string Raw(R.Data.View());
        Req.Body = StoreBytes::Take(std::move(R.Data.Bytes), R.Data.Length);
        R.Data.Clear();
        stage_ = 2;
        StoreResult Res = RunInStore(std::move(Req));
        if (Res.Outcome == StoreOutcome::TooLarge) {
            StoreRequest Plain;
            Plain.Root = Root;
            Plain.Target = Primary;
            Plain.Body = StoreBytes::Of(std::move(Raw));
            Plain.Marker = P;
            Res = RunInStore(std::move(Plain));
            Res.Outcome = StoreOutcome::StoredUndecoded;
        }
        stage_ = 3;
        if (Res.Outcome == StoreOutcome::Stored && P && Res.Size > 0 && B > 0 && B < Res.Size) {
            std::lock_guard<CriticalSection> G(EngineLocks().ProjectCountersLock);
            P->SSiz += Res.Size - B;
        }
        if (Res.Outcome != StoreOutcome::Stored) R.Coding = ContentCoding::Identity;
        if (Res.Succeeded()) W.ParseSource = Primary;
        stage_ = 7;
    } else if (!W.CopyFrom.empty() && !W.CopyTo.empty()) {
        // A Flash file: the received bytes (unpacked when they came encoded) become the
        // target before the parse reads it.
        stage_ = 4;
        StoreRequest Req;
        Req.Root = Root;
        Req.Target = W.CopyTo;
        Req.Decode = R.Coding;
        Req.UnpackLimit = std::uint64_t(ParseTextLimit());
        Req.Marker = P;
        if (!R.Data.Empty()) {
            Req.Body = StoreBytes::Take(std::move(R.Data.Bytes), R.Data.Length);
            R.Data.Clear();
        } else {
            Req.Source = W.CopyFrom;
        }
        const StoreResult Res = RunInStore(std::move(Req));
        stage_ = 6;
        if (Res.Outcome != StoreOutcome::Stored) R.Coding = ContentCoding::Identity;
        stage_ = 7;
    } else if (R.Encoded() && !W.Temp.empty() && R.Data.Empty()) {
        // The received file in the temporary folder is unpacked in place.
        stage_ = 8;
        const std::string Uz = W.Temp + "uz";
        int Res = 1;
        try {
            Res = GUnZipFile(W.Temp, Uz, std::uint64_t(ParseTextLimit()), R.Coding);
        } catch (const std::exception& E) {
            WriteDebugLog("Unpacking " + W.Temp + " failed: " + E.what(), true);
        }
        stage_ = 9;
        // The unpacked copy takes the received file's place in one step; when it cannot, the
        // received file stays as it came (a delete and copy lost it when the copy failed).
        if (Res == 0 && !RenameFile(Uz, W.Temp, true)) {
            WriteDebugLog("Unpacked copy could not replace " + W.Temp + ": kept as received", true);
            Res = 2;
        }
        if (Res != 0 && PathExists(Uz) && !DeleteFile(Uz))
            WriteDebugLog("Leftover unpacked copy could not be deleted: " + Uz, true);
        R.Coding = ContentCoding::Identity;
        stage_ = 10;
    }
    if (R.Data.Empty() && !W.WaitFor.empty()) {
        // The received file is still on its way to its ".primary" name.
        if (auto Moving = W.WaitForDone) {
            while (!Terminated() && !Moving->Wait(100) && ProjectRunning(projectSerial_)) {
            }
        }
        W.Temp.clear();
    }
    stage_ = 11;
}

void TParser::SettleFoundLinks() {
    // Links the project kept aside join the page's own.
    for (TFoundLink& L : retakes_) foundLinks_.push_back(std::move(L));
    retakes_.clear();
    // Found links are examined in key order; entries added meanwhile go to the end.
    std::stable_sort(foundLinks_.begin(), foundLinks_.end(),
                     [](const TFoundLink& A, const TFoundLink& B) { return A.Key < B.Key; });
    HandleExistingFiles();
    if (StopRequested()) {
        for (TFoundLink& L : foundLinks_) {
            if (!L.Rec || L.Rec->ToOnNewFile) continue;
            if (L.Rec->Project && !L.Rec->Ext().ParseSource.empty())
                L.Rec->Project->DecParsePending(1);
            ReleaseGetRec(L.Rec);
            L.Rec = nullptr;
        }
    }
}

bool TParser::LinkNamesOwnFile() const {
    if (!record_) return false;
    const std::string Own = LowerAscii(record_->FName);
    const std::string Target =
        record_->HasWork() ? LowerAscii(record_->Ext().ParseTarget) : std::string();
    for (const std::vector<TFoundLink>* List : {&foundLinks_, &retakes_})
        for (const TFoundLink& L : *List) {
            if (!L.Rec || L.Rec->FName.empty()) continue;
            const std::string Name = LowerAscii(L.Rec->FName);
            if (Name == Own || Name == Target) return true;
        }
    return false;
}

bool TParser::HandLinksAhead() {
    if (linksAheadTried_ || !deliverLinks_ || !record_) return false;
    linksAheadTried_ = true;
    if (foundLinks_.empty() && retakes_.empty()) return false;
    return DeliverFoundLinksAhead();
}

void TParser::HandPartIfFull() {
    if (foundLinks_.size() < kLinksPerPart || partsRefused_ || aheadFailed_ || !deliverLinks_ ||
        !record_)
        return;
    if (!DeliverFoundLinksAhead()) partsRefused_ = true;
}

bool TParser::DeliverFoundLinksAhead() {
    // Nothing may leave the commit this runs in: a failure keeps the links for the record's own
    // delivery.
    try {
        if (LinkNamesOwnFile()) return false;
        SettleFoundLinks();
        auto Pack = std::make_unique<TParsedRecord>();
        Pack->FoundLinks = std::move(foundLinks_);
        foundLinks_.clear();
        keyIndex_.clear();
        indexedLinks_ = 0;
        Pack->ProjectSerial = projectSerial_;
        Pack->StopRequested = StopRequested();
        Pack->Parser = this;
        deliverLinks_(std::move(Pack));
        return true;
    } catch (const std::exception& E) {
        // As at the record's hand-over: the links go as they are, examined no further.
        aheadFailed_ = true;
        ReportError(4, E.what(), 0);
    }
    return false;
}

void TParser::PageWalked() {
    if (!HandLinksAhead()) return;
    // The main thread, woken by the links, is often put on this thread's processor: it goes
    // first, rather than wait there while this thread makes and writes the page's file.
    ::sched_yield();
}

TParser::WaitNoticeScope::WaitNoticeScope(TParser& Parser)
    : set(bool(Parser.onStoreWait_) || bool(Parser.deliverLinks_)) {
    if (!set) return;
    TParser* P = &Parser;
    SetStoreWaitNotice({[P] {
                            P->HandLinksAhead();
                            if (P->onStoreWait_) P->onStoreWait_(true);
                        },
                        [P] {
                            if (P->onStoreWait_) P->onStoreWait_(false);
                        }});
}

TParser::WaitNoticeScope::~WaitNoticeScope() {
    if (set) SetStoreWaitNotice({});
}

// The rest of the parses whose pages the store put in place after their parsers' threads had
// gone, in the order the store ended them: at most kCommitEndThreads pooled threads at a time
// take them one after another (a batch of commits ending together makes no burst of threads),
// and each parser is freed after its end. One thread takes them while it keeps up; another is
// woken only once kCommitEndsBehind of them wait behind it, so that a batch of a few commits
// costs the store's writer one wake-up rather than one per thread.
inline constexpr int kCommitEndThreads = 2;
inline constexpr std::size_t kCommitEndsBehind = 4;

class TParseAfterCommit final : public Thread {
public:
    TParseAfterCommit() { SetFreeOnTerminate(true); }
    // Queues Parser's end; the parser's own thread has ended or is ending.
    static void Add(TParser* Parser) {
        TEnds& E = Ends();
        {
            std::lock_guard<std::mutex> G(E.Lock);
            E.Waiting.push_back(Parser);
            // A thread that is taking them sees this one before it ends: it looks at the list
            // under this lock and leaves only when it is empty.
            if (E.Threads >= kCommitEndThreads) return;
            if (E.Threads > 0 && E.Waiting.size() < kCommitEndsBehind) return;
            ++E.Threads;
        }
        if (Started()) return;
        // No thread to be had now: the main thread tries again, and ends the parses itself
        // rather than lose their records when it still gets none.
        Thread::Queue([] {
            if (Started()) return;
            WriteDebugLog("No thread for the end of a parse: it ends on the main thread", true);
            EndWaiting();
        });
    }

protected:
    void Execute() override { EndWaiting(); }

private:
    struct TEnds {
        std::mutex Lock;
        std::deque<TParser*> Waiting;
        int Threads = 0;  // threads ending them (or about to)
    };
    static TEnds& Ends() {
        static auto* E = new TEnds();  // outlives every thread that may still use it
        return *E;
    }
    static bool Started() {
        auto* T = new TParseAfterCommit();
        if (T->Start()) return true;
        delete T;
        return false;
    }
    // Ends the waiting parses until none is left.
    static void EndWaiting() {
        TEnds& E = Ends();
        for (;;) {
            TParser* P = nullptr;
            {
                std::lock_guard<std::mutex> G(E.Lock);
                if (E.Waiting.empty()) {
                    --E.Threads;
                    return;
                }
                P = E.Waiting.front();
                E.Waiting.pop_front();
            }
            P->FinishAfterCommit();
            delete P;  // waits for the end of the parser's own thread first
        }
    }
};

void TParser::EndPageCommit() {
    try {
        commitLater_->Finish(*record_, this, commitEnds_->Result);
    } catch (const std::exception& E) {
        ReportError(4, E.what(), 0);
    }
}

void TParser::FinishAfterCommit() {
    if (onCommitPending_) onCommitPending_(false);
    if (!IsMainThread()) ApplyThreadPriority(priority_);
    std::optional<WaitNoticeScope> Notice(std::in_place, *this);
    EndPageCommit();
    HandOver(Notice);
}

void TParser::Execute() {
    ApplyThreadPriority(priority_);
    if (!record_) {
        if (onEnded_) onEnded_(this);
        return;
    }
    // The notice belongs to this parse: the pooled thread's next job must not find it. The wait
    // for the page's commit begins once the walk is over: the found links go ahead then.
    std::optional<WaitNoticeScope> WaitNotice(std::in_place, *this);
    // A saved file that has to become a folder is converted first.
    try {
        if (record_->HasWork() && !record_->Ext().ConvertPath.empty())
            ConvertFileToFolder(*record_);
    } catch (const std::exception& E) {
        url_ = record_->URL;
        ReportError(0, E.what(), 0);
    }
    stateText_.clear();
    url_ = record_->URL;
    // Finishing the file.
    try {
        FinishFile();
    } catch (const std::exception& E) {
        ReportError(0, E.what(), stage_);
        record_->Data.Clear();
    } catch (...) {
        // Nothing may leave the parser thread: the record still goes back to the queue.
        ReportError(0, "unknown", stage_);
        record_->Data.Clear();
    }
    // Setting up.
    try {
        record_->Work().CopyFrom.clear();
        record_->Work().CopyTo.clear();
        limitReached_ = false;
        record_->ParseThread = this;
        urlDb_ = std::make_unique<TDBURLs2>();
        // The thread's id as the standard library prints it, without a stream.
        OpenUrlDatabase(*urlDb_, "TS_" + std::to_string(static_cast<unsigned long>(pthread_self())));
        if (onCommitPending_) {
            commitLater_ = std::make_unique<TPageCommitLater>();
            commitEnds_ = std::make_shared<TCommitEnds>();
            commitEnds_->Parser = this;
            commitLater_->Done = [Ends = commitEnds_](const StoreResult& Result) {
                Ends->Result = Result;
                // Before the parser's thread has ended, the parse goes on there.
                if (Ends->Ended()) TParseAfterCommit::Add(Ends->Parser);
            };
        }
    } catch (const std::exception& E) {
        ReportError(1, E.what(), 0);
    }
    // Parsing.
    try {
        stateText_.clear();
        TGetRec& R = *record_;
        TParseCall Call;
        Call.SourceFile = R.Ext().ParseSource;
        Call.TargetFile = R.Ext().ParseTarget;
        Call.Writable = R.Writable;
        Call.DeleteSource = R.DeleteTemp;
        Call.UrlDbSession = urlDb_.get();
        Call.Parser = this;
        Call.StateText = &stateText_;
        Call.CommitLater = commitLater_.get();
        handedTarget_.clear();
        TParseOutcome Out = ProcessDownloadedFile(R, Call);
        handedTarget_ = std::move(Out.HandedTarget);
        handedSize_ = Out.HandedSize;
    } catch (const std::exception& E) {
        ReportError(2, E.what(), 0);
    } catch (...) {
        // Nothing may leave the parser thread: the record still goes back to the queue.
        ReportError(2, "unknown", 0);
    }
    // Closing.
    try {
        if (urlDb_) CloseUrlDatabase(*urlDb_);
        urlDb_.reset();
    } catch (const std::exception& E) {
        ReportError(3, E.what(), 0);
    }
    stateText_.clear();
    if (commitLater_ && commitLater_->Submitted) {
        // The page is with the store: this thread goes back to the pool, and the parse goes on
        // once the store has put the page in place, here when that has happened already.
        WaitNotice.reset();
        if (onCommitPending_) onCommitPending_(true);
        SetFreeOnTerminate(false);
        if (!commitEnds_->Ended()) return;
        SetFreeOnTerminate(true);
        if (onCommitPending_) onCommitPending_(false);
        WaitNotice.emplace(*this);
        EndPageCommit();
    }
    HandOver(WaitNotice);
}

std::int64_t TParser::SavedSize(const std::string& Name) const {
    // The parse's own output, once in place under Name, is as large as the parse wrote it. One
    // handed over without a wait is in place only when the store said so.
    const bool InPlace =
        !handedTarget_.empty() && handedTarget_ == Name &&
        (!commitLater_ || !commitLater_->Submitted || commitEnds_->Result.Succeeded());
    return InPlace ? handedSize_ : FileSize64ByName(Name);
}

void TParser::HandOver(std::optional<WaitNoticeScope>& Notice) {
    auto Pack = std::make_unique<TParsedRecord>();
    try {
        TGetRec& R = *record_;
        if (R.Writable && !R.Ext().Temp.empty() && PathExists(R.Ext().Temp) &&
            !DeleteFile(R.Ext().Temp))
            WriteDebugLog("Received file could not be deleted: " + R.Ext().Temp, true);
        if (!aheadFailed_) SettleFoundLinks();
        const std::int64_t Size = SavedSize(R.FName);
        if (Size > 0) R.Received = std::int32_t(std::min<std::int64_t>(Size, INT32_MAX));
        // The page is nearly always its own target: one answer serves both.
        Pack->TargetSize = R.Ext().ParseTarget == R.FName ? Size : SavedSize(R.Ext().ParseTarget);
        R.ParseThread = nullptr;
    } catch (const std::exception& E) {
        ReportError(4, E.what(), 0);
    }
    Pack->Record = record_;
    record_ = nullptr;
    Pack->FoundLinks = std::move(foundLinks_);
    foundLinks_.clear();
    keyIndex_.clear();
    indexedLinks_ = 0;
    Pack->DbLinks = std::move(dbLinks_);
    Pack->HasDbLinks = reportDbLinks_;
    Pack->KnownLinks = std::move(knownLinks_);
    Pack->ProjectSerial = projectSerial_;
    Pack->StopRequested = StopRequested();
    Pack->Parser = this;
    if (limitReached_) {
        TDClass* P = ProjectBySerial(projectSerial_);
        if (P &&
            LowerAscii(P->AdditionalOptions).find("suspendtofileonlimit=") != std::string::npos)
            PostLimitMessage(this);
        else
            PostStatusMessage(this);
    }
    Notice.reset();
    // The backlog forgets this parser, then takes the record.
    if (onEnded_) onEnded_(this);
    if (deliver_) deliver_(std::move(Pack));
}

}  // namespace tw
