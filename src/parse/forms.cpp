/*
 * Turns the fields of an HTML form, or an ASP.NET postback call, into the texts of requests. Form
 * fields are encoded as they are added, and a field with several possible values keeps them in one
 * entry, each followed by a TAB. BuildFormQueries joins the entries with "&", and
 * ExpandAlternativeTexts then splits the result at the TABs into one text per combination. For
 * postbacks, CollectAspNetState reads the page's fields, and BuildPostBack or BuildDelayedPostBack
 * combines them with the call's target into a request body and a matching local link. Nothing is
 * kept between calls except in the caller's objects.
 */
#include "parse/forms.h"

#include <algorithm>
#include <array>

namespace tw {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Folds ASCII letters only, whatever the locale, and never changes a text's length.
// QuotedAttribute depends on that to use offsets from a lowered copy in the original.
char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

std::string LowerCopy(std::string_view S) {
    std::string R(S);
    for (auto& C : R) C = Lower(C);
    return R;
}

bool IEquals(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I)
        if (Lower(A[I]) != Lower(B[I])) return false;
    return true;
}

bool IStartsWith(std::string_view S, std::string_view P) {
    return S.size() >= P.size() && IEquals(S.substr(0, P.size()), P);
}

// Entities a value attribute commonly carries.
std::string DecodeBasicEntities(std::string_view V) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {{
        {"&amp;", '&'}, {"&gt;", '>'}, {"&lt;", '<'}, {"&quot;", '"'}, {"&#39;", '\''}}};
    std::string R;
    R.reserve(V.size());
    // One pass, so decoded text is not decoded again: "&amp;lt;" gives "&lt;", not "<". An "&"
    // that starts no listed entity is copied as it is.
    for (std::size_t I = 0; I < V.size();) {
        bool Hit = false;
        if (V[I] == '&') {
            for (const auto& [Ent, Ch] : kEntities) {
                if (IStartsWith(V.substr(I), Ent)) {
                    R += Ch;
                    I += Ent.size();
                    Hit = true;
                    break;
                }
            }
        }
        if (!Hit) R += V[I++];
    }
    return R;
}

struct TUrlParts {
    std::string Scheme, Host;  // lower-cased; Host with ":port" when one was given
};

// A URL without "://" gives empty parts, which CredentialsAllowedFor refuses.
TUrlParts SplitUrl(std::string_view Url) {
    TUrlParts P;
    const std::size_t Sep = Url.find("://");
    if (Sep == npos) return P;
    P.Scheme = LowerCopy(Url.substr(0, Sep));
    std::string_view Rest = Url.substr(Sep + 3);
    const std::size_t End = Rest.find_first_of("/?#");
    std::string_view Auth = Rest.substr(0, End);
    if (const std::size_t At = Auth.rfind('@'); At != npos) Auth = Auth.substr(At + 1);
    P.Host = LowerCopy(Auth);
    const std::string DefaultPort = P.Scheme == "https" ? ":443" : P.Scheme == "http" ? ":80" : "";
    if (!DefaultPort.empty() && P.Host.size() > DefaultPort.size() &&
        P.Host.ends_with(DefaultPort))
        P.Host.resize(P.Host.size() - DefaultPort.size());
    return P;
}

}  // namespace

std::string FormEncode(std::string_view Value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Entities are decoded first, so "a&amp;b c" becomes "a%26b+c". A TAB, "&" or "=" inside a
    // value comes out as %09, %26 or %3D; the raw characters in an entry are therefore separators
    // only, which the splitting in ExpandAlternativeTexts relies on.
    const std::string V = DecodeBasicEntities(Value);
    std::string R;
    R.reserve(V.size());
    for (const char Ch : V) {
        // Made unsigned before the shift: with a signed char, a byte such as 0xE9 would give a
        // negative index into kHex.
        const auto C = static_cast<unsigned char>(Ch);
        if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
            C == '-' || C == '.' || C == '_' || C == '~') {
            R += Ch;
        } else if (C == ' ') {
            R += '+';
        } else {
            R += '%';
            R += kHex[C >> 4];
            R += kHex[C & 15];
        }
    }
    return R;
}

