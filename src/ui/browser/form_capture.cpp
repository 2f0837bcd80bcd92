// Captured forms: see form_capture.h.
#include "ui/browser/form_capture.h"

#include "foundation/strsearch.h"
#include "parse/start_url_lines.h"
#include "store/project.h"
#include "store/project_options.h"
#include "store/url_clean.h"

namespace tw {

namespace {

// Bytes are read as unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars they would
// count as below 0x20. CR, LF, tab and DEL are all caught, which keeps a value on its own option
// line.
bool HasControlByte(std::string_view S) {
    for (unsigned char C : S)
        if (C < 0x20 || C == 0x7F) return true;
    return false;
}

constexpr char kHex[] = "0123456789ABCDEF";

void Escape(unsigned char C, std::string& Out) {
    Out += '%';
    // The high half of the byte comes first: 0xE9 gives "E", then "9", so "%E9".
    Out += kHex[C >> 4];
    Out += kHex[C & 15];
}

bool IsFormByte(unsigned char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
           C == '*' || C == '-' || C == '.' || C == '_';
}

// One name or value in the form encoding: blanks as "+", other bytes outside the encoding's
// own as "%XX".
void FormEncode(std::string_view S, std::string& Out) {
    for (unsigned char C : S) {
        if (IsFormByte(C)) Out += char(C);
        else if (C == ' ') Out += '+';
        else Escape(C, Out);
    }
}

// An urlencoded body as sent, with only the bytes that do not belong in one escaped.
std::string ReencodeUrlencoded(std::string_view Body) {
    std::string Out;
    Out.reserve(Body.size());
    for (unsigned char C : Body) {
        // The separators and "%" and "+" stay as they are, because the browser has already encoded
        // the values and escaping again would double it. "a=b%20c" passes unchanged, while a raw
        // line break becomes "%0D%0A" and cannot start a new option line.
        if (IsFormByte(C) || C == '%' || C == '+' || C == '&' || C == '=' || C == '~') Out += char(C);
        else if (C == ' ') Out += '+';
        else Escape(C, Out);
    }
    return Out;
}

std::string_view Trim(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
    return S;
}

// The value of parameter Key in a header value such as `form-data; name="a"; filename="b"`;
// Found tells whether the parameter was there.
std::string HeaderParameter(std::string_view Value, std::string_view Key, bool& Found) {
    Found = false;
    std::size_t Start = 0;
    bool First = true;
    while (Start <= Value.size()) {
        std::size_t End = Start;
        bool Quoted = false;
        // A semicolon inside double quotes does not end the part, so `name="a;b"` stays whole.
        while (End < Value.size() && (Quoted || Value[End] != ';')) {
            if (Value[End] == '"') Quoted = !Quoted;
            ++End;
        }
        const std::string_view Part = Trim(Value.substr(Start, End - Start));
        // The first part is the header's main value, such as "form-data", and is never a
        // parameter.
        if (!First) {
            const std::size_t Eq = Part.find('=');
            // Equal length plus a prefix match makes this a whole-name comparison that ignores
            // case. Without the length test `name*` would pass for `name`.
            if (Eq != std::string_view::npos && Trim(Part.substr(0, Eq)).size() == Key.size() &&
                StartsWithLower(Trim(Part.substr(0, Eq)), Key)) {
                Found = true;
                const std::string_view V = Trim(Part.substr(Eq + 1));
                if (!V.empty() && V.front() == '"') return ExtractQuotedText(V);
                return std::string(V);
            }
        }
        First = false;
        // After the last part this goes past the end of Value, which stops the loop; an empty
        // Value still gets one pass.
        Start = End + 1;
    }
    return {};
}

// The boundary a multipart body uses: the Content-Type's parameter, else the body's first line.
std::string MultipartBoundary(std::string_view Body, std::string_view ContentType) {
    bool Found = false;
    std::string B = HeaderParameter(ContentType, "boundary", Found);
    // A boundary parameter that is present but empty falls through to the body's first line.
    if (Found && !B.empty()) return B;
    if (Body.substr(0, 2) != "--") return {};
    // A first line "--X1" gives the boundary "X1": the two leading dashes belong to the delimiter
    // and MultipartPairs puts them back.
    const std::size_t End = Body.find_first_of("\r\n");
    return std::string(Body.substr(2, End == std::string_view::npos ? Body.size() - 2 : End - 2));
}

bool IsMultipart(std::string_view Body, std::string_view ContentType) {
    // A given type decides alone; the body is searched only when there is none.
    if (!ContentType.empty()) return StartsWithLower(Trim(ContentType), "multipart/form-data");
    if (Body.substr(0, 2) != "--") return false;
    // Leading dashes alone could be ordinary data, so a form-data header must follow somewhere.
    // The 20 is the length of "Content-Disposition:".
    for (std::size_t P = 0; (P = Body.find("Content-Disposition:", P)) != std::string_view::npos; ++P)
        if (StartsWithLower(Trim(Body.substr(P + 20)), "form-data")) return true;
    return false;
}

// Returns where the line's text ends and sets Next to the start of the following line, taking CRLF
// and bare LF alike. For "ab\r\ncd" from 0 it returns 2 and Next is 4. A last line without a break
// ends at the size of S, and so does Next.
std::size_t LineEnd(std::string_view S, std::size_t From, std::size_t& Next) {
    const std::size_t LF = S.find('\n', From);
    if (LF == std::string_view::npos) {
        Next = S.size();
        return S.size();
    }
    Next = LF + 1;
    return LF > From && S[LF - 1] == '\r' ? LF - 1 : LF;
}

bool MultipartPairs(std::string_view Body, std::string_view ContentType, std::string& Pairs,
                    std::string& Error) {
    const std::string Boundary = MultipartBoundary(Body, ContentType);
    // The boundary comes from outside and is searched for in the whole body, so an empty, overlong
    // or control-bearing one is refused first.
    if (Boundary.empty() || Boundary.size() > 200 || HasControlByte(Boundary)) {
        Error = "The form's multipart body has no usable boundary.";
        return false;
    }
    const std::string Delimiter = "--" + Boundary;
    std::size_t P = Body.find(Delimiter);
    if (P == std::string_view::npos) {
        Error = "The form's multipart body has no parts.";
        return false;
    }
    std::size_t Parts = 0;
    for (;;) {
        P += Delimiter.size();
        if (Body.substr(P, 2) == "--") return true;  // the closing delimiter
        std::size_t Next = 0;
        // The line must end right after the delimiter. A longer text that merely begins with the
        // boundary is refused as malformed.
        if (LineEnd(Body, P, Next) != P) {
            Error = "The form's multipart body is malformed.";
            return false;
        }
        if (++Parts > kMaxCapturedParts) {
            Error = "The form has too many fields to capture.";
            return false;
        }
        // Headers up to an empty line.
        std::string Name;
        bool Named = false;
        P = Next;
        for (;;) {
            // The headers must close with an empty line before the body runs out; this also ends
            // the loop, as LineEnd stops advancing at the end.
            if (P >= Body.size()) {
                Error = "The form's multipart body ends inside a part.";
                return false;
            }
            const std::size_t End = LineEnd(Body, P, Next);
            const std::string_view Line = Body.substr(P, End - P);
            P = Next;
            if (Line.empty()) break;
            if (StartsWithLower(Line, "content-disposition:")) {
                const std::string_view Value = Line.substr(20);
                bool HasFile = false;
                // Only the presence of the parameter counts, so a file field left empty by the
                // user is refused as well.
                HeaderParameter(Value, "filename", HasFile);
                if (HasFile) {
                    Error = "A form that uploads a file cannot be captured.";
                    return false;
                }
                Name = HeaderParameter(Value, "name", Named);
            }
        }
        // The content runs to the line break before the next delimiter.
        const std::size_t D = Body.find("\r\n" + Delimiter, P);
        std::size_t ContentEnd = D;
        if (D == std::string_view::npos) {
            const std::size_t DL = Body.find("\n" + Delimiter, P);
            if (DL == std::string_view::npos) {
                Error = "The form's multipart body ends inside a part.";
                return false;
            }
            ContentEnd = DL;
        }
        // A part without a name is passed over, though it still counts towards the limit.
        if (Named) AppendFormPair(Name, Body.substr(P, ContentEnd - P), Pairs);
        // Steps over the line break to the delimiter itself, since the loop's top adds only the
        // delimiter's length.
        P = Body.find(Delimiter, ContentEnd);
    }
}

// The site's URL of an address the program's own web server served; other addresses as given.
std::string SiteUrl(std::string Url, std::string_view LocalServer) {
    if (LocalServer.empty() || !StartsWithLower(Url, LowerAscii(LocalServer))) return Url;
    const std::string_view Rest = std::string_view(Url).substr(LocalServer.size());
    if (StartsWithLower(Rest, "/https://") || StartsWithLower(Rest, "/http://"))
        return std::string(Rest.substr(1));
    if (!Rest.empty() && Rest.front() != '/') return Url;  // another port
    CleanEnteredUrls(Url, false);
    NormalizeStartUrlLine(Url);
    return Url;
}

bool IsWebUrl(std::string_view Url) {
    // The length test asks for at least one character after the scheme.
    return (StartsWithLower(Url, "http://") && Url.size() > 7) ||
           (StartsWithLower(Url, "https://") && Url.size() > 8);
}

}  // namespace

// Both sides are encoded, so a separator inside a value cannot split the pair: "a b" and "1&2"
// append "a+b=1%262".
void AppendFormPair(std::string_view Name, std::string_view Value, std::string& Pairs) {
    if (!Pairs.empty()) Pairs += '&';
    FormEncode(Name, Pairs);
    Pairs += '=';
    FormEncode(Value, Pairs);
}

std::string ExtractQuotedText(std::string_view Line) {
    const std::size_t First = Line.find('"');
    if (First == std::string_view::npos) return {};
    const std::size_t Second = Line.find('"', First + 1);
    if (Second == std::string_view::npos) return std::string(Line.substr(First + 1));
    return std::string(Line.substr(First + 1, Second - First - 1));
}

bool FormBodyPairs(std::string_view Body, std::string_view ContentType, std::string& Pairs,
                   std::string& Error) {
    // Pairs is cleared first, but a multipart body that fails halfway leaves the pairs read so
    // far; use it only when the result is true.
    Pairs.clear();
    if (Body.size() > kMaxCapturedBodyBytes) {
        Error = "The form's data is too long to capture.";
        return false;
    }
    if (IsMultipart(Body, ContentType)) return MultipartPairs(Body, ContentType, Pairs, Error);
    // A body with no stated type that does not look multipart is taken as urlencoded.
    if (!ContentType.empty() &&
        !StartsWithLower(Trim(ContentType), "application/x-www-form-urlencoded")) {
        Error = "The form sends data of a kind that cannot be captured.";
        return false;
    }
    Pairs = ReencodeUrlencoded(Body);
    return true;
}

TCapturedForm CaptureFormNavigation(const TFormNavigation& Nav, std::string_view LocalServer) {
    TCapturedForm C;
    // Captured stays false in the returned copy, so only Error matters to the caller.
    auto Refuse = [&C](std::string Why) {
        C.Error = std::move(Why);
        return C;
    };
    if (HasControlByte(Nav.Url)) return Refuse("The address holds control characters.");
    const std::string Url = SiteUrl(Nav.Url, LocalServer);
    // The control-byte test is repeated because SiteUrl may have rewritten the address.
    if (!IsWebUrl(Url) || HasControlByte(Url)) return Refuse("Only web addresses can be captured.");
    // Without a referring page the target serves as its own referer, so the Referer line is
    // present in every capture.
    std::string Referer = Nav.Referer.empty() ? Url : SiteUrl(Nav.Referer, LocalServer);
    if (HasControlByte(Referer)) return Refuse("The referring address holds control characters.");
    if (HasControlByte(Nav.Cookies)) return Refuse("The cookies hold control characters.");
    std::string Text = Url;
    // An empty body adds no POST line and leaves HasBody false, as for a GET form, whose pairs are
    // already in the URL.
    if (!Nav.Body.empty()) {
        std::string Pairs, Error;
        if (!FormBodyPairs(Nav.Body, Nav.ContentType, Pairs, Error)) return Refuse(Error);
        Text += "\r\nPOST=" + Pairs + "\r\nAdditional=ConvertPOSTToFileName";
        C.HasBody = true;
    }
    Text += "\r\nReferer=" + Referer;
    if (!Nav.Cookies.empty()) Text += "\r\nSetCookie=" + Nav.Cookies;
    C.Captured = true;
    C.Url = Url;
    C.UrlText = std::move(Text);
    return C;
}

TNavigationAction DecideNavigation(TCaptureState& State, std::string_view Url, bool Ctrl, bool Alt,
                                   bool SavePageTab) {
    if (SavePageTab) return TNavigationAction::Proceed;
    // A plain Ctrl click counts only while nothing is armed; with the buttons armed, Ctrl held or
    // not, the navigation goes on to the capture below.
    if (Ctrl && !Alt && !State.Armed && !State.BlankTabOpening && !State.TypedAddressNavigating) {
        const std::string Lower = LowerAscii(Url);
        // A repeated address falls through to Proceed. Clicking A, A, B, A with Ctrl opens A,
        // proceeds, opens B, then opens A again, as just the last address is kept.
        if (Lower != State.LastNewTabUrl) {
            State.LastNewTabUrl = Lower;
            return StartsWithLower(Url, "about:blank") ? TNavigationAction::Cancel
                                                       : TNavigationAction::OpenInNewTab;
        }
    }
    // Ctrl and Alt together capture without the buttons having been pressed.
    if (!(Ctrl && Alt) && !State.Armed) return TNavigationAction::Proceed;
    State.Armed = false;
    return TNavigationAction::Capture;
}

void ApplyCapturedForm(TDClass& Project, const TCapturedForm& Capture) {
    if (!Capture.Captured) return;
    Project.SetUrl(Capture.UrlText);
    // The caption gets the bare address, while the URL text also carries the option lines.
    Project.Caption = Capture.Url;
    if (Capture.HasBody) Project.IgnoreLogout = true;
    SetProjectOptionsTrusted(Project, false);
}

}  // namespace tw
