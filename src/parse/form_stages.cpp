// Form capture inside the HTML walk: the walk calls the form hook for form starts, fields,
// options, text areas and form ends; the fields collected become download records at the end.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/get_rec.h"
#include "engine/url_normalize.h"
#include "parse/extractor_stages.h"
#include "parse/forms.h"
#include "parse/html_walk.h"
#include "parse/parse_output.h"
#include "parse/parse_step.h"
#include "parse/tag_scan.h"
#include "parse/walk_helpers.h"
#include "platform/thread.h"
#include "store/project.h"

namespace tw {
namespace {

constexpr int kOptionRow = 19;

struct TFormCapture {
    std::unique_ptr<TFormFields> Fields;
    bool InSelect = false;
    // The page's ASP.NET form and its state fields (read from the page at the first postback).
    TAspNetForm Asp;
    std::optional<TAspNetState> AspState;
    std::size_t PostBackBytes = 0;  // bodies of the page's postback requests so far
};

bool FormsAllowed(const TDClass* P) {
    return P && (P->EnableForms || P->PasswordMethod() == TPasswordMethod::HtmlForms);
}

std::string_view TagText(const ParseState& St, const char* Tag, bool Cased) {
    const char* E = Tag;
    while (E < St.TextEnd && *E != '>') ++E;
    if (Cased && St.CasedText) return {St.CasedText + (Tag - St.LowText), static_cast<std::size_t>(E - Tag)};
    return {Tag, static_cast<std::size_t>(E - Tag)};
}

// An attribute value: the name found in the lower-cased tag, the value read from the tag in
// its own case at the same offset.
std::string Attribute(std::string_view Low, std::string_view Cased, std::string_view Name, bool& Present) {
    const std::string Pattern = " " + std::string(Name) + "=";
    const std::size_t At = Low.find(Pattern);
    Present = At != std::string_view::npos;
    if (!Present) return {};
    std::size_t P = At + Pattern.size();
    if (P >= Cased.size()) return {};
    const char Q = Cased[P];
    if (Q == '"' || Q == '\'') {
        const std::size_t E = Cased.find(Q, P + 1);
        if (E == std::string_view::npos) return {};
        return std::string(Cased.substr(P + 1, E - P - 1));
    }
    std::size_t E = P;
    while (E < Cased.size() && Cased[E] != ' ' && Cased[E] != '\t' && Cased[E] != '\r' &&
           Cased[E] != '\n' && Cased[E] != '/')
        ++E;
    return std::string(Cased.substr(P, E - P));
}

// A collected e-mail address joins the project's list on the main thread (the list is not
// shared with the parser threads); the project is found again by its serial there.
void CollectEmailAddress(TDClass& P, std::string Address) {
    if (!P.Emails) return;  // the run does not collect addresses
    if (IsMainThread()) {
        P.AddEmailAddress(Address);
        return;
    }
    const std::uint64_t Serial = P.Serial();
    Thread::Queue([Serial, A = std::move(Address)] {
        if (TDClass* Q = ProjectBySerial(Serial)) Q->AddEmailAddress(A);
    });
}

bool CredentialsAllowed(const TDClass& P, std::string_view Action) {
    std::size_t Pos = 0;
    const std::string_view Lines = P.URL;
    while (Pos < Lines.size()) {
        std::size_t E = Lines.find_first_of("\r\n", Pos);
        if (E == std::string_view::npos) E = Lines.size();
        if (E > Pos && CredentialsAllowedFor(Action, Lines.substr(Pos, E - Pos))) return true;
        Pos = E + 1;
    }
    return false;
}

void FormEnd(ParseState& St, TFormCapture& F) {
    TLinkContext& C = LinkContext(St);
    St.TagTable[kOptionRow].Kind = TLinkKind::lkOption;
    F.InSelect = false;
    TDClass* P = St.ParsedRec ? St.ParsedRec->Project : nullptr;
    std::unique_ptr<TFormFields> Fields = std::move(F.Fields);
    TGetRecPtr FormRec = std::move(C.FormRec);
    if (!FormsAllowed(P) || !Fields || !FormRec) return;
    TFormLogin Login;
    Login.LoginMode = P->PasswordMethod() == TPasswordMethod::HtmlForms;
    // Credentials go into a POST body only: in a GET query they would become part of the URL,
    // its local name and every log line that names it.
    Login.Allowed = Login.LoginMode && !Fields->Get() && CredentialsAllowed(*P, FormRec->URL);
    Login.User = P->User;
    Login.Password = P->Psw;
    const TFormQueries Q = BuildFormQueries(*Fields, Login);
    if (Login.LoginMode && !Q.CredentialsUsed) return;
    std::size_t Made = 0;
    for (const auto& Query : Q.Queries) {
        TGetRecPtr Base(new TGetRec());
        Base->Assign(*FormRec);
        if (Fields->Get()) {
            if (!Base->URL.ends_with('?')) Base->URL += (Base->URL.find('?') == std::string::npos) ? "?" : "&";
            Base->URL += Query;
            Base->FName.clear();
        } else {
            Base->PostData = Query;
        }
        // A body that carries the password never names a file.
        Base->FNameFromPost = !Fields->Get() && !Q.CredentialsUsed;
        Base->SecretBody = !Fields->Get() && Q.CredentialsUsed;
        const std::string& Text = Fields->Get() ? Base->URL : Base->PostData;
        for (auto& Variant : ExpandAlternativeTexts(Text, kMaxFormAlternatives - Made)) {
            TGetRecPtr R(new TGetRec());
            R->Assign(*Base);
            (Fields->Get() ? R->URL : R->PostData) = std::move(Variant);
            if (St.ParsedRec && R->URL == St.ParsedRec->URL && R->PostData == St.ParsedRec->PostData)
                continue;
            ++Made;
            // Requests of the same form may repeat unless the project skips such duplicates.
            C.ForceFoundLinks = !P->SkipFormDuplicates;
            HandFoundLink(St, std::move(R));
            C.ForceFoundLinks = false;
        }
        if (Made >= kMaxFormAlternatives) break;
    }
}

void OnFormTag(ParseState& St, TFormCapture& F) {
    if (St.CurTag < 0) return;
    if (St.CurKind == TLinkKind::lkFormEnd) {  // also the end of a page with a form open
        FormEnd(St, F);
        return;
    }
    TLinkContext& C = LinkContext(St);
    const char* Tag = St.TagTable[static_cast<std::size_t>(St.CurTag)].Found;
    if (!Tag || Tag < St.LowText || Tag >= St.TextEnd) return;
    const std::string_view Low = TagText(St, Tag, false);
    const std::string_view Cased = TagText(St, Tag, true);
    TDClass* P = St.ParsedRec ? St.ParsedRec->Project : nullptr;
    bool Present = false;
    if (Low.starts_with("<textarea")) {
        F.Fields.reset();  // a form with free text is not submitted
        return;
    }
    if (Low.starts_with("<form")) {
        F.Fields.reset();
        // The page's ASP.NET form: the one with the id "aspnetform", else the first with an id.
        const std::string Id = Attribute(Low, Low, "id", Present);
        if (Id == "aspnetform" || (Present && F.Asp.FormId.empty())) {
            bool HasAction = false;
            std::string Action = Attribute(Low, Cased, "action", HasAction);
            if (!Action.empty()) {
                F.Asp.FormId = std::move(Action);
                F.Asp.EventTargetColons =
                    PageJoinsEventTargetWithColons(std::string_view(St.LowText, St.TextLength()));
            }
        }
        std::string Method = Attribute(Low, Low, "method", Present);
        if (Method == "link") {
            if (C.FormRec) {
                TGetRecPtr R(new TGetRec());
                R->URL = C.FormRec->URL;
                R->Project = C.FormRec->Project;
                C.FormRec.reset();
                SelectTag(St, kTagAnchor);
                HandFoundLink(St, std::move(R));
                SelectTag(St, kTagAnchor);
            }
            return;
        }
        if (!C.FormRec || !FormsAllowed(P)) return;
        if (Method.empty()) {
            if (C.FormRec->URL.ends_with("/post")) Method = "post";
            if (C.FormRec->URL.ends_with("/get")) Method = "get";
            if (!Method.empty() && St.ParsedRec) C.FormRec->URL = St.ParsedRec->URL;
        }
        F.Fields = std::make_unique<TFormFields>(Method != "post");
        return;
    }
    if (!F.Fields) return;
    if (Low.starts_with("<select")) {
        F.Fields->AddSelect(Attribute(Low, Cased, "name", Present));
        St.TagTable[kOptionRow].Kind = TLinkKind::lkFormField;
        F.InSelect = true;
        return;
    }
    if (Low.starts_with("<option")) {
        if (F.InSelect) F.Fields->AddOption(Attribute(Low, Cased, "value", Present));
        return;
    }
    if (F.InSelect) {
        St.TagTable[kOptionRow].Kind = TLinkKind::lkOption;
        F.InSelect = false;
    }
    if (Low.starts_with("<input")) {
        bool HasName = false;
        const std::string Name = Attribute(Low, Cased, "name", HasName);
        const std::string Value = Attribute(Low, Cased, "value", Present);
        const std::string Type = Attribute(Low, Low, "type", Present);
        if (P && IsEmailField(Name, Value)) CollectEmailAddress(*P, Value);
        F.Fields->AddInput(Name, Value, InputKindOf(Type), HasName);
    }
}

// The URL a postback goes to: the ASP.NET form's action against the page.
std::string PostBackUrl(const ParseState& St, std::string_view Action) {
    std::string A;
    for (std::size_t I = 0; I < Action.size(); ++I) {
        if (Action.substr(I).starts_with("&amp;")) {
            A += '&';
            I += 4;
        } else {
            A += Action[I];
        }
    }
    while (A.starts_with("./")) A.erase(0, 2);
    const std::string Low = [&] {
        std::string L = A;
        for (auto& C : L) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
        return L;
    }();
    if (Low.starts_with("http://") || Low.starts_with("https://")) return A;
    if (A.starts_with('/')) return St.Page.Scheme + St.Page.Host + A;
    return St.Page.Scheme + St.Page.DirectoryPart + A;
}

// The record of one postback request.
void QueuePostBack(ParseState& St, const TFormCapture& F, std::string Body) {
    TGetRecPtr R(new TGetRec());
    R->URL = PostBackUrl(St, F.Asp.FormId);
    R->PostData = std::move(Body);
    R->FNameFromPost = true;
    R->Project = St.ParsedRec->Project;
    HandFoundLink(St, std::move(R));
}

// A postback link value: one POST request back to the ASP.NET form's action, and the saved page
// links to the file that will hold its answer.
bool OnScriptLinkValue(ParseState& St, TFormCapture& F, const char* V, const char* E) {
    if (!St.ScriptsEnabled || F.Asp.FormId.empty() || !St.CasedText || !St.ParsedRec) return false;
    if (V < St.LowText || E > St.TextEnd || E < V) return false;
    const std::string_view Cased(St.CasedText + (V - St.LowText), static_cast<std::size_t>(E - V));
    if (!F.AspState) F.AspState = CollectAspNetState(std::string_view(St.CasedText, St.TextLength()));
    // A page of many postback links each carrying large state fields: past the budget the
    // links are copied as they are.
    if (F.PostBackBytes + F.AspState->Fields.size() + Cased.size() * 3 > kMaxPostBackBytes) return false;
    TPostBack PB;
    if (!BuildPostBack(Cased, F.Asp, *F.AspState, PB)) return false;
    F.PostBackBytes += PB.Body.size();
    QueuePostBack(St, F, std::move(PB.Body));
    if (St.Writable) OutWrite(St, PB.LocalLink);
    St.TextPos = const_cast<char*>(E);
    return true;
}

// An event attribute of a control that posts itself back after a delay (ASP.NET's AutoPostBack):
// a list does so once per choice; a click handler is replaced by a jump to the saved answer.
bool OnEventValue(ParseState& St, TFormCapture& F, const char* Attr, const char* End) {
    if (!St.ScriptsEnabled || F.Asp.FormId.empty() || !St.CasedText || !St.ParsedRec) return false;
    if (Attr < St.LowText || End > St.TextEnd || End <= Attr) return false;
    const std::string_view A(Attr, static_cast<std::size_t>(End - Attr));
    std::size_t VS = A.find('=');
    if (VS == std::string_view::npos) return false;
    ++VS;
    while (VS < A.size() && (A[VS] == ' ' || A[VS] == '\t')) ++VS;
    std::size_t VE = A.size();
    if (VS < A.size() && (A[VS] == '"' || A[VS] == '\'')) {
        const char Q = A[VS++];
        VE = A.find(Q, VS);
        if (VE == std::string_view::npos) return false;
    }
    const char* V = Attr + VS;
    if (!A.substr(VS).starts_with("javascript:settimeout(&#39;__dopostback(")) return false;
    const std::string_view Cased(St.CasedText + (V - St.LowText), VE - VS);
    // The element that holds the attribute.
    const char* Lt = Attr;
    const char* Floor = Attr - St.LowText > 4096 ? Attr - 4096 : St.LowText;
    while (Lt > Floor && *Lt != '<') --Lt;
    if (*Lt != '<') return false;
    const std::string_view Page(St.CasedText, St.TextLength());
    const std::size_t TagBegin = static_cast<std::size_t>(Lt - St.LowText);
    const std::size_t TagStop = static_cast<std::size_t>(End - St.LowText);
    const std::string_view LowTag(Lt, TagStop - TagBegin);
    const std::string_view CasedTag = Page.substr(TagBegin, TagStop - TagBegin);
    TPostBackElement E;
    bool Present = false;
    E.Name = Attribute(LowTag, CasedTag, "name", Present);
    E.IsInput = LowTag.starts_with("<input");
    if (E.IsInput) E.Value = Attribute(LowTag, CasedTag, "value", Present);
    if (LowTag.starts_with("<select")) E.Options = CollectOptionValues(Page, TagStop, Page.size());
    if (!F.AspState) F.AspState = CollectAspNetState(Page);
    if (F.PostBackBytes + (F.AspState->Fields.size() + Cased.size() * 3) * (E.Options.size() + 1) >
        kMaxPostBackBytes)
        return false;
    TPostBackSet Set;
    if (!BuildDelayedPostBack(Cased, F.Asp, *F.AspState, E, Set)) return false;
    const bool OnClick = A.starts_with("onclick");
    const bool PerChoice = !E.Options.empty() && E.Name == Set.Target;
    if (!OnClick && !PerChoice) return false;
    for (auto& Body : Set.Bodies) {
        F.PostBackBytes += Body.size();
        QueuePostBack(St, F, std::move(Body));
    }
    if (OnClick && St.Writable && V >= St.TextPos) {
        WriteUpTo(St, V);
        OutWrite(St, "javascript:window.location='" + Set.LocalLink + "'");
        St.TextPos = const_cast<char*>(Attr + VE);
    }
    return true;
}

}  // namespace

void InstallFormCapture() {
    // The local names of postback answers leave the page's state fields out.
    SetAspNetStripHook([](std::string& Name) { StripAspNetStateFields(Name); });
    TParseStages S = *CurrentParseStages();
    auto Inner = S.TagWalk;
    if (!Inner) return;
    S.TagWalk = [Inner](ParseState& St) {
        auto F = std::make_shared<TFormCapture>();
        LinkContext(St).OnFormTag = [F](ParseState& S2) { OnFormTag(S2, *F); };
        LinkContext(St).OnScriptLinkValue = [F](ParseState& S2, const char* V, const char* E) {
            return OnScriptLinkValue(S2, *F, V, E);
        };
        LinkContext(St).OnEventValue = [F](ParseState& S2, const char* A, const char* E) {
            return OnEventValue(S2, *F, A, E);
        };
        Inner(St);
        LinkContext(St).OnFormTag = nullptr;
        LinkContext(St).OnScriptLinkValue = nullptr;
        LinkContext(St).OnEventValue = nullptr;
    };
    SetParseStages(std::move(S));
}

}  // namespace tw