TInputKind InputKindOf(std::string_view Type) {
    if (IEquals(Type, "radio")) return TInputKind::Radio;
    if (IEquals(Type, "submit") || IEquals(Type, "button") || IEquals(Type, "image"))
        return TInputKind::Submit;
    // A missing type or one not named above is treated as a plain field.
    return TInputKind::Other;
}

// Opens the entry as "name=" and leaves the values to AddOption, which extends the last entry
// only. No other field may be added between a select and its options. A select without options
// stays "name=" and sends an empty value.
void TFormFields::AddSelect(std::string_view Name) {
    if (!Room()) return;
    const std::string N = FormEncode(Name);
    entries_.push_back({N + "=", TFormMark::Choice, N});
}

void TFormFields::AddOption(std::string_view Value) {
    if (entries_.empty() || entries_.back().Mark != TFormMark::Choice) return;
    auto& E = entries_.back();
    // Each stored value ends in one TAB, so the TABs count the choices: options 1 and 2 of "c"
    // make "c=1\t2\t".
    if (static_cast<std::size_t>(std::count(E.Text.begin(), E.Text.end(), '\t')) >= kMaxFormChoices)
        return;
    const std::string V = FormEncode(Value);
    // A value that would pass the limit is left out whole, never cut; the 1 is its TAB.
    if (E.Text.size() + V.size() + 1 > kMaxFormText) return;
    E.Text += V;
    E.Text += '\t';
}

void TFormFields::AddInput(std::string_view Name, std::string_view Value, TInputKind Kind,
                           bool HasName) {
    const std::string N = FormEncode(Name);
    const std::string V = FormEncode(Value);
    // The 2 covers the "=" and the TAB that may follow the value.
    if (N.size() + V.size() + 2 > kMaxFormText) return;
    switch (Kind) {
    case TInputKind::Radio: {
        // A radio button joins the group of its name (the buttons of one group need not stand
        // next to each other); the first button of a name starts the group.
        for (auto It = entries_.rbegin(); It != entries_.rend(); ++It) {
            // Names are compared in encoded form, and the newest entry is looked at first.
            if (It->Mark == TFormMark::Choice && It->Name == N) {
                if (static_cast<std::size_t>(std::count(It->Text.begin(), It->Text.end(), '\t')) <
                        kMaxFormChoices &&
                    It->Text.size() + V.size() + 1 <= kMaxFormText) {
                    It->Text += V;
                    It->Text += '\t';
                }
                // Also reached when the group is full: the button is dropped, because a second
                // entry would send the same name twice in one request.
                return;
            }
        }
        if (Room()) entries_.push_back({N + "=" + V + "\t", TFormMark::Choice, N});
        return;
    }
    case TInputKind::Submit:
        // Submit buttons are kept apart from the fields, since BuildFormQueries makes a separate
        // query for each of them.
        if (HasName && Room()) entries_.push_back({N + "=" + V, TFormMark::Submit, N});
        return;
    case TInputKind::Other:
        if (Room()) entries_.push_back({N + "=" + V, TFormMark::Field, N});
        return;
    }
}

bool IsEmailField(std::string_view Name, std::string_view Value) {
    if (Value.find('@') == npos) return false;
    const std::string N = LowerCopy(Name);
    return N.find("email") != npos || N.find("e-mail") != npos || N.find("recipient") != npos;
}

