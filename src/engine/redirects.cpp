// Redirects, unchanged files and credentials requests of the done handling.
#include <algorithm>

#include "engine/completion.h"
#include "engine/content_class.h"
#include "engine/credentials_queue.h"
#include "engine/get_rec.h"
#include "engine/queue_manager.h"
#include "engine/redirect_stub.h"
#include "engine/reply_common.h"
#include "engine/url_normalize.h"
#include "foundation/file_util.h"
#include "foundation/masks.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/url_resolve.h"
#include "net/http_client_request.h"
#include "store/descr_file.h"
#include "store/download_store.h"
#include "store/local_path.h"
#include "store/local_path_hooks.h"
#include "store/project.h"

namespace tw {

namespace {

std::vector<std::string> HeaderFields(std::string_view Header, std::string_view Name) {
    std::vector<std::string> Out;
    if (Header.size() > kMaxHeaderScan) Header = Header.substr(0, kMaxHeaderScan);
    const std::string LowerName = LowerAscii(Name);
    std::size_t Pos = 0;
    while (Pos < Header.size()) {
        std::size_t Eol = Header.find('\n', Pos);
        if (Eol == std::string_view::npos) Eol = Header.size();
        std::string_view Line = Header.substr(Pos, Eol - Pos);
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        if (Line.size() > Name.size() && Line[Name.size()] == ':' &&
            StartsWithLower(Line, LowerName))
            Out.emplace_back(TrimBlanks(Line.substr(Name.size() + 1)));
        Pos = Eol + 1;
    }
    return Out;
}

bool HasOption(const TDClass& P, std::string_view LowerKey) {
    return LowerAscii(P.AdditionalOptions).find(LowerKey) != std::string::npos;
}

// "http://https://host/" keeps the inner scheme.
void StripOuterScheme(std::string& Url) {
    for (std::string_view Outer : {"http://", "https://"}) {
        if (!StartsWithLower(Url, Outer)) continue;
        const std::string Rest = Url.substr(Outer.size());
        const auto Slash = Rest.find('/');
        const auto Inner = Rest.find("://");
        if (Inner != std::string::npos && Inner > 0 &&
            (Slash == std::string::npos || Inner < Slash)) {
            bool Letters = true;
            for (std::size_t I = 0; I < Inner; ++I)
                if (!std::isalpha(static_cast<unsigned char>(Rest[I]))) Letters = false;
            if (Letters) Url = Rest;
        }
        return;
    }
}

void PostRefusedRedirect(TGetRec& Rec, const std::string& OldUrl) {
    TQueueManager* M = QueueManager();
    if (!M || M->Window() == kNoWindow || !M->Hooks.OtherMessage || !Rec.Project) return;
    auto* L = new TStringList();
    L->AddObjectInt(Rec.URL, std::intptr_t(Rec.RejectCode) + std::intptr_t(Rec.Status) * 65536);
    L->AddObjectInt(OldUrl, std::intptr_t(Rec.Project->LinkDbFolder));
    // The handler of the message owns the list; an undelivered one is freed here.
    PostMessage(M->Window(), WM_LINKS_FOUND, reinterpret_cast<WParam>(L), 1973,
                [L](MsgId, WParam, LParam) { delete L; });
}

}  // namespace

std::string PercentEncode(std::string_view S) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string Out;
    for (unsigned char C : S) {
        if (std::isalnum(C) || C == '-' || C == '_' || C == '.' || C == '~') {
            Out += char(C);
        } else {
            Out += '%';
            Out += Hex[C >> 4];
            Out += Hex[C & 15];
        }
    }
    return Out;
}

std::string LoginBody(std::string_view User, std::string_view Password) {
    return "CPUserGroup=&user=" + PercentEncode(User) + "&pwd=" + PercentEncode(Password) +
           "&action=Login";
}

bool SameOrigin(std::string_view A, std::string_view B) {
    HttpClientRequest Ra, Rb;
    Ra.SetURL(A);
    Rb.SetURL(B);
    return Ra.Protocol() == Rb.Protocol() && LowerAscii(Ra.Host()) == LowerAscii(Rb.Host()) &&
           Ra.Port() == Rb.Port();
}

std::string ResolveLocation(std::string_view Url, std::string_view Location) {
    static constexpr std::string_view Absolute[] = {"http://", "ftp://",  "https://", "mms://",
                                                    "rtsp://", "mmst://", "pnm://"};
    for (auto A : Absolute)
        if (StartsWithLower(Location, A)) return std::string(Location);
    return ResolveUrlReference(Url, Location, true);
}

