// The request step of a download record.
#include "engine/request.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/completion.h"
#include "engine/failure_reason.h"
#include "engine/get_rec.h"
#include "engine/receive_files.h"
#include "engine/proxy_lines.h"
#include "engine/queue.h"
#include "engine/queue_manager.h"
#include "engine/url_normalize.h"
#include "foundation/encodings.h"
#include "foundation/file_names.h"
#include "foundation/file_util.h"
#include "foundation/masks.h"
#include "foundation/program_options.h"
#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "net/sntp.h"
#include "platform/digest.h"
#include "store/descr_file.h"
#include "store/engine_globals.h"
#include "store/project.h"
#include "store/project_options.h"

namespace tw {

namespace {

// The handler tables ever set, kept to the end of the process: a handler that runs may set
// new ones, and every caller reads the current table without a lock or a copy.
std::mutex gHandlersMutex;
// Null until the first SetRecordReplyHandlers; Handlers() answers an empty table in that case, so
// callers test the single handlers but never the table.
std::atomic<const TRecordReplyHandlers*> gHandlers{nullptr};

// Appended to only under gHandlersMutex. The tables are held by pointer, so a growing vector moves
// the pointers and not the tables, and an address already loaded from gHandlers stays valid.
std::vector<std::unique_ptr<const TRecordReplyHandlers>>& HandlerTables() {
    static std::vector<std::unique_ptr<const TRecordReplyHandlers>> Tables;
    return Tables;
}

// Guards the two texts below. An empty text matches no host: Request tests for that before it
// compares.
std::mutex gServicesMutex;
std::string gMarketplaceHost;
std::string gQueuePrefix;

// The acquire load pairs with the release store in SetRecordReplyHandlers, so a reader that sees a
// new address also sees the finished table behind it.
const TRecordReplyHandlers& Handlers() {
    static const TRecordReplyHandlers kNone;
    const TRecordReplyHandlers* H = gHandlers.load(std::memory_order_acquire);
    return H ? *H : kNone;
}

// A plain substring search over the whole option text, so LowerKey must already be in lower case
// and matches at any position, not only at the start of a line.
bool HasOption(const TDClass& P, std::string_view LowerKey) {
    return LowerAscii(P.AdditionalOptions).find(LowerKey) != std::string::npos;
}

// Works by pointer distance from the first group, so ContentGroup has to point into the FT array
// of the record's own project; a missing group or a distance outside the array gives -1.
int GroupIndex(const TGetRec& Rec) {
    if (!Rec.Project || !Rec.ContentGroup) return -1;
    const TFTRec* First = &Rec.Project->FT[0];
    const std::ptrdiff_t I = Rec.ContentGroup - First;
    return (I >= 0 && I < kFTGroupCount) ? int(I) : -1;
}

// The handle is closed before the file is deleted, because Windows can refuse to delete a file
// that is still open. Setting it to -1 keeps a second call from closing it again.
void CloseAndDeleteTemp(TGetRec& Rec) {
    if (Rec.FileHandle != -1) {
        CloseFile(Rec.FileHandle);
        Rec.FileHandle = -1;
    }
    if (Rec.HasWork() && !Rec.Ext().Temp.empty()) {
        const std::string& T = Rec.Ext().Temp;
        // Only a name that IsReceiveFile accepts is deleted; the record forgets the name in either
        // case.
        if (IsReceiveFile(T)) DeleteFile(T);
        Rec.Work().Temp.clear();
    }
}

// Target takes Value when it may go into a request header, else becomes empty.
void AssignHeaderValue(std::string& Target, const std::string& Value) {
    if (HeaderValueAllowed(Value))
        Target.assign(Value);
    else
        Target.clear();
}

// Undoes the client's side of the link only: Rec.Client stays set, and a caller that keeps using
// the record has to clear it itself.
void SetClientIdle(TGetRec& Rec) {
    if (Rec.Client) {
        Rec.Client->SetBusy(false);
        Rec.Client->OwnerRecord = nullptr;
    }
}

// The (protocol, host, port) of the project's starting URLs: its credentials belong there.
struct TOrigin {
    TProtocolKind Protocol;
    std::string Host;
    int Port;
};

// Uses the StartUrls list when it has entries and otherwise splits the URL text into lines. Lines
// without a scheme, with a URL error or without a host are left out, so they can never match a
// client.
std::vector<TOrigin> StartOrigins(const TDClass& P) {
    std::vector<TOrigin> Out;
    auto Add = [&](std::string_view Line) {
        const auto Scheme = Line.find("://");
        if (Scheme == std::string_view::npos) return;
        if (Line.substr(0, Scheme).find('=') != std::string_view::npos) return;  // an option
        HttpClientRequest R;
        R.SetURL(Line);
        if (!R.UrlError().empty() || R.Host().empty()) return;
        Out.push_back({R.Protocol(), LowerAscii(R.Host()), R.Port()});
    };
    if (P.StartUrls.Count() > 0) {
        for (int I = 0; I < P.StartUrls.Count(); ++I) Add(TrimBlanks(P.StartUrls[I]));
    } else {
        std::string_view Text = P.URL;
        while (!Text.empty()) {
            const auto Eol = Text.find_first_of("\r\n");
            Add(TrimBlanks(Text.substr(0, Eol)));
            if (Eol == std::string_view::npos) break;
            // With CR LF line ends this leaves an empty line between two URLs, which Add drops for
            // want of a scheme.
            Text.remove_prefix(Eol + 1);
        }
    }
    return Out;
}

// Scheme, host and port must all agree, so a login for an http starting URL does not go to the
// https address or to a subdomain. It reads the client's current target, so SetURL must have run
// first.
bool CredentialsBelongTo(const TDClass& P, const THTTPClient& C) {
    const std::string Host = LowerAscii(C.Host());
    for (const TOrigin& O : StartOrigins(P))
        if (O.Protocol == C.Protocol() && O.Host == Host && O.Port == C.Port()) return true;
    return false;
}

// The callbacks hold the record's bare address, so they must not run once the record is released.
// Each one fetches the handler table when it is called, so a table set during a transfer serves
// the next callback.
void InstallClientCallbacks(TGetRec& Rec, THTTPClient& C) {
    TGetRec* R = &Rec;
    C.OnHeader = [R](THTTPClient* Sender, bool& Stop) {
        const auto& H = Handlers();
        if (H.OnHeader) H.OnHeader(*R, *Sender, Stop);
    };
    C.OnFirstData = [R](THTTPClient* Sender, const char* Data, bool& Stop, std::int64_t Count) {
        const auto& H = Handlers();
        if (H.OnFirstData) H.OnFirstData(*R, *Sender, Data, Stop, Count);
    };
    C.OnWrite = [R](THTTPClient* Sender, const char* Data, bool& Stop, std::int64_t Count) {
        const auto& H = Handlers();
        if (H.OnWrite) H.OnWrite(*R, *Sender, Data, Stop, Count);
    };
    C.OnSaveAs = [R](THTTPClient* Sender, const std::string& FileName) {
        const auto& H = Handlers();
        if (H.OnSaveAs) {
            H.OnSaveAs(*R, *Sender, FileName);
            return;
        }
        // A file the client saved by itself is reported under its own name.
        TQueueManager* M = QueueManager();
        if (!M || !M->OnFileSaved) return;
        // The record carries the saved file's name just for the length of the event; the second
        // swap gives it back its own, so the record has to outlive the call.
        std::string Kept = FileName;
        std::swap(R->FName, Kept);
        M->OnFileSaved(*R, 0);
        std::swap(R->FName, Kept);
    };
    C.OnGetLocalFile = [R](THTTPClient* Sender, std::string& FileName) {
        const auto& H = Handlers();
        if (H.OnGetLocalFile) {
            H.OnGetLocalFile(*R, *Sender, FileName);
            return;
        }
        // FileName is left as it came when the record has no local file.
        if (!R->FName.empty() && FileExistsNotDir(R->FName)) FileName = R->FName;
    };
    C.OnDone = [R](THTTPClient* Sender, TDoneCode Code, std::intptr_t) {
        RecordDone(*R, Sender, Code);
    };
}

std::string TwoDigits(int V) {
    std::string S = std::to_string(V);
    return S.size() < 2 ? "0" + S : S;
}

}  // namespace

// Cuts at the first "&ZqFilename=" and drops all that follows: "a=1&ZqFilename=x.htm" becomes
// "a=1". Request builds the client's body from this result.
std::string ShownPostBody(const TGetRec& Rec) {
    const auto Cut = Rec.PostData.find("&ZqFilename=");
    return Cut == std::string::npos ? Rec.PostData : Rec.PostData.substr(0, Cut);
}

// The body really sent may hold passwords in the place of placeholders. For such a project POST
// the header, with its blank line (the 4 bytes added below), is kept and the body is replaced by
// the one with the placeholders. Other requests are shown as sent.
std::string RequestTextAsShown(std::string_view RequestText, const TGetRec& Rec) {
    if (!Rec.ProjectPost) return std::string(RequestText);
    const std::string Shown = ShownPostBody(Rec);
    const auto HeaderEnd = RequestText.find("\r\n\r\n");
    if (!HoldsPostSecretPlaceholder(Shown) || HeaderEnd == std::string_view::npos) return std::string(RequestText);
    return std::string(RequestText.substr(0, HeaderEnd + 4)) + Shown;
}

// The table is stored in the list before its address is published, and earlier tables stay there,
// so a handler may call this while it runs from the old table.
void SetRecordReplyHandlers(TRecordReplyHandlers H) {
    std::lock_guard<std::mutex> Lock(gHandlersMutex);
    auto& Tables = HandlerTables();
    Tables.push_back(std::make_unique<const TRecordReplyHandlers>(std::move(H)));
    gHandlers.store(Tables.back().get(), std::memory_order_release);
}

// With an OnDone handler set, the whole ending is left to it. On either path the record may be
// gone on return, so callers do not touch it afterwards. Client may be null when no transfer took
// place.
void RecordDone(TGetRec& Rec, THTTPClient* Client, TDoneCode Code) {
    const auto& H = Handlers();
    if (H.OnDone) {
        H.OnDone(Rec, Client, Code);
        return;
    }
    // Without the reply side: the client is free, the record leaves its queue.
    if (Client) {
        // The client can outlive the record, and most of these callbacks hold the record's
        // address, so they are dropped before the record is released.
        Client->OnHeader = nullptr;
        Client->OnFirstData = nullptr;
        Client->OnWrite = nullptr;
        Client->OnSaveAs = nullptr;
        Client->OnGetLocalFile = nullptr;
        Client->OnDone = nullptr;
        Client->OnGetCookie = nullptr;
        Client->OnDelayDone = nullptr;
        Client->SetBusy(false);
        Client->OwnerRecord = nullptr;
    }
    Rec.Busy = false;
    Rec.Client = nullptr;
    TQueueManager* M = QueueManager();
    // Out of the queue first, released second: the queue must not be left with a pointer to a
    // released record.
    if (M) M->RemoveFromQueue(&Rec);
    ReleaseGetRec(&Rec);
}

// A CR or LF inside a value would end the header line and let the rest be read as a further
// header. An empty value passes.
bool HeaderValueAllowed(std::string_view Value) {
    // One pass over the bytes: a search for any of three bytes would ask memchr once per byte.
    for (const char C : Value)
        if (C == '\r' || C == '\n' || C == '\0') return false;
    return true;
}

void SetSignedServices(std::string MarketplaceHost, std::string QueuePrefix) {
    std::lock_guard<std::mutex> Lock(gServicesMutex);
    gMarketplaceHost = std::move(MarketplaceHost);
    gQueuePrefix = std::move(QueuePrefix);
}

// Sorts the whole "name=value" fields by their bytes and joins them again: "b=2&a=1" for host h
// and path /p gives "POST", "h", "/p" and "a=1&b=2", each on its own line. The fields are views
// into PostData until they are joined.
std::string QueryStringToSign(std::string_view PostData, std::string_view Host,
                              std::string_view Path) {
    std::vector<std::string_view> Params;
    std::size_t Start = 0;
    while (true) {
        const std::size_t Amp = PostData.find('&', Start);
        Params.push_back(PostData.substr(Start, Amp == std::string_view::npos
                                                    ? std::string_view::npos
                                                    : Amp - Start));
        if (Amp == std::string_view::npos) break;
        Start = Amp + 1;
    }
    std::sort(Params.begin(), Params.end());
    std::string Sorted;
    for (std::size_t I = 0; I < Params.size(); ++I) {
        if (I) Sorted += '&';
        Sorted += Params[I];
    }
    return "POST\n" + std::string(Host) + "\n" + std::string(Path) + "\n" + Sorted;
}

// Adds the method, version and time fields that are not there yet, signs the result and appends
// the signature. A body that already has a signature comes back unchanged, so signing twice does
// no harm. The added fields have to be in place before the text to sign is built, since the
// signature covers them too.
std::string SignQuery(std::string_view PostData, std::string_view Host, std::string_view Path,
                      std::string_view Key, TDateTime UtcNow) {
    std::string Body(PostData);
    if (Body.find("&Signature=") != std::string::npos) return Body;
    if (Body.find("&SignatureMethod=") == std::string::npos) Body += "&SignatureMethod=HmacSHA256";
    if (Body.find("&SignatureVersion=") == std::string::npos) Body += "&SignatureVersion=2";
    if (Body.find("&Timestamp=") == std::string::npos) {
        int Y = 1899, Mo = 12, D = 30, H = 0, Mi = 0, S = 0, Ms = 0;
        DecodeDate(UtcNow, Y, Mo, D);
        DecodeTime(UtcNow, H, Mi, S, Ms);
        std::string Year = std::to_string(Y);
        while (Year.size() < 4) Year.insert(0, "0");
        // The colons are written percent-encoded at once, because the signed text must have the
        // same spelling as the body: 7:08:09 becomes "T07%3A08%3A09Z". Milliseconds are dropped.
        Body += "&Timestamp=" + Year + "-" + TwoDigits(Mo) + "-" + TwoDigits(D) + "T" +
                TwoDigits(H) + "%3A" + TwoDigits(Mi) + "%3A" + TwoDigits(S) + "Z";
    }
    const std::string Text = QueryStringToSign(Body, Host, Path);
    const std::string Mac = HmacDigest(DigestKind::Sha256, Key, Text);
    std::string Sig;
    // These three Base64 characters have a meaning of their own in a form body. A SHA-256 code of
    // 32 bytes gives 44 characters with one "=" at the end, so the signature ends in "%3D".
    for (char C : Base64Encode(Mac)) {
        if (C == '=')
            Sig += "%3D";
        else if (C == '+')
            Sig += "%2B";
        else if (C == '/')
            Sig += "%2F";
        else
            Sig += C;
    }
    // The body keeps its own field order; only the signed text is sorted.
    return Body + "&Signature=" + Sig;
}

// Host and path are part of the signature, so the client's URL must be set before. The signed body
// replaces Rec.PostData, from which Request afterwards makes the client's body.
void SignRequest(TGetRec& Rec) {
    if (!Rec.Client || !Rec.Project) return;
    Rec.PostData = SignQuery(Rec.PostData, Rec.Client->Host(), Rec.Client->Path(),
                             Rec.Project->AmazonSecretKey, NetworkUtcNow());
}

std::string LowDiskNotice(const TDClass& Project, bool Suspended) {
    return "Low disk space. Project \"" + Project.Caption + "\"" +
           (Suspended ? " suspended to a file. " : " stopped. ") +
           "Please use the Clean feature in Options dialog | Directories to remove unused files "
           "and Web sites.";
}

// One second for each attempt, held between 1 and 30: attempt 0 gives 1000, attempt 5 gives 5000
// and attempt 100 gives 30000.
std::int32_t RetryPauseMs(std::int32_t Attempt) {
    if (Attempt < 1) Attempt = 1;
    const std::int64_t Ms = 1000ll * std::min<std::int32_t>(Attempt, 30);
    return std::int32_t(Ms);
}

// The tests run from the strongest reason to the weakest, and the first that applies decides.
// SkipMedia is set before any of them, so the caller can rely on it whatever the answer. A false
// answer is not final: Request may still fetch a record for reasons of its own.
bool TransferNeeded(const TGetRec& Rec, bool& SkipMedia) {
    const TDClass* P = Rec.Project;
    const TRunMode Mode = P ? P->GetRunMode() : TRunMode::ChangedAndNew;
    const int G = GroupIndex(Rec);
    SkipMedia = P && P->SkipMedia && (Mode == TRunMode::ChangedAndNew || Mode == TRunMode::SkipExistingAboveLevel) &&
                (G == ftImages || G == ftVideo || G == ftAudio || G == ftArchive || G == ftDocs);
    // Comes before the run mode, so a torrent file is fetched again even in a run that wants only
    // missing files.
    if (EndsWithLower(Rec.FName, ".torrent")) return true;
    // A forced starting URL gets no such exception and goes on to the ordinary tests.
    if (Rec.Forced && !Rec.StartingURL) return true;
    if (!Rec.LocalExists) return true;
    if (SkipMedia || Mode == TRunMode::Missing || Mode == TRunMode::SkipExistingAboveLevel ||
        Mode == TRunMode::RestoreMap)
        return false;
    // Reached only when a local copy exists, so the masks never hold back a file that is still
    // missing.
    if (P && MatchesAnyMaskLower(Rec.URL, &P->SkipExistingFiles)) return false;
    return true;
}

// Decides whether the record needs a transfer at all, then fills in the client and starts it. The
// client may have served another record before, so its fields are set or cleared here even when
// this record has no value for them. SetURL has to precede proxy choice, credentials and signing,
// which read the protocol, host or path from the client. Several paths release the record or hand
// it to RecordDone; each returns without touching it again.
void Request(TGetRec& Rec) {
    THTTPClient* CP = Rec.Client;
    TDClass* P = Rec.Project;
    TQueueManager* M = QueueManager();
    if (!CP || !P) {
        RecordDone(Rec, CP, TDoneCode::Failed);
        return;
    }
    THTTPClient& C = *CP;
    const OptionsView Opt;

    // Free disk space.
    const std::int64_t Required = std::int64_t(Opt->DiskSpace) * 1048576ll;
    // A negative FreeSpace skips the check. The option counts in units of 1048576 bytes, so 50
    // asks for 52428800, and exactly that much is enough. The product is made in 64 bits because
    // 2048 would already overflow 32.
    if (Rec.FreeSpace >= 0 && Rec.FreeSpace < Required) {
        SetClientIdle(Rec);
        // Built now because it needs the record's name, and the record may be released before the
        // message is reported.
        const std::string Msg = "Not enough disk space(" + std::to_string(Rec.FreeSpace) +
                                " free, min " + std::to_string(Required) +
                                " required): " + Rec.FName;
        // Without the option the record leaves the queue and is released. With it the record is
        // only parted from its client, not removed here, and the project is suspended.
        if (!HasOption(*P, "suspendtofileonlimit=")) {
            // The file is not fetched: the run says so, with the space there is.
            if (M && M->OnStoreFailed)
                M->OnStoreFailed(Rec.FName,
                                 TFailure{TFailureReason::DiskFull, ENOSPC, Rec.FreeSpace});
            Rec.Busy = false;
            if (M) M->RemoveFromQueue(&Rec);
            Engine().LowSpaceNotice = LowDiskNotice(*P, false);
            if (M) M->ReportMessage(Msg, true);
            ReleaseGetRec(&Rec);
        } else {
            Rec.Busy = false;
            Rec.Client = nullptr;
            Engine().LowSpaceNotice = LowDiskNotice(*P, true);
            if (M) M->ReportMessage(Msg, false);
            P->SuspendToFileOnLimit();
        }
        return;
    }

    // An existing copy that needs no transfer.
    bool SkipMedia = false;
    const TRunMode Mode = P->GetRunMode();
    if (!TransferNeeded(Rec, SkipMedia)) {
        bool Fetch = false;
        if (Rec.IsFolder) {
            SetClientIdle(Rec);
            CloseAndDeleteTemp(Rec);
            const std::string Before = Rec.URL;
            Rec.URL += '/';
            std::string Fragment, Normalised;
            const bool Accepted = NormalizeRecordUrl(Rec, Fragment, 0, true, false, nullptr,
                                                     Normalised, Rec.KeepAmp);
            Rec.Busy = false;
            Rec.Client = nullptr;
            if (Accepted && M) {
                // The record leaves and comes back in front; the queued count never touches 0
                // on the way, so the run does not end in between.
                P->IncQueued();
                M->RemoveFromQueue(&Rec);
                // Sent between removal and requeueing, with the address from before the slash was
                // added.
                if (M->OnQueueEvent)
                    M->OnQueueEvent(M, reinterpret_cast<std::intptr_t>(&Rec), Before,
                                    int(TQueueEvent::UrlChanged));
                M->Requeue(&Rec, true, true, false);
                P->DecQueued();
            } else {
                // The new address was refused or there is no queue manager, so the record ends
                // here.
                if (M) M->RemoveFromQueue(&Rec);
                ReleaseGetRec(&Rec);
            }
            return;
        }
        if (Rec.KeepLocalName) {
            Fetch = true;
        } else if (!SkipMedia) {
            // Compares the levels left below the record with FM3Lev. With Lev 5 and FM3Lev 2, a
            // record at level 3 has 2 left and is fetched, while one at level 2 has 3 left and is
            // not.
            if (Mode == TRunMode::SkipExistingAboveLevel && P->FM3Lev >= P->Lev - Rec.Lev) Fetch = true;
            const bool Html = Rec.DescrValid && Rec.HasWork() && Rec.Ext().Descr &&
                              Rec.Ext().Descr->MIME.find("text/html") != std::string::npos;
            // A stored HTML page is fetched again when its description does not have NeedPrimary
            // at 1 and the record has no primary.
            if (Html && Rec.Ext().Descr->NeedPrimary != 1 && !Rec.HasPrimary) Fetch = true;
        }
        if (!Fetch) {
            CloseAndDeleteTemp(Rec);
            SetClientIdle(Rec);
            // The record ends as if the server had answered "not modified". Its client is freed
            // first, so the done handling gets a null client and finds none on the record.
            Rec.Status = 304;
            Rec.Client = nullptr;
            RecordDone(Rec, nullptr, TDoneCode::Complete);
            return;
        }
    }

    // A server found out of reach earlier in the run is not tried again.
    if (FailRecordOfFailedServer(Rec)) return;

    // The transfer.
    if (StartsWithLower(Rec.URL, "file://") && EndsWithLower(Rec.URL, ".torrent"))
        C.SetURL("bttp" + Rec.URL.substr(4));
    else
        C.SetURL(Rec.URL);

    // Reset first, so no proxy stays from the client's previous request. The record's own proxy
    // wins over the project's list, and that over the list in the options.
    C.ProxyKind = PROXY_NONE;
    if (!Rec.RTSPProxy.empty()) {
        ApplyProxySpec(C, Rec.RTSPProxy);
    } else if (P->ProxyList.Count() > 0) {
        // The project's proxies take turns: with three entries the requests use 0, 1, 2 and then 0
        // again. The range test also covers a list that has become shorter since the last request.
        if (P->ProxyPtr < 0 || P->ProxyPtr >= P->ProxyList.Count()) P->ProxyPtr = 0;
        ApplyProxySpec(C, P->ProxyList[P->ProxyPtr]);
        ++P->ProxyPtr;
    } else if (!Opt->ProxyList.Empty()) {
        const std::string Line = NextProxyForProtocol(C.Protocol());
        if (!Line.empty()) ApplyProxySpec(C, Line);
    }

    // The project's value is in seconds and becomes milliseconds, 30 giving 30000; the value from
    // the options is passed on without conversion.
    C.TimeOut = P->TimeOut > 0 ? P->TimeOut * 1000 : Opt->TimeOut;

    // Credentials and cookies.
    C.OnGetCookie = nullptr;
    if (!Rec.Cookie.empty() && HeaderValueAllowed(Rec.Cookie)) {
        // The cookie is read from the record when the client asks, so a value changed since then
        // is used, and it is tested again for that reason.
        C.OnGetCookie = [R = &Rec](THTTPClient*, std::string& Cookie) {
            if (!R->Cookie.empty() && HeaderValueAllowed(R->Cookie)) Cookie = R->Cookie;
        };
    }
    std::string User, Password;
    if (!Rec.URLPsw.empty()) {
        // Only the first colon separates: "joe:a:b" gives user "joe" and password "a:b". Without a
        // colon the whole text is the user name.
        const auto Colon = Rec.URLPsw.find(':');
        if (Colon == std::string::npos) {
            User = Rec.URLPsw;
        } else {
            User = Rec.URLPsw.substr(0, Colon);
            if (User.empty()) User = kPasswordOnlyUser;
            Password = Rec.URLPsw.substr(Colon + 1);
        }
        // The prefix is seven characters long once the escapes are read.
        if (StartsWith(User, "\\\\ntlm\\")) User.erase(0, 7);
    } else if (P->PasswordMethod() == TPasswordMethod::IgnoreProtected ||
               P->PasswordMethod() == TPasswordMethod::HtmlForms || Rec.NoLoginServer) {
        // No credentials.
    } else if (!P->User.empty() && CredentialsBelongTo(*P, C)) {
        // The project's login goes only to the scheme, host and port of its starting URLs.
        User = P->User;
        Password = P->Psw;
    }
    // Set in every case: empty texts remove a login left from the client's previous request.
    C.SetUser(User);
    C.SetPassword(Password);

    // Referer.
    C.Referer.clear();
    // A project-wide referer replaces the record's own, and "none" in any letter case sends no
    // referer at all. A file: referer is left out because it would tell the server a local path.
    if (!P->GlobalReferer.empty()) {
        if (LowerAscii(P->GlobalReferer) != "none") C.Referer = P->GlobalReferer;
    } else if (!StartsWithLower(Rec.Referer, "file:")) {
        C.Referer = Rec.Referer;
    }
    if (!HeaderValueAllowed(C.Referer)) C.Referer.clear();

    // Accept headers, copied into the client's own texts (their room is kept from one request
    // to the next).
    AssignHeaderValue(C.AcceptLanguage, P->AcceptLanguage);
    AssignHeaderValue(C.AcceptCharset, P->AcceptCharset);
    AssignHeaderValue(C.Accept, P->Accept);

    // Signing.
    if (!Rec.PostData.empty() && !P->AmazonSecretKey.empty()) {
        std::string Market, Prefix;
        {
            // Copied out so that the lock is not held while signing.
            std::lock_guard<std::mutex> Lock(gServicesMutex);
            Market = gMarketplaceHost;
            Prefix = gQueuePrefix;
        }
        // The tests for empty matter: each host begins with an empty prefix, so without them every
        // POST of a project with a key would be signed.
        if ((!Market.empty() && C.Host() == Market) ||
            (!Prefix.empty() && StartsWith(C.Host(), Prefix)))
            SignRequest(Rec);
    }

    // POST body. A recorded login's passwords go only into the body of one of the project's
    // own POST lines, sent to its own servers, for a project whose option lines are trusted.
    C.PostData = ShownPostBody(Rec);
    // The passwords go into the client's copy alone. Rec.PostData keeps its placeholders, and
    // RequestTextAsShown depends on that.
    if (Rec.ProjectPost && !P->PostPsws.empty() && ProjectOptionsTrusted(*P) && CredentialsBelongTo(*P, C) &&
        HoldsPostSecretPlaceholder(C.PostData))
        C.PostData = PutPostSecrets(C.PostData, P->PostPsws);
    // Stays empty for a body without a line break, so the client gets no type from here.
    C.PostContentType.clear();
    if (Rec.PostData.find("\r\n") != std::string::npos)
        C.PostContentType = "text/plain; charset=UTF-8";

    // Further fields.
    C.KeepErrorPages = P->IgnoreErrors;
    C.ProjectId = P->IID;
    C.OwnerRecord = &Rec;
    AssignHeaderValue(C.UserAgent, P->NextUserAgent());
    // The project's download folder, worked out only when it is not set; the client's folder
    // text is made in place.
    std::string WorkedOut;
    // Dd is a view into DownloadDir or WorkedOut. WorkedOut is declared outside the block so that
    // the view stays valid until the folder text is made.
    std::string_view Dd = P->DownloadDir;
    if (Dd.empty()) {
        WorkedOut = P->GetDownloadDir();
        Dd = WorkedOut;
    }
    C.TorrentFolder.assign(Dd);
    // "C:\Sites" and "C:\Sites\" both give "C:\Sites\BitTorrent\".
    if (!Dd.empty() && Dd.back() != '\\') C.TorrentFolder += '\\';
    C.TorrentFolder.append("BitTorrent\\");
    C.BrowserMode = P->BrowserEngine;
    // The project's date goes before the record's. A record with KeepLocalName sends no date of
    // its own, since a 304 answer would bring no body.
    if (!P->ModifiedSince.empty())
        C.IfModifiedSince = P->ModifiedSince;
    else if (Rec.HasWork() && !Rec.KeepLocalName)
        C.IfModifiedSince = Rec.Ext().IfModifiedSince;
    else
        C.IfModifiedSince.clear();
    if (!HeaderValueAllowed(C.IfModifiedSince)) C.IfModifiedSince.clear();

    if (M && M->OnConnectionStatus) M->OnConnectionStatus(Rec, -1);

    C.OnDelayDone = nullptr;
    if (C.StartDelay > 0 && P->Queue && P->Queue->DepthFirst) {
        // The delay may end after the project is gone, so the callback keeps its serial and looks
        // the project up again instead of holding a pointer. When nothing is found, Skip and
        // Release stay as the client set them.
        const std::uint64_t Serial = P->Serial();
        C.OnDelayDone = [Serial](THTTPClient* Sender, bool& Skip, bool& Release) {
            TDClass* Owner = ProjectBySerial(Serial);
            if (!Owner || !Owner->Queue) return;
            bool Handled = false, NoRecord = false;
            Owner->Queue->RepickOnDelayEnd(*Sender, Handled, NoRecord);
            Skip = Handled;
            Release = NoRecord;
        };
    }
    // Has to come before Start, since header, data and the end of the transfer reach the record
    // through these callbacks.
    InstallClientCallbacks(Rec, C);

    // A RestoreMap run never gets as far as Start and takes the same way out as a failed one.
    // After a successful Start nothing here touches the record again.
    if (Mode == TRunMode::RestoreMap || !ClientDriver().Start(C)) {
        if (M && M->OnConnectionStatus) M->OnConnectionStatus(Rec, 0);
        // The record is released below, so the client must not report an end for it any more.
        C.OnDone = nullptr;
        SetClientIdle(Rec);
        Rec.Busy = false;
        Rec.Client = nullptr;
        if (M) M->RemoveFromQueue(&Rec);
        // Must come before the release, as the handle and the temporary name are read from the
        // record.
        CloseAndDeleteTemp(Rec);
        ReleaseGetRec(&Rec);
    }
}

}  // namespace tw