// EntryText is the whole "name=value" text. The two lists are compared with all of it, so "user="
// is recognised but "user=bob", which already has a value, is not; the bracketed names and
// "userid" or "userpass" are searched for anywhere. User is tested first, so a text that fits both
// counts as a user name.
TCredential CredentialAfter(std::string_view EntryText) {
    const std::string T = LowerCopy(EntryText);
    static constexpr std::array<std::string_view, 9> kUser = {
        "username=", "codigousuario=", "user=", "email=", "un=", "login=", "id=", "name=",
        "author_id="};
    static constexpr std::array<std::string_view, 7> kPassword = {
        "password=", "txtpassword=", "pw=", "author_password=", "senhausuario=", "passwd=",
        "pass="};
    // Names arrive form-encoded: "[" and "]" as %5b and %5d.
    auto Holds = [&](std::string_view W) { return T.find(W) != npos; };
    if (Holds("[username]") || Holds("%5busername%5d") ||
        std::find(kUser.begin(), kUser.end(), T) != kUser.end() || Holds("userid") ||
        Holds("userpass"))
        return TCredential::User;
    if (Holds("[password]") || Holds("%5bpassword%5d") ||
        std::find(kPassword.begin(), kPassword.end(), T) != kPassword.end())
        return TCredential::Password;
    return TCredential::None;
}

// The form must go to the host, port included, of a login URL. An "http" login URL also allows an
// "https" action, but an "https" one never allows "http". An action without a host is refused.
bool CredentialsAllowedFor(std::string_view Action, std::string_view LoginUrl) {
    const TUrlParts A = SplitUrl(Action), L = SplitUrl(LoginUrl);
    if (A.Host.empty() || A.Host != L.Host) return false;
    if (A.Scheme != "http" && A.Scheme != "https") return false;
    return A.Scheme == L.Scheme || A.Scheme == "https";
}

// Gives one query per submit button, or a single one when there is none. The texts may still hold
// TABs from choice fields. In login mode FormEnd drops the result unless CredentialsUsed is set.
TFormQueries BuildFormQueries(const TFormFields& Fields, const TFormLogin& Login) {
    TFormQueries R;
    std::string Q;
    for (const auto& E : Fields.Entries()) {
        if (E.Mark == TFormMark::Submit) continue;
        Q += E.Text;
        // The credential goes right behind the entry's text, so "user=" becomes "user=bob".
        if (Login.LoginMode && Login.Allowed) {
            switch (CredentialAfter(E.Text)) {
            case TCredential::User:
                Q += FormEncode(Login.User);
                R.CredentialsUsed = true;
                break;
            case TCredential::Password:
                Q += FormEncode(Login.Password);
                R.CredentialsUsed = true;
                break;
            case TCredential::None:
                break;
            }
        }
        Q += '&';
    }
    // Each entry added an "&"; the last one separates nothing.
    if (!Q.empty()) Q.pop_back();
    // Only one button is sent with each request. Fields "a=1" and "b=2" with buttons "go=Yes" and
    // "x=" give "a=1&b=2&go=Yes" and "a=1&b=2": a button without a value adds nothing unless it is
    // all there is.
    for (const auto& E : Fields.Entries()) {
        if (E.Mark != TFormMark::Submit) continue;
        R.FromSubmits = true;
        if (Q.empty())
            R.Queries.push_back(E.Text);
        else if (E.Text.ends_with('='))
            R.Queries.push_back(Q);
        else
            R.Queries.push_back(Q + "&" + E.Text);
    }
    // With neither fields nor buttons this is one empty query, so the form still makes a request.
    if (!R.FromSubmits) R.Queries.push_back(Q);
    return R;
}