// ---- Redirect ------------------------------------------------------------------------------

void HandleRedirect(TGetRec& Rec) {
    TDClass* P = Rec.Project;
    TQueueManager* M = QueueManager();
    TGetRecWork& W = Rec.Work();
    // Too many redirects in a row end the record.
    if (++Rec.RedirectCount > kMaxRedirects) {
        if (M) M->RemoveFromQueue(&Rec);
        DiscardBody(Rec, true);
        FinishProjectWhenIdle(*P);
        ReleaseGetRec(&Rec);
        return;
    }
    // The first address is kept; a "mailto:" location only yields an e-mail address.
    if (W.FirstUrl.empty()) W.FirstUrl = Rec.URL;
    const bool WasStart = Rec.StartingURL;
    std::string Location = HeaderField(W.Header, "location");
    if (StartsWithLower(Location, "mailto:")) {
        P->AddEmailAddress(Location.substr(7));
        Location.clear();
    }
    // A starting URL moved below the project's own URL.
    const std::string ProjectUrl(TrimBlanks(P->URL));
    if (WasStart && !ProjectUrl.empty() && Location.size() > ProjectUrl.size() &&
        StartsWithLower(Location, LowerAscii(ProjectUrl)) && Location[ProjectUrl.size()] == '/') {
        P->SetUrl(Location);
        P->PrevURL = Location;
    }
    // The POST data is not sent again. A location that only adds "/" turns the move target
    // into that folder's default document.
    const bool AfterPost = !Rec.PostData.empty();
    Rec.PostData.clear();
    Rec.ProjectPost = false;
    if (!Location.empty() && !Rec.MovedTo.empty() &&
        LowerAscii(Location) == LowerAscii(Rec.URL + "/"))
        Rec.MovedTo += "\\" + DefaultDocument();
    // The stub of the previous redirect.
    if (!P->Search && GroupRuleHolds(Rec)) WriteMovedStub(Rec, false);
    // An outer "http://" around a full address is dropped; without a location the record ends.
    StripOuterScheme(Location);
    if (Location.empty()) {
        if (M) M->RemoveFromQueue(&Rec);
        DiscardBody(Rec, false);
        FinishRecord(Rec);
        return;
    }
    // Relative locations.
    Location = ResolveLocation(Rec.URL, Location);
    // The current file becomes a stub leading to the new address, unless only a "/" is added.
    if (Location != Rec.URL + "/") {
        Rec.MovedFrom = Rec.FName;
        if (StartsWith(Location, Rec.URL + "/")) Rec.MovedFrom += "\\" + DefaultDocument();
    } else {
        Rec.MovedFrom.clear();
    }
    // Site rules on the location.
    const auto& Rules = ReplySiteRules();
    if (!Rules.LoginPagePrefix.empty() &&
        StartsWithLower(Location, LowerAscii(Rules.LoginPagePrefix))) {
        const auto Ref = Rec.URL.find("/reference");
        if (Ref == std::string::npos) {
            Rec.URLPsw = Rec.URL;
        } else {
            std::string Part = Rec.URL.substr(Ref);
            Rec.URLPsw = FastStringReplace(Part, "/", "%2F", rfReplaceAll);
        }
    }
    // The new URL, with the project's substitution rules.
    const std::string OldUrl = Rec.URL;
    Rec.URL = Location;
    std::unique_ptr<TStringList> Substs;
    if (!P->Substs.empty()) {
        Substs = BuildProjectSubstitutions(*P, Rec.Referer);
        if (Substs) {
            RunSubstitutions(Rec.URL, *Substs, false, P->ApplyAllSubsts);
            if (Rec.URL == OldUrl) Rec.URL = Location;
        }
    }
    // Credentials do not follow a redirect to another origin.
    if (!SameOrigin(OldUrl, Rec.URL)) Rec.URLPsw.clear();
    DiscardBody(Rec, false);
    // Site rules on the new URL.
    std::string Prepared;
    if (!Rules.SignInPage.empty() && LowerAscii(Rec.URL) == Rules.SignInPage &&
        !Rules.LoginHandler.empty()) {
        Rec.Referer = Rec.URL;
        Rec.URL = Rules.LoginHandler;
        Prepared = LoginBody(P->User, P->Psw);
    }
    if (!Rules.VideoSite.empty()) {
        const std::string Lower = LowerAscii(Rec.URL);
        const auto Site = Lower.find(LowerAscii(Rules.VideoSite));
        const auto Player = Lower.find("swf/l.swf?video_id=");
        if (Site != std::string::npos && Player != std::string::npos && Player > Site)
            Rec.URL.replace(Player, 10, "get_video?");
    }
    // Only a forced record stays a starting URL.
    if (!Rec.Forced) Rec.StartingURL = false;
    // Whether the new address is accepted.
    bool Accepted = false;
    std::string Fragment;
    if (Rec.URL != OldUrl) {
        if (WasStart && OldUrl == Rec.URL + "/") {
            Accepted = true;
        } else {
            std::string Normalised;
            // The new address was found on the page that redirected, not on the record's
            // referrer: a server on this machine may redirect within itself, while a remote
            // server can still never send the crawl to this machine.
            const std::string Referer = Rec.Referer;
            Rec.Referer = OldUrl;
            Accepted = NormalizeRecordUrl(Rec, Fragment, 0, false, true, Substs.get(), Normalised,
                                          Rec.KeepAmp);
            Rec.Referer = Referer;
            if (!Accepted && !Rules.VideoSite.empty() &&
                ContainsCI(OldUrl, "get_video?video_id=") &&
                ContainsCI(Rec.URL, "get_video?video_id=")) {
                Accepted = true;
                Rec.RejectCode = TRejectReason::None;
            }
        }
    }
    // Pages saved through the browser in this run.
    if (Accepted && P->SavedPageKeys.IndexOf(MakeShortHash(Rec.URL)) >= 0) {
        Accepted = false;
        Rec.RejectCode = TRejectReason::WrongSyntax;
    }
    // A target the run has taken already (queued or fetched, over either scheme) is stored by
    // its own record: this one only leaves the stub that leads there. The mark and the test are
    // one step, so a link to the target found later is not queued a second time either. The
    // answer to a POST (a login) is always fetched: an earlier GET of the same address may have
    // had another answer.
    // (With "nomovedduplicates" the queue makes that test when the record goes back to it.)
    const bool NoMovedDuplicates = P->NoMovedDuplicates || HasOption(*P, "nomovedduplicates");
    bool Known = false;
    if (Accepted && Prepared.empty() && !NoMovedDuplicates) {
        if (AfterPost)
            P->MarkUrlSeen(Rec.URL);
        else
            Known = !P->MarkUrlSeenIfNew(Rec.URL);
    }
    if (Known) {
        Rec.MovedTo = Rec.FName;
        W.Fragment = Fragment;
        if (M) M->RemoveFromQueue(&Rec);
        if (!P->Search && GroupRuleHolds(Rec)) WriteMovedStub(Rec, false);
        DiscardBody(Rec, true);
        FinishProjectWhenIdle(*P);
        ReleaseGetRec(&Rec);
        return;
    }
    if (Accepted) {
        // Accepted: the record goes back to the queue under its new address.
        Rec.PostData = Prepared;
        Rec.MovedTo = Rec.FName;
        W.Fragment = Fragment;
        if (NoMovedDuplicates) {
            if (M) M->RemoveFromQueue(&Rec);
            QueueAgain(Rec, true);
        } else {
            if (M && M->OnQueueEvent)
                M->OnQueueEvent(M, reinterpret_cast<std::intptr_t>(&Rec), OldUrl,
                                int(TQueueEvent::UrlChanged));
            if (M) M->Requeue(nullptr, false, false, false);
        }
        P->DecParsePending(1);
        P->CheckFinished();
        return;
    }
    // Refused.
    if (M && M->OnQueueEvent)
        M->OnQueueEvent(M, reinterpret_cast<std::intptr_t>(&Rec), OldUrl,
                        int(TQueueEvent::UrlChanged));
    if (M) M->RemoveFromQueue(&Rec);
    if (Rec.RejectCode != TRejectReason::None) PostRefusedRedirect(Rec, OldUrl);
    DiscardBody(Rec, true);
    FinishProjectWhenIdle(*P);
    std::string FirstLine(TrimBlanks(P->URL.substr(0, P->URL.find_first_of("\r\n"))));
    if (Rec.URL != OldUrl && OldUrl == FirstLine && WasStart && P->OnStartMoved &&
        !HasOption(*P, "nomoveblock"))
        P->OnStartMoved(*P, Rec);
    ReleaseGetRec(&Rec);
}

