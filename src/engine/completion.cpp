// The done handling of a download record and its status table.
#include "engine/completion.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/get_rec.h"
#include "engine/receive_files.h"
#include "engine/proxy_lines.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/reply_callbacks.h"
#include "engine/reply_common.h"
#include "engine/request.h"
#include "foundation/file_util.h"
#include "foundation/hash_strings.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "platform/thread.h"
#include "store/download_store.h"
#include "store/log_writer.h"
#include "store/overflow_dirs.h"
#include "store/project.h"

namespace tw {

namespace {

void DetachClient(TGetRec& Rec, THTTPClient* C) {
    if (!C) return;
    C->OnHeader = nullptr;
    C->OnFirstData = nullptr;
    C->OnWrite = nullptr;
    C->OnGetLocalFile = nullptr;
    C->OnSaveAs = nullptr;
    C->OnDone = nullptr;
    C->OnGetCookie = nullptr;
    C->OnDelayDone = nullptr;
    C->OwnerRecord = nullptr;
    C->SetBusy(false);
    if (Rec.Client == C) Rec.Client = nullptr;
}

bool RetryAllowedThroughProxy(const TGetRec& Rec, int ProxyKind) {
    (void)Rec;
    return ProxyKind == PROXY_HTTP;
}

}  // namespace

// ---- Small operations ----------------------------------------------------------------------

StoreSourceFile ReceivedFile::TakeFor(std::string_view Source) {
    if (File.Fd() < 0 || Name.empty() || Source != Name) return {};
    return std::move(File);
}

void DiscardBody(TGetRec& Rec, bool Decrement) {
    if (Rec.FileHandle != -1) {
        CloseFile(Rec.FileHandle);
        Rec.FileHandle = -1;
    }
    if (Rec.HasWork() && !Rec.Ext().Temp.empty()) {
        const std::string T = Rec.Ext().Temp;
        if (IsReceiveFile(T)) DeleteFile(T);
        Rec.Work().Temp.clear();
    }
    Rec.Data.Clear();
    if (Rec.HasWork()) Rec.Work().BodyBytes = 0;
    if (Decrement && Rec.Project) Rec.Project->DecParsePending(1);
}

void FinishProjectWhenIdle(TDClass& Project) { Project.CheckFinished(); }

void FinishRecord(TGetRec& Rec) {
    TDClass* P = Rec.Project;
    if (P) {
        P->DecParsePending(1);
        FinishProjectWhenIdle(*P);
    }
    ReleaseGetRec(&Rec);
}

void QueueAgain(TGetRec& Rec, bool Front) {
    TQueueManager* M = QueueManager();
    if (!M) {
        ReleaseGetRec(&Rec);
        return;
    }
    M->Requeue(&Rec, Front, true, true);
}

bool NextMirror(TGetRec& Rec) {
    if (!Rec.HasWork() || !Rec.Ext().Mirrors || Rec.Ext().Mirrors->Count() == 0) return false;
    TStringList& L = *Rec.Work().Mirrors;
    Rec.URL = L[0];
    L.Delete(0);
    return true;
}

void AddToParseBacklog(TGetRec& Rec, const std::string& Source, const std::string& Target,
                       bool Writable, bool DeleteSource) {
    TGetRecWork& W = Rec.Work();
    W.ParseSource = Source;
    W.ParseTarget = Target;
    Rec.Writable = Writable;
    Rec.DeleteTemp = DeleteSource;
    if (ReplyHooks().ParseBacklog) {
        ReplyHooks().ParseBacklog(Rec);
        return;
    }
    // No parser: the file goes into place as it is.
    if (Writable && Source != Target) {
        StoreRequest R;
        R.Root = DownloadRootOf(Rec.Project);
        R.Target = Target;
        if (Rec.Data.Bytes && Source.empty()) {
            R.Body = StoreBytes::Take(std::move(Rec.Data.Bytes), Rec.Data.Length);
        } else if (!Source.empty()) {
            R.Source = Source;
            R.MoveSource = DeleteSource;
        }
        R.Decode = Rec.Coding;
        R.Marker = Rec.Project;
        // The source may still be on its way into place (a received file moved to its
        // ".primary" name): the store takes that move first.
        R.After = W.WaitForDone;
        if (W.PageDescr)
            R.Records.push_back({StoreRecord::Kind::Put, FolderOf(Target), *W.PageDescr});
        R.Done = ReportWhenStored(Rec, Rec.Received);
        if (R.Body.Given || !R.Source.empty()) SubmitToStore(std::move(R));
        if (DeleteSource) W.Temp.clear();
    } else {
        if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(Rec);
        if (TQueueManager* M = QueueManager(); M && M->OnFileSaved)
            M->OnFileSaved(Rec, Rec.Received);
    }
    Rec.Data.Clear();
    FinishRecord(Rec);
}

std::function<void(const StoreResult&)> ReportWhenStored(const TGetRec& Rec, std::int64_t Size) {
    std::shared_ptr<TGetRec> Copy(new TGetRec(), [](TGetRec* R) { ReleaseGetRec(R); });
    Copy->Assign(Rec);
    const std::uint64_t Serial = Rec.Project ? Rec.Project->Serial() : 0;
    return [Copy, Size, Serial](const StoreResult& Result) {
        if (!Result.Succeeded()) {
            ReportStoreFailure(Result);
            return;
        }
        Thread::Queue([Copy, Size, Serial] {
            if (Copy->Project && ProjectBySerial(Serial) != Copy->Project) return;
            if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(*Copy);
            if (TQueueManager* M = QueueManager(); M && M->OnFileSaved) M->OnFileSaved(*Copy, Size);
        });
    };
}

void ReportStoreFailure(const StoreResult& Result) {
    char Code[16];
    std::snprintf(Code, sizeof Code, "%08X", unsigned(Result.WindowsError()));
    const std::string Text =
        "Error writing file: " + Result.Target + " Error code=" + Code + " " + Result.ErrorText();
    // A full disk stops the downloads: nothing more could be kept.
    PostQueueText(WM_QUEUE_MESSAGE, Result.Error == ENOSPC ? 1 : 0, Text);
    PostQueueText(WM_STORE_FAILED, WParam(Result.Error), Result.Target);
}

// ---- Completeness ------------------------------------------------------------------------------

bool BodyLooksComplete(TGetRec& Rec, std::string_view Kind, std::string_view Body) {
    const auto Len = std::int32_t(std::min<std::size_t>(Body.size(), INT32_MAX));
    auto Raise = [&] { Rec.MaxSize = std::max(Rec.MaxSize, Len); };
    if (Kind == "html") {
        if (ContainsCI(Body, "</html") || ContainsCI(Body, "</body")) return true;
        if (Rec.MaxSize == Len) return true;
        if (ContainsCI(Body, "<html") || Body.size() <= 1000) {
            Raise();
            const std::string Last(
                Body.substr(Body.size() - std::min<std::size_t>(100, Body.size())));
            TGetRecWork& W = Rec.Work();
            if (!W.LastSignature.empty() && W.LastSignature == Last) {
                W.LastSignature.clear();
                return true;
            }
            if (W.LastSignature.empty()) W.LastSignature = Last;
            return false;
        }
        return true;
    }
    if (Kind == "gif") {
        if (!StartsWith(Body, "GIF") || Rec.MaxSize == Len) return true;
        if (Body.size() >= 2 && Body.substr(Body.size() - 2) == std::string_view("\x00\x3B", 2))
            return true;
        Raise();
        return false;
    }
    if (Kind == "jpeg") {
        if (!StartsWith(Body, "\xFF\xD8\xFF\xE0") || Rec.MaxSize == Len) return true;
        if (EndsWith(Body, "\xFF\xD9") || EndsWith(Body, "\xFF\xD9\x0A")) return true;
        Raise();
        return false;
    }
    return true;
}

// ---- The done handling -----------------------------------------------------------------------

namespace {

// The status table once the reply counts as usable.
void StatusTable(TGetRec& Rec, int ProxyKind, bool Empty, ReceivedFile& Received);

// ---- Servers out of reach for the rest of a run ----

// A failure that says the server itself cannot be reached, not that one file went wrong.
bool ServerUnreachable(const TFailure& Why) {
    return Why.Reason == TFailureReason::HostNotFound ||
           Why.Reason == TFailureReason::ConnectionRefused ||
           Why.Reason == TFailureReason::Unreachable;
}

struct TFailedServers {
    std::mutex M;
    // By the project's serial, then by the server's lower-cased "scheme://host:port/".
    std::unordered_map<std::uint64_t, std::unordered_map<std::string, TFailure>> Of;
    // The tries of a server that failed since it last answered, whichever records made them.
    std::unordered_map<std::uint64_t, std::unordered_map<std::string, std::int32_t>> Tries;
    // Servers with failed tries counted: while none, an answer takes no lock.
    std::atomic<std::int32_t> Counted{0};
};

TFailedServers& FailedServers() {
    static TFailedServers S;
    return S;
}

std::string FailedServerKey(const TGetRec& Rec) { return LowerAscii(ServerPrefix(Rec.URL)); }

void MarkServerFailed(const TGetRec& Rec, const TFailure& Why) {
    std::string Key = FailedServerKey(Rec);
    if (Key.empty() || !Rec.Project) return;
    TFailedServers& S = FailedServers();
    std::lock_guard<std::mutex> L(S.M);
    S.Of[Rec.Project->Serial()].emplace(std::move(Key), Why);
}

// One more failed try of the record's server; the server's failed tries since it last answered.
std::int32_t CountServerFailure(const TGetRec& Rec) {
    std::string Key = FailedServerKey(Rec);
    if (Key.empty() || !Rec.Project) return 0;
    TFailedServers& S = FailedServers();
    std::lock_guard<std::mutex> L(S.M);
    auto [It, Added] = S.Tries[Rec.Project->Serial()].try_emplace(std::move(Key), 0);
    if (Added) S.Counted.fetch_add(1, std::memory_order_relaxed);
    return ++It->second;
}

// The record's server answered: its failed tries start from none again.
void NoteServerAnswered(const TGetRec& Rec) {
    TFailedServers& S = FailedServers();
    if (S.Counted.load(std::memory_order_relaxed) == 0 || !Rec.Project) return;
    std::lock_guard<std::mutex> L(S.M);
    const auto P = S.Tries.find(Rec.Project->Serial());
    if (P == S.Tries.end()) return;
    if (P->second.erase(FailedServerKey(Rec)) > 0) S.Counted.fetch_sub(1, std::memory_order_relaxed);
}

bool FailedServer(const TGetRec& Rec, TFailure& Why) {
    if (!Rec.Project) return false;
    TFailedServers& S = FailedServers();
    std::lock_guard<std::mutex> L(S.M);
    const auto P = S.Of.find(Rec.Project->Serial());
    if (P == S.Of.end() || P->second.empty()) return false;
    const auto It = P->second.find(FailedServerKey(Rec));
    if (It == P->second.end()) return false;
    Why = It->second;
    return true;
}

// The end of a record that is not tried again: counted as aborted or failed (and reported), then
// finished.
void EndAsFailed(TGetRec& Rec, TDoneCode Kind, const TFailure& Why) {
    TDClass* P = Rec.Project;
    if (P->GetRunMode() != TRunMode::RestoreMap) {
        if (Kind == TDoneCode::Failed) {
            ++P->SAbr;
        } else {
            ++P->SErr;
            if (TQueueManager* M = QueueManager(); M && M->OnRecordFailed) M->OnRecordFailed(Rec, Why);
        }
    }
    FinishRecord(Rec);
}

void FailurePath(TGetRec& Rec, TDoneCode Kind, const TFailure& Why, bool ThroughProxy) {
    TDClass* P = Rec.Project;
    DiscardBody(Rec, false);
    if (NextMirror(Rec)) {
        P->DecParsePending(1);
        QueueAgain(Rec);
        return;
    }
    // A server out of reach: its tries are counted together, whichever records made them, so
    // records started at once do not spend theirs in step. As many failed tries as one record
    // has (without an answer between them), or the last try of one record, decide it for the
    // run; the records that were already waiting to try again give up now.
    const bool Unreachable = Kind != TDoneCode::SizeLimit && Kind != TDoneCode::Failed &&
                             !ThroughProxy && ServerUnreachable(Why);
    if (Unreachable) {
        TFailure Earlier;
        const std::int32_t ServerTries = CountServerFailure(Rec);
        if (Rec.Retries != 1 && (FailedServer(Rec, Earlier) ||
                                 ServerTries >= BrokenTransferTries(CurrentOptions()->Retries)))
            Rec.Retries = 1;
        if (Rec.Retries == 1) MarkServerFailed(Rec, Why);
    }
    if (Kind != TDoneCode::SizeLimit && Kind != TDoneCode::Failed && Rec.Retries != 1) {
        if (Rec.Retries > 1) --Rec.Retries;
        P->DecParsePending(1);
        QueueAgain(Rec);
        return;
    }
    EndAsFailed(Rec, Kind, Why);
}

void UseProxy(TGetRec& Rec) {
    TDClass* P = Rec.Project;
    const std::string Location = HeaderField(Rec.Ext().Header, "location");
    if (StartsWithLower(Location, "rtsp://")) {
        std::string Rest = Location.substr(7);
        const auto LastDigit = Rest.find_last_of("0123456789");
        Rest = LastDigit == std::string::npos ? std::string() : Rest.substr(0, LastDigit + 1);
        // Only a proxy the user already configured is taken from a server's answer.
        const std::string Line = "5," + Rest;
        bool Known = false;
        auto Matches = [&](const TStringList& L) {
            for (int I = 0; I < L.Count(); ++I) {
                std::string E(TrimBlanks(L[I]));
                const auto Hash = E.find('#');
                if (Hash != std::string::npos) E = std::string(TrimBlanks(E.substr(0, Hash)));
                const auto At = E.find('@');
                if (At != std::string::npos) E = E.substr(At + 1);
                const auto Comma = E.find(',');
                if (Comma != std::string::npos && Comma < 3) E = E.substr(Comma + 1);
                if (!Rest.empty() && LowerAscii(E) == LowerAscii(Rest)) return true;
            }
            return false;
        };
        const auto Opt = CurrentOptions();
        Known = Matches(P->ProxyList) || (Opt && Matches(Opt->ProxyList));
        if (Known) {
            Rec.RTSPProxy = Line;
            DiscardBody(Rec, true);
            QueueAgain(Rec);
            return;
        }
    }
    DiscardBody(Rec, false);
    FinishRecord(Rec);
}

void StatusTable(TGetRec& Rec, int ProxyKind, bool Empty, ReceivedFile& Received) {
    TDClass* P = Rec.Project;
    const std::int32_t S = Rec.Status;
    auto CountAndFinish = [&] {
        ++P->S400;
        DiscardBody(Rec, false);
        FinishRecord(Rec);
    };
    auto Retry = [&] {
        if (Rec.Retries > 1) --Rec.Retries;
        DiscardBody(Rec, true);
        QueueAgain(Rec);
    };
    auto Mirror = [&] {
        if (!NextMirror(Rec)) return false;
        DiscardBody(Rec, true);
        QueueAgain(Rec);
        return true;
    };
    const bool ThroughProxy = RetryAllowedThroughProxy(Rec, ProxyKind);
    if (S == 200) {
        StoreDownloadedFile(Rec, Empty, Received);
    } else if (S == 301 || S == 302 || S == 303 || S == 307) {
        HandleRedirect(Rec);
    } else if (S == 304) {
        HandleNotModified(Rec);
    } else if (S == 305) {
        UseProxy(Rec);
    } else if (S == 400) {
        if (Mirror()) return;
        if (Rec.Retries == 1 || !ThroughProxy)
            CountAndFinish();
        else
            Retry();
    } else if (S == 401) {
        HandleCredentials(Rec);
    } else if (S == 402 || S == 403) {
        if (Mirror()) return;
        if (Rec.Retries < 2 || !StartsWithLower(Rec.URL, "rtsp://"))
            CountAndFinish();
        else
            Retry();
    } else if (S == 404) {
        if (Mirror()) return;
        P->AddFailedFiles(1);
        P->AddLoadedFiles(1);
        ++P->S400;
        if (P->OldFiles) {
            // The current-files set no longer holds this name.
            const std::string Name = StripOverflowFolder(Rec.FName);
            P->OldFiles->Invalidate(Name);
            P->OldFiles->Invalidate(LowerAscii(Name));
        }
        if (Rec.Automatic && P->When == 0 && P->Once && P->PrevWhen > 0) {
            const std::string U = LowerAscii(Rec.URL) + "\r\n";
            const std::string T = LowerAscii(P->URL) + "\r\n";
            if (StartsWith(U, T)) P->When = P->PrevWhen;
        }
        DiscardBody(Rec, false);
        FinishRecord(Rec);
    } else if (S >= 405 && S <= 499) {
        if (Mirror()) return;
        CountAndFinish();
    } else if (S >= 500 && S <= 599) {
        if (Mirror()) return;
        if (Rec.Retries == 1 || (!ThroughProxy && S != 503))
            CountAndFinish();
        else
            Retry();
    } else {
        DiscardBody(Rec, false);
        FinishRecord(Rec);
    }
}

std::string ReadBodyForCheck(const TGetRec& Rec, bool& Have) {
    Have = false;
    if (Rec.Data.Bytes) {
        Have = true;
        return std::string(Rec.Data.View());
    }
    if (Rec.HasWork() && !Rec.Ext().Temp.empty()) {
        const std::int64_t Size = FileSizeByName(Rec.Ext().Temp);
        if (Size < 0 || Size > kMaxCheckedBody) return {};
        Have = true;
        const FileHandle H = OpenFileRead(Rec.Ext().Temp);
        std::string Out = ReadStrFromHandle(H, Size);
        CloseFile(H);
        return Out;
    }
    return {};
}

}  // namespace

void ForgetFailedServers(const TDClass& Project) {
    TFailedServers& S = FailedServers();
    std::lock_guard<std::mutex> L(S.M);
    S.Of.erase(Project.Serial());
    const auto P = S.Tries.find(Project.Serial());
    if (P == S.Tries.end()) return;
    S.Counted.fetch_sub(std::int32_t(P->second.size()), std::memory_order_relaxed);
    S.Tries.erase(P);
}

bool FailRecordOfFailedServer(TGetRec& Rec) {
    TDClass* P = Rec.Project;
    TFailure Why;
    if (!P || !FailedServer(Rec, Why)) return false;
    // The same way out as a transfer that failed on its last try.
    DetachClient(Rec, Rec.Client);
    P->IncParsePending();
    Rec.Busy = false;
    if (TQueueManager* M = QueueManager()) M->RemoveFromQueue(&Rec);
    DiscardBody(Rec, false);
    EndAsFailed(Rec, TDoneCode::NoConnection, Why);
    return true;
}

void RecordOnDone(TGetRec& Rec, THTTPClient* C, TDoneCode Code) {
    TDoneCode Kind = Code;
    TDClass* P = Rec.Project;
    if (!Rec.Busy || (!C && Rec.Status != 304)) return;
    TQueueManager* M = QueueManager();
    if (!P) {
        DetachClient(Rec, C);
        Rec.Busy = false;
        DiscardBody(Rec, false);
        if (M) M->RemoveFromQueue(&Rec);
        ReleaseGetRec(&Rec);
        return;
    }
    TGetRecWork& W = Rec.Work();
    // The record is no longer busy and its file is closed; what the client knows of the reply
    // is taken before the client is let go.
    P->IncParsePending();
    Rec.Busy = false;
    const bool Empty = W.BodyBytes == 0 && Rec.FileHandle == -1 && !Rec.Data.Bytes;
    // The receive file's descriptor leaves the record: it goes to the store with the file when
    // the file is moved into place, and is closed when this completion ends otherwise.
    ReceivedFile Received;
    if (Rec.FileHandle != -1) {
        Received.Name = W.Temp;
        Received.File = StoreSourceFile(std::exchange(Rec.FileHandle, -1), Rec.FileOpened);
        Rec.FileOpened = 0;
    }
    int ProxyKind = PROXY_NONE;
    bool Complete = true;
    bool Cut = false;
    std::int64_t Announced = 0;
    // What the client knows of a failure, for its reason.
    ClientFailure ClientKind = ClientFailure::None;
    bool BodyDecoded = false;
    if (C) {
        const bool Warc = P->WarcHandle != InvalidHandle;
        TReplyFacts F = ReplyFactsOf(*C, Warc ? TReplyTexts::All : TReplyTexts::Header);
        ClientKind = F.Failure;
        BodyDecoded = F.BodyDecoded;
        ProxyKind = C->ProxyKind;
        Complete = F.Complete;
        Cut = F.Cut && !F.Complete;
        // A transfer that ended before any reply has no status (the client may still hold
        // the one of its previous transfer).
        Rec.Status = F.HeaderReceived ? F.Status : 0;
        W.Header = F.HeaderReceived ? std::move(F.Header) : std::string();
        Announced = F.HeaderReceived ? F.ContentLength : 0;
        // The request as sent is kept only for a project that writes it to its WARC file.
        if (Warc) W.RequestText = RedactLogSecrets(RequestTextAsShown(F.RequestText, Rec));
        W.ServerIp = F.Address;
        if (F.HeaderReceived && ProxyKind == PROXY_NONE) NoteServerAnswered(Rec);
    }
    THTTPClient* LogClient = C;
    const int SocketError = C ? C->SocketError() : 0;
    const bool SecureFailed = C && C->SecureFailure() != TlsFailure::None;
    DetachClient(Rec, C);
    const TProtocolKind Proto = C ? C->Protocol() : PROTO_HTTP;
    const std::int64_t Got = W.BodyBytes;

    // A body that broke off, or a reply that broke the protocol (no status line, a header
    // beyond its limit), is a failed transfer with the retries of a closed connection, never a
    // file to keep nor an end the owner chose.
    const bool ProtocolBroken =
        Kind == TDoneCode::Failed &&
        (ClientKind == ClientFailure::ProtocolError || ClientKind == ClientFailure::HeaderTooLarge);
    if ((Cut || ProtocolBroken) && Kind == TDoneCode::Failed) Kind = TDoneCode::Closed;

    // An encoded body that stops twice at the same length.
    if (!Complete && !Cut && Rec.Encoded() && Rec.Status == 200 && Rec.Received > 0 && Got == Rec.Received &&
        Rec.Received < Announced)
        Complete = true;

    // A search run only indexes what it found; otherwise the bytes received are counted.
    if (P->Search) {
        Rec.Received =
            std::int32_t(std::min<std::int64_t>(Announced > 0 ? Announced : Got, INT32_MAX));
        if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(Rec);
        if (Kind == TDoneCode::Failed && M && M->OnFileSaved) M->OnFileSaved(Rec, Rec.Received);
    } else {
        Rec.Received = std::int32_t(std::min<std::int64_t>(Got, INT32_MAX));
    }
    if (M && M->OnConnectionStatus) M->OnConnectionStatus(Rec, Rec.Status);

    // Aborted.
    if (Kind == TDoneCode::Aborted && !Complete) {
        DiscardBody(Rec, true);
        if (M) M->Requeue(nullptr, false, false, false);
        return;
    }

    // Link database.
    if (P->LinkDbFolder >= 0 && ReplyHooks().LinkDbAdd) {
        ReplyHooks().LinkDbAdd(Rec);
        P->LinkDbUsed = true;
    }

    // Web-archive replay pages.
    const auto& Rules = ReplySiteRules();
    if (Rec.Status == 200 && Rec.Data.Bytes &&
        ((!Rules.ArchivePrefixHttp.empty() && StartsWith(Rec.URL, Rules.ArchivePrefixHttp)) ||
         (!Rules.ArchivePrefixHttps.empty() && StartsWith(Rec.URL, Rules.ArchivePrefixHttps)))) {
        const std::string_view B = Rec.Data.View();
        static constexpr std::string_view Mark = "<p class=\"impatient\"><a href=\"";
        const auto At = B.find(Mark);
        if (B.find("Got an HTTP 302 response at crawl time") != std::string_view::npos &&
            At != std::string_view::npos) {
            const auto End = B.find('"', At + Mark.size());
            if (End != std::string_view::npos && End > At + Mark.size()) {
                Rec.Status = 302;
                W.Header +=
                    "Location: " + std::string(B.substr(At + Mark.size(), End - At - Mark.size())) +
                    "\r\n";
            }
        }
    }

    // Status corrections: error pages kept as pages, a CMS's HTML answer for a script or style
    // sheet, a page marked missing, a partial answer, an unchanged size.
    const std::int32_t S0 = Rec.Status;
    if (P->IgnoreErrors &&
        (S0 == 300 || S0 == 400 || S0 == 403 || S0 == 404 || S0 == 406 || S0 == 500 || S0 == 503) &&
        (Rec.KeepErrorPage || Got > 2000 || Rec.MIMEType.find("image/") != std::string::npos) &&
        W.Header.find("X-Generator: Drupal") == std::string::npos)
        Rec.Status = 200;
    if (Rec.Status == 200 && W.Header.find("X-Generator: Drupal") != std::string::npos &&
        Rec.MIMEType.find("html") != std::string::npos &&
        (EndsWithLower(Rec.URL, ".css") || EndsWithLower(Rec.URL, ".js")))
        Rec.Status = 404;
    if (Rec.Marked404 && !Rec.Forced) Rec.Status = 404;
    if (Rec.Status == 206 && Got > 0) Rec.Status = 200;
    if (P->CheckSize && Announced <= 0 && W.ExpectedLength > 0 && Got == W.ExpectedLength)
        Rec.Status = 304;

    // Whether the transfer succeeded.
    bool Ok = Complete;
    if (Announced <= 0 && Rec.Status > 0 && Kind != TDoneCode::Timeout && Kind != TDoneCode::Failed)
        Ok = true;
    if (Kind == TDoneCode::Failed) Ok = false;
    if (Rec.Status > 0 && (Rec.Status < 200 || Rec.Status > 255)) Ok = true;
    if (Kind == TDoneCode::SizeLimit) Ok = false;
    // Whatever the status became, a cut body is not stored.
    if (Cut && Rec.Status == 200) Ok = false;

    // What the body is checked for, and its content coding.
    std::string CheckKind;
    if (Rec.MIMEType.find("zip") != std::string::npos && Rec.Data.Bytes &&
        StartsWithLower(Rec.Data.View(), "<html>"))
        Rec.MIMEType = "text/html";
    if (Rec.MIMEType.find("text/html") != std::string::npos) {
        if (Rec.ScriptFile)
            Rec.MIMEType = "application/x-javascript";
        else if (!W.SkipCut)
            CheckKind = "html";
    } else if (Rec.MIMEType.find("image/gif") != std::string::npos) {
        CheckKind = "gif";
    } else if (Rec.MIMEType.find("image/jpeg") != std::string::npos) {
        CheckKind = "jpeg";
    }
    // A content coding is decoded whether or not it was asked for, as browsers do (unless the
    // client decoded it already); a ".gz" or ".tgz" file sent "gzip" is the file itself.
    Rec.Coding = BodyDecoded ? ContentCoding::Identity
                             : ContentCodingOf(HeaderField(W.Header, "content-encoding"));
    if (Rec.Coding == ContentCoding::Gzip &&
        (EndsWithLower(Rec.URL, ".tgz") || EndsWithLower(Rec.URL, ".gz")))
        Rec.Coding = ContentCoding::Identity;

    // Completeness.
    const bool HasBody = Rec.Data.Bytes || !W.Temp.empty();
    if (!Cut && !CheckKind.empty() && !P->NoFileCheck && !Rec.Encoded() &&
        (Kind == TDoneCode::Closed || Kind == TDoneCode::Timeout) && Rec.Status == 200 &&
        Proto == PROTO_HTTP && HasBody &&
        (Announced <= 0 || (Kind == TDoneCode::Closed && CheckKind == "html"))) {
        bool Have = false;
        const std::string Body = ReadBodyForCheck(Rec, Have);
        if (Have && !BodyLooksComplete(Rec, CheckKind, Body) && Rec.Retries > 1) {
            --Rec.Retries;
            if (M) M->OnClientLog(LogClient, kMsgProbablyIncomplete, DoneNumber(Kind), kLogMessage);
            DiscardBody(Rec, true);
            if (M) M->Requeue(nullptr, false, false, false);
            return;
        }
        Ok = true;
    }

    // The record leaves its queue unless it is a redirect to follow.
    const bool Redirect =
        Rec.Status == 301 || Rec.Status == 302 || Rec.Status == 303 || Rec.Status == 307;
    if (!(Ok && Redirect) && M) M->RemoveFromQueue(&Rec);

    // Too small without an announced length.
    const int G = RecordGroup(Rec);
    if (Rec.Status == 200 && G >= 0 && P->FT[std::size_t(G)].MinSizeOn && Announced <= 0 &&
        !Rec.Forced && Got < std::int64_t(P->FT[std::size_t(G)].MinSize) * 1024) {
        Ok = false;
        Kind = TDoneCode::SizeLimit;
    }

    // A cut or broken reply, a server out of reach or one that stays silent is tried as often
    // as the options' Retries says; their default (and 0, which never runs out) is bounded: a
    // server that always breaks off, refuses or says nothing must not hold the run.
    const bool Broken =
        Cut || Kind == TDoneCode::NoConnection || Kind == TDoneCode::Timeout || ProtocolBroken;
    if (!Ok && Broken) {
        const std::int32_t Tries = BrokenTransferTries(CurrentOptions()->Retries);
        if (Rec.Retries == 0 || Rec.Retries > Tries) Rec.Retries = Tries;
    }

    // A failure takes the failure path; success goes through the status table.
    if (!Ok) {
        FailurePath(Rec, Kind, TransferFailure(Kind, ClientKind, SocketError, SecureFailed),
                    ProxyKind != PROXY_NONE);
        return;
    }
    P->SLast = Rec.Status;
    StatusTable(Rec, ProxyKind, Empty, Received);
}

void InstallRecordReplyHandlers() {
    TRecordReplyHandlers H;
    H.OnHeader = RecordOnHeader;
    H.OnFirstData = RecordOnFirstData;
    H.OnWrite = RecordOnWrite;
    H.OnDone = RecordOnDone;
    SetRecordReplyHandlers(std::move(H));
}

}  // namespace tw