// For "a=1\t2\t&b=x&c=3\t4\t" the results are, in order, a=1 with c=3, a=2 with c=3, a=1 with c=4
// and a=2 with c=4, each with "&b=x" between. With Max above 0 there is at least one result; a
// text without choices comes back as it is.
std::vector<std::string> ExpandAlternativeTexts(std::string_view Text, std::size_t Max) {
    if (Max == 0) return {};
    // Split the text once into fixed stretches and choice fields; a field's value starts after
    // the nearest "=" before its first TAB (not reaching back into an earlier field) and ends
    // before the next "&" after that TAB.
    while (!Text.empty() && Text.back() == '\t') Text.remove_suffix(1);
    struct Piece {
        // The pieces are views into Text and must not outlive it; the strings are built only at
        // the end.
        std::string_view Fixed;
        std::vector<std::string_view> Alts;  // empty: the fixed stretch alone
    };
    std::vector<Piece> Pieces;
    std::size_t Pos = 0;
    while (Pos < Text.size()) {
        const std::size_t Tab = Text.find('\t', Pos);
        if (Tab == npos) break;
        const std::size_t Eq = Text.substr(0, Tab).rfind('=');
        // Pos stands on the "&" after the previous field, so an "=" before it belongs to that
        // field.
        if (Eq == npos || Eq < Pos) break;  // no name before the TAB: the expansion stops
        std::size_t FieldEnd = Text.find('&', Tab);
        if (FieldEnd == npos) FieldEnd = Text.size();
        Piece P{Text.substr(Pos, Eq + 1 - Pos), {}};
        std::string_view Value = Text.substr(Eq + 1, FieldEnd - Eq - 1);
        // The last TAB closes a value instead of separating two: "1\t2\t" has to give two
        // alternatives, not a third empty one.
        if (!Value.empty() && Value.back() == '\t') Value.remove_suffix(1);
        // Runs at least once even for an empty value, so each piece has an alternative; Alts[Pick]
        // below needs that.
        for (std::size_t S = 0;;) {
            const std::size_t T = Value.find('\t', S);
            P.Alts.push_back(Value.substr(S, T == npos ? npos : T - S));
            if (T == npos) break;
            S = T + 1;
        }
        Pieces.push_back(std::move(P));
        Pos = FieldEnd;
    }
    // Starts with the "&" after the last choice field, or is the whole text when there is none.
    const std::string_view Tail = Text.substr(std::min(Pos, Text.size()));
    // The requests of one text never hold more than kMaxExpandBytes together.
    std::size_t Longest = Tail.size();
    for (const auto& P : Pieces) {
        std::size_t L = 0;
        for (const auto A : P.Alts) L = std::max(L, A.size());
        Longest += P.Fixed.size() + L;
    }
    // Longest is the size of the biggest request possible, so dividing by it keeps Max such
    // requests within the budget. One request is allowed however long it is, and the inner max
    // prevents a division by zero for an empty text.
    Max = std::min(Max, std::max<std::size_t>(1, kMaxExpandBytes / std::max<std::size_t>(1, Longest)));
    // Only fields with more than one alternative make further requests.
    std::vector<std::size_t> Multi;
    for (std::size_t F = 0; F < Pieces.size(); ++F)
        if (Pieces[F].Alts.size() > 1) Multi.push_back(F);
    // The request order: field by field, every request present keeps the first alternative
    // and adds one request per further alternative (while the list has room).
    std::vector<std::vector<std::uint32_t>> Choices(1, std::vector<std::uint32_t>(Multi.size(), 0));
    for (std::size_t M = 0; M < Multi.size() && Choices.size() < Max; ++M) {
        const std::size_t Count = Pieces[Multi[M]].Alts.size();
        // Taken before the list grows, so that requests added for this field are not extended by
        // the same field again.
        const std::size_t Present = Choices.size();
        for (std::size_t R = 0; R < Present && Choices.size() < Max; ++R) {
            for (std::size_t A = 1; A < Count && Choices.size() < Max; ++A) {
                // A vector accepts a copy of its own element here, even when it has to reallocate.
                Choices.push_back(Choices[R]);
                Choices.back()[M] = static_cast<std::uint32_t>(A);
            }
        }
    }
    std::vector<std::string> Out;
    Out.reserve(Choices.size());
    for (const auto& C : Choices) {
        std::string S;
        for (std::size_t F = 0, M = 0; F < Pieces.size(); ++F) {
            S += Pieces[F].Fixed;
            std::uint32_t Pick = 0;
            // Multi holds piece numbers in rising order, so M moves along with F; pieces with one
            // alternative use index 0.
            if (M < Multi.size() && Multi[M] == F) Pick = C[M++];
            S += Pieces[F].Alts[Pick];
        }
        S += Tail;
        Out.push_back(std::move(S));
    }
    return Out;
}