// ---- Not modified --------------------------------------------------------------------------

namespace {

bool StartsWithAnyBytes(std::string_view Head, std::initializer_list<std::string_view> L) {
    for (auto S : L)
        if (HasPrefix(Head, S)) return true;
    return false;
}

}  // namespace

void HandleNotModified(TGetRec& Rec) {
    TDClass* P = Rec.Project;
    TQueueManager* M = QueueManager();
    TGetRecWork& W = Rec.Work();
    // The file counts as unchanged and loaded; a moved record leaves its stub.
    Rec.Img = true;
    if (P->GetRunMode() != TRunMode::RestoreMap) ++P->S304;
    P->AddUnchangedFiles(1);
    P->AddLoadedFiles(1);
    if (!P->Search && (RecordGroup(Rec) < 0 || !GroupSkipped(Rec))) WriteMovedStub(Rec, false);
    DiscardBody(Rec, false);
    // The type of the stored copy.
    if (Rec.DescrValid && W.Descr) {
        Rec.MIMEType = LowerAscii(W.Descr->MIME);
    } else {
        TDescr3Rec D;
        if (ReadDescr(Rec.Path, Rec.RFile, D)) Rec.MIMEType = LowerAscii(D.MIME);
    }
    const bool NoParse = P->DoNotParseFiles || P->DoNotParseExisting;
    // A ".primary" companion is parsed again.
    if (!NoParse) {
        const bool Primary =
            W.CheckedName == Rec.FName ? Rec.HasPrimary : FileExistsNotDir(Rec.FName + ".primary");
        if (Primary) {
            AddToParseBacklog(Rec, Rec.FName + ".primary", Rec.FName, true, false);
            return;
        }
    }
    // Re-parse decision.
    bool Parse = (Rec.JavaClass || Rec.ScriptFile || IsParsableContent(Rec.MIMEType, Rec.FName, Rec.URL)) &&
                 !Rec.NoFollow;
    if (Parse) {
        const std::string& T = Rec.MIMEType;
        const bool Media =
            (StartsWithLower(Rec.URL, "http://") || StartsWithLower(Rec.URL, "https://") ||
             StartsWithLower(Rec.URL, "mms://") || StartsWithLower(Rec.URL, "mmst://")) &&
            (T.find("video/x-ms-asf") != std::string::npos ||
             T.find("audio/x-ms-wma") != std::string::npos ||
             T.find("video/x-ms-wmv") != std::string::npos || EndsWithLower(Rec.FName, ".wmv") ||
             EndsWithLower(Rec.FName, ".avi") || EndsWithLower(Rec.FName, ".mpg") ||
             EndsWithLower(Rec.FName, ".mp4") || ContainsCI(Rec.FName, ".mp4@"));
        if (Media || EndsWithLower(Rec.FName, ".zip")) {
            const std::string Head = LoadFileHeadUtf8(Rec.FName, 8);
            if (StartsWithAnyBytes(Head, {"0&", "RIFF", std::string_view("\0\0\x01", 3),
                                          std::string_view("\0\0\0", 3), "PK"}))
                Parse = false;
        }
        if (EndsWithLower(Rec.FName, ".mov") && FileSizeByName(Rec.FName) > 1000000) Parse = false;
        if (P->SkipPDFFiles &&
            (T.find("pdf") != std::string::npos || EndsWithLower(Rec.FName, ".pdf")))
            Parse = false;
        if (P->SkipParsingFiles && MatchesAnyMaskLower(Rec.FName, P->SkipParsingFiles.get()))
            Parse = false;
    }
    // A copy in the earlier dated folder.
    std::string File = Rec.FName;
    if (P->OtherDirFromArchive && !W.AltCopy.empty()) {
        // The copy is made unless a file is there already; its record follows it.
        StoreRequest R;
        R.Root = DownloadRootOf(P);
        R.Target = Rec.FName;
        R.Source = W.AltCopy;
        R.KeepExisting = true;
        R.FileDate = GetFileDateTime(W.AltCopy);
        R.Marker = P;
        if (Rec.DescrValid && W.Descr)
            R.Records.push_back({StoreRecord::Kind::Put, FolderOf(Rec.FName), *W.Descr});
        R.Done = [](const StoreResult& Result) {
            if (!Result.Succeeded()) ReportStoreFailure(Result);
        };
        SubmitToStore(std::move(R));
        File = W.AltCopy;
    }
    // Parsed again, or indexed and done.
    if (Parse && !NoParse) {
        AddToParseBacklog(Rec, File, File, P->ReparseExistingFiles, false);
        return;
    }
    if (ReplyHooks().IndexFile) ReplyHooks().IndexFile(Rec);
    if (M && M->OnFileSaved) M->OnFileSaved(Rec, FileSizeByName(File));
    DiscardBody(Rec, false);
    FinishRecord(Rec);
}