// "p@__EVENTTARGET=x&__VIEWSTATE=ab&__EVENTVALIDATION=c&q=1" becomes "p@__EVENTTARGET=x&q=1". A
// field at the very start of the text, without its "&", is not touched.
void StripAspNetStateFields(std::string& Text) {
    // Every field looked for begins "&__": a name without it (nearly every one) is left at once.
    if (Text.find("&__") == npos) return;
    auto RemoveField = [&](std::size_t At) {
        // At: the "&" that starts the field; its value runs to the next "&" or the end.
        const std::size_t Next = Text.find('&', At + 1);
        Text.erase(At, Next == npos ? npos : Next - At);
    };
    if (const std::size_t At = Text.find("&__VIEWSTATE="); At != npos) {
        // After the removal At stands on the next field, so the loop can go on testing at the same
        // place.
        RemoveField(At);
        while (At < Text.size() && (IStartsWith(std::string_view(Text).substr(At), "&__eventvalidation=") ||
                                    IStartsWith(std::string_view(Text).substr(At), "&__viewstateencrypted=")))
            RemoveField(At);
    }
    // Catches the first field of each name that does not directly follow the view state.
    for (const std::string_view Name : {"&__REQUESTDIGEST=", "&__EVENTVALIDATION=", "&__VIEWSTATEENCRYPTED="})
        if (const std::size_t At = Text.find(Name); At != npos) RemoveField(At);
}

// Pattern includes the leading space and the "=", such as " value=", and is matched
// case-sensitively. An absent attribute, an empty one and a quote not closed before Limit all give
// an empty string, so a caller who must tell them apart has to look for the pattern itself.
std::string ReadTagAttribute(std::string_view Text, std::size_t TagStart, std::string_view Pattern,
                             std::size_t Limit) {
    Limit = std::min(Limit, Text.size());
    if (TagStart >= Limit) return {};
    const std::string_view Tag = Text.substr(TagStart, Limit - TagStart);
    const std::size_t At = Tag.find(Pattern);
    if (At == npos) return {};
    std::size_t P = At + Pattern.size();
    if (P >= Tag.size()) return {};
    const char Q = Tag[P];
    if (Q == '"' || Q == '\'') {
        const std::size_t E = Tag.find(Q, P + 1);
        if (E == npos) return {};
        return std::string(Tag.substr(P + 1, E - P - 1));
    }
    const std::size_t E = Tag.find_first_of(" >\t\r\n", P);
    return std::string(Tag.substr(P, E == npos ? npos : E - P));
}

std::vector<std::string> CollectOptionValues(std::string_view Text, std::size_t Start,
                                             std::size_t Limit) {
    std::vector<std::string> Out;
    Limit = std::min(Limit, Text.size());
    if (Start >= Limit) return Out;
    // Stops at the end of this list, so the options of a later select are not taken along.
    if (const std::size_t End = Text.find("</select>", Start); End != npos && End < Limit) Limit = End;
    std::size_t Pos = Start;
    while ((Pos = Text.find("<option", Pos)) != npos && Pos < Limit) {
        std::size_t TagEnd = Text.find('>', Pos);
        if (TagEnd == npos || TagEnd > Limit) TagEnd = Limit;
        // An option without a value attribute is skipped, while value="" is collected as an empty
        // choice; ReadTagAttribute returns the same for both, hence the separate search.
        if (std::string_view(Text.substr(Pos, TagEnd - Pos)).find(" value=") != npos)
            Out.push_back(ReadTagAttribute(Text, Pos, " value=", TagEnd));
        if (Out.size() >= kMaxFormChoices) break;
        // The length of "<option", so the next search cannot find the same tag.
        Pos += 7;
    }
    return Out;
}