// ---- Credentials ---------------------------------------------------------------------------

void HandleCredentials(TGetRec& Rec) {
    TDClass* P = Rec.Project;
    TGetRecWork& W = Rec.Work();
    auto Again = [&] {
        DiscardBody(Rec, true);
        QueueAgain(Rec);
    };
    // The realm line.
    const auto Lines = HeaderFields(W.Header, "www-authenticate");
    std::string Line;
    for (const auto& L : Lines)
        if (ContainsCI(L, "ntlm") || ContainsCI(L, "basic") || ContainsCI(L, "rn5")) {
            Line = L;
            break;
        }
    if (Line.empty() && !Lines.empty()) Line = Lines.front();
    const bool Ntlm = ContainsCI(Line, "ntlm");
    // The project's own login.
    const TPasswordMethod Method = P->PasswordMethod();
    if (Method == TPasswordMethod::LogOn && Ntlm && !StartsWith(Rec.URLPsw, "\\\\ntlm\\") &&
        !P->User.empty()) {
        Rec.URLPsw = "\\\\ntlm\\" + P->User + ":" + P->Psw;
        Again();
        return;
    }
    if (Method == TPasswordMethod::HtmlForms && Rec.URLPsw.empty() && !P->User.empty()) {
        Rec.URLPsw = P->User + ":" + P->Psw;
        Again();
        return;
    }
    if (Method == TPasswordMethod::LogOn && !P->User.empty() && !P->Psw.empty() && Rec.NoLoginServer &&
        Rec.URLPsw.empty()) {
        Rec.URLPsw = P->User + ":" + P->Psw;
        Again();
        return;
    }
    // Asking.
    if (Method == TPasswordMethod::Prompt) {
        if (ContainsCI(Line, "basic") || Ntlm || ContainsCI(Line, "rn5")) {
            std::string Realm;
            if (Ntlm) {
                W.AskRealm = "ntlm";
                Realm = Line;
            } else {
                const std::string Lower = LowerAscii(Line);
                const auto At = Lower.find("realm=");
                if (At != std::string::npos) {
                    Realm = Line.substr(At + 6);
                    if (!Realm.empty() && Realm[0] == '"') {
                        Realm.erase(0, 1);
                        const auto Q = Realm.find('"');
                        if (Q != std::string::npos) Realm.erase(Q);
                    } else {
                        const auto Q = Realm.find('"');
                        if (Q != std::string::npos) Realm.erase(Q);
                    }
                }
            }
            if (Realm.empty()) {
                Rec.URLPsw.clear();
            } else {
                std::string Known;
                bool Found = false;
                for (int I = 0; I < P->RealmAnswers.Count(); ++I) {
                    const std::string& E = P->RealmAnswers[I];
                    if (E.size() > Realm.size() && E.compare(0, Realm.size(), Realm) == 0 &&
                        E[Realm.size()] == '=') {
                        Known = E.substr(Realm.size() + 1);
                        Found = true;
                        break;
                    }
                }
                if (Found) {
                    if (Known != Rec.URLPsw)
                        Rec.URLPsw = Known;
                    else
                        Rec.URLPsw.clear();
                } else {
                    if (!Ntlm) W.AskRealm = Realm;
                    Rec.URLPsw.clear();
                    if (AskPassword().Enqueue(&Rec)) {
                        DiscardBody(Rec, true);
                        return;
                    }
                }
            }
        } else {
            Rec.URLPsw.clear();
        }
        if (!Rec.URLPsw.empty()) {
            Again();
            return;
        }
    }
    // No login to try: the answer counts as an error and the record ends.
    ++P->S400;
    DiscardBody(Rec, false);
    FinishRecord(Rec);
}

}  // namespace tw