// Long links keep everything up to 105 characters past the first "@", then 16 hex digits made from
// the rest. A link of 300 characters with "@" at offset 20 keeps 126 characters and ends up with
// 142. Links that differ only in the cut part thus still get different names, barring a hash
// collision.
std::string ShortenPostBackLink(std::string_view Link) {
    if (Link.size() <= 210) return std::string(Link);
    const std::size_t At = Link.find('@');
    if (At == npos || Link.size() - At - 1 <= 115) return std::string(Link);
    const std::string_view Cut = Link.substr(At + 1 + 105);
    // 64-bit FNV-1a with a final mix.
    std::uint64_t H = 0xcbf29ce484222325ull;
    for (const char C : Cut) {
        // Unsigned, so that the hash does not depend on whether char is signed.
        H ^= static_cast<unsigned char>(C);
        H *= 0x100000001b3ull;
    }
    H ^= H >> 33;
    H *= 0xff51afd7ed558ccdull;
    H ^= H >> 33;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string R(Link.substr(0, At + 1 + 105));
    for (int S = 60; S >= 0; S -= 4) R += kHex[(H >> S) & 15];
    return R;
}

// Page must be lower-cased already. Looks for the script text that splits the target at "$" and
// joins it with ":", with either kind of quote.
bool PageJoinsEventTargetWithColons(std::string_view Page) {
    static constexpr std::string_view kHead = "theform.__eventtarget.value = eventtarget.split(";
    std::size_t At = 0;
    while ((At = Page.find(kHead, At)) != npos) {
        std::string_view Rest = Page.substr(At + kHead.size());
        // Moved on before the tests, so each "continue" searches further along the page.
        At += kHead.size();
        if (Rest.size() < 3 || (Rest[0] != '"' && Rest[0] != '\'') || Rest[1] != '$' || Rest[2] != Rest[0])
            continue;
        Rest.remove_prefix(3);
        // The 7 characters of ").join(" and the 3 of the quoted colon must be there before they
        // are indexed.
        if (!Rest.starts_with(").join(") || Rest.size() < 11) continue;
        Rest.remove_prefix(7);
        if ((Rest[0] == '"' || Rest[0] == '\'') && Rest[1] == ':' && Rest[2] == Rest[0] &&
            Rest.substr(3).starts_with(");"))
            return true;
    }
    return false;
}

namespace {


// The double-quoted value of Attr (such as " name=") inside the tag [Tag, End) of Page.
bool QuotedAttribute(std::string_view Tag, std::string_view Attr, std::string& Value) {
    // The name is searched in the lowered copy, so Attr has to be lower-case, and the value is cut
    // from the original at the same offsets. On failure Value is left unchanged.
    const std::string LowTag = LowerCopy(Tag);
    const std::size_t At = LowTag.find(Attr);
    if (At == npos) return false;
    const std::size_t P = At + Attr.size();
    if (P >= Tag.size() || Tag[P] != '"') return false;
    const std::size_t E = Tag.find('"', P + 1);
    if (E == npos) return false;
    Value = std::string(Tag.substr(P + 1, E - P - 1));
    return true;
}

// The local-name form of form-encoded text: "%" becomes "_25", as in saved file names.
std::string LocalNameForm(std::string_view Encoded) {
    std::string R;
    R.reserve(Encoded.size());
    for (const char C : Encoded) {
        // The digits after the "%" stay, so "a%20b" becomes "a_2520b".
        if (C == '%') R += "_25";
        else R += C;
    }
    return R;
}

}  // namespace

// Fields is the text to send and LocalFields the part that appears in the local link. Both stay
// empty when the page has no hidden "__VIEWSTATE" input. Text and hidden inputs are taken only
// after that input and before the form's end.
TAspNetState CollectAspNetState(std::string_view Page) {
    TAspNetState S;
    // The hidden input named "__VIEWSTATE".
    std::size_t Pos = 0, After = npos;
    std::string Value;
    while ((Pos = Page.find("<input", Pos)) != npos) {
        const std::size_t End = Page.find('>', Pos);
        if (End == npos) break;
        const std::string_view Tag = Page.substr(Pos, End - Pos);
        std::string Name, Type;
        if (QuotedAttribute(Tag, " name=", Name) && Name == "__VIEWSTATE" &&
            QuotedAttribute(Tag, " type=", Type) && IEquals(Type, "hidden")) {
            // The result is not checked: without a value attribute Value stays empty and the field
            // is sent empty.
            QuotedAttribute(Tag, " value=", Value);
            After = End + 1;
            break;
        }
        Pos = End + 1;
    }
    if (After == npos) return S;
    S.Fields = "__VIEWSTATE=" + FormEncode(Value);
    if (S.Fields.size() > kMaxAspNetStateBytes) return {};  // beyond what a page may make us send
    // Searched in a lowered copy of the rest, so the offset found counts from After. Without an
    // end tag the form runs to the end of the page.
    std::size_t Stop = LowerCopy(Page.substr(After)).find("</form>");
    Stop = Stop == npos ? Page.size() : After + Stop;
    Pos = After;
    while ((Pos = Page.find("<input ", Pos)) != npos && Pos < Stop) {
        const std::size_t End = Page.find('>', Pos);
        if (End == npos || End > Stop) break;
        const std::string_view Tag = Page.substr(Pos, End - Pos);
        Pos = End + 1;
        std::string Type, Name, Val;
        // Other kinds of input, and those whose type is missing or not in double quotes, are left
        // out.
        if (!QuotedAttribute(Tag, " type=", Type) || !(IEquals(Type, "text") || IEquals(Type, "hidden")))
            continue;
        if (!QuotedAttribute(Tag, " name=", Name) || !QuotedAttribute(Tag, " value=", Val)) continue;
        const std::string Pair = FormEncode(Name) + "=" + FormEncode(Val);
        // Collecting ends at the first pair that does not fit, so Fields never holds part of a
        // pair; the 1 is its "&".
        if (S.Fields.size() + Pair.size() + 1 > kMaxAspNetStateBytes) break;
        S.Fields += "&" + Pair;
        // These fields are sent but kept out of the local link, as StripAspNetStateFields keeps
        // them out of names. LocalFields begins with "&" and Fields does not, which is why the
        // builders add an "&" before Fields only.
        if (!IStartsWith(Name, "__eventvalidation") && !IStartsWith(Name, "__viewstateencrypted"))
            S.LocalFields += "&" + LocalNameForm(Pair);
    }
    return S;
}

namespace {

// The local link's start: the form's action with "%" as "_25" and its query marked by "@".
std::string LocalActionName(std::string_view Action) {
    while (Action.starts_with("./")) Action.remove_prefix(2);
    // "page.aspx?id=1&b=%20" becomes "page.aspx@id=1&b=_2520". A second "?" is copied as it is.
    std::string Local;
    bool QuerySeen = false;
    for (const char C : Action) {
        if (C == '%') Local += "_25";
        else if (C == '?' && !QuerySeen) {
            Local += '@';
            QuerySeen = true;
        } else Local += C;
    }
    return Local;
}

}  // namespace

bool BuildDelayedPostBack(std::string_view Value, const TAspNetForm& Form, const TAspNetState& State,
                          const TPostBackElement& Element, TPostBackSet& Out) {
    // In the page each inner quote is one backslash followed by the entity; the doubled backslash
    // is C++ escaping.
    static constexpr std::string_view kPrefix = "javascript:settimeout(&#39;__dopostback(\\&#39;";
    if (Form.FormId.empty() || !IStartsWith(Value, kPrefix)) return false;
    const std::string_view Rest = Value.substr(kPrefix.size());
    const std::size_t Close = Rest.find("\\&#39;");
    if (Close == npos) return false;
    // Out.Target keeps the "$" form from the page, since it is compared with the element's name
    // below and by the caller. Only the copy that is sent has its "$" replaced by ":".
    Out.Target = std::string(Rest.substr(0, Close));
    std::string Target = Out.Target;
    if (Form.EventTargetColons) std::replace(Target.begin(), Target.end(), '$', ':');
    const std::string EncTarget = FormEncode(Target);
    std::string Body = "__EVENTTARGET=" + EncTarget;
    // With colons on, the target "ctl$a" is sent as "ctl%3Aa" and appears in the link as
    // "ctl_253Aa".
    std::string Local = LocalActionName(Form.FormId) + "@__EVENTTARGET=" + LocalNameForm(EncTarget);
    if (Element.IsInput && !(Element.Name.empty() && Element.Value.empty())) {
        const std::string Pair = FormEncode(Element.Name) + "=" + FormEncode(Element.Value);
        Body += "&" + Pair;
        Local += "&" + LocalNameForm(Pair);
    }
    if (!State.Fields.empty()) Body += "&" + State.Fields;
    Local += State.LocalFields;
    Out.LocalLink = ShortenPostBackLink(Local);
    Out.Bodies.clear();
    // A list that posts itself back: one request per choice.
    if (!Element.Options.empty() && Element.Name == Out.Target) {
        // Each choice gets a complete body, state included, with its own "name=value" in front.
        // LocalLink does not name the choice.
        for (const auto& O : Element.Options)
            Out.Bodies.push_back(FormEncode(Element.Name) + "=" + FormEncode(O) + "&" + Body);
    } else {
        Out.Bodies.push_back(std::move(Body));
    }
    return true;
}

// With the action "list.aspx?c=1" and no state, "javascript:__doPostBack('grid','Page$2')" gives
// the body "__EVENTTARGET=grid&__EVENTARGUMENT=Page%242" and the link
// "list.aspx@c=1@__EVENTTARGET=grid&__EVENTARGUMENT=Page_25242".
bool BuildPostBack(std::string_view Value, const TAspNetForm& Form, const TAspNetState& State,
                   TPostBack& Out) {
    if (Form.FormId.empty()) return false;
    struct TPrefix {
        std::string_view Text, Quote;
    };
    static constexpr std::array<TPrefix, 3> kPrefixes = {{
        {"javascript:__dopostback('", "'"},
        {"__dopostback('", "'"},
        {"javascript:__dopostback(&#39;", "&#39;"},
    }};
    // The prefixes exclude one another, so at most one fits. The one that does also tells how the
    // closing quotes are written.
    const TPrefix* Hit = nullptr;
    for (const auto& P : kPrefixes)
        if (IStartsWith(Value, P.Text)) Hit = &P;
    if (!Hit) return false;
    const std::string_view Rest = Value.substr(Hit->Text.size());
    const std::size_t Close = Rest.find(Hit->Quote);
    if (Close == npos) return false;
    std::string Target(Rest.substr(0, Close));
    std::string Argument;
    // Tells an empty argument, which is sent as "__EVENTARGUMENT=", from a call without one, where
    // the field is left out.
    bool HasArgument = false;
    const std::string_view AfterTarget = Rest.substr(Close + Hit->Quote.size());
    const std::string ArgOpen = "," + std::string(Hit->Quote);
    if (AfterTarget.starts_with(ArgOpen)) {
        const std::string_view A = AfterTarget.substr(ArgOpen.size());
        if (const std::size_t E = A.find(Hit->Quote); E != npos) {
            Argument = std::string(A.substr(0, E));
            HasArgument = true;
        }
    }
    // A doubled backslash in the script text is one backslash of the argument.
    for (std::size_t P = 0; (P = Argument.find("\\\\", P)) != npos; ++P) Argument.erase(P, 1);
    // Only the target is changed; a "$" in the argument stays.
    if (Form.EventTargetColons) std::replace(Target.begin(), Target.end(), '$', ':');
    const std::string EncTarget = FormEncode(Target);
    Out.Body = "__EVENTTARGET=" + EncTarget;
    // The local link: the form's action with its query marked by "@", then the request fields.
    std::string Local = LocalActionName(Form.FormId) + "@__EVENTTARGET=" + LocalNameForm(EncTarget);
    if (HasArgument) {
        const std::string EncArgument = FormEncode(Argument);
        Out.Body += "&__EVENTARGUMENT=" + EncArgument;
        Local += "&__EVENTARGUMENT=" + LocalNameForm(EncArgument);
    }
    if (!State.Fields.empty()) Out.Body += "&" + State.Fields;
    Local += State.LocalFields;
    Out.LocalLink = ShortenPostBackLink(Local);
    return true;
}

}  // namespace tw
