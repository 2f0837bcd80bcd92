/*
 * Translates handed-over links and projects between their outside forms and THandoffLink or
 * THandoffRequest, and decides which clipboard URLs count. The command-line argument and the
 * native message are both read by JsonObjectOf and checked by RequestFromObject, so the two obey
 * the same field rules. Header blocks, whether from the line form or from JSON, go through
 * ReadRequestHeaders. Two classes keep state between calls: TNativeMessageReader holds a partly
 * received message and TRepeatedLinkFilter the last URL.
 */
#include "ui/shell/handoff_request.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/encodings.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

// Lines split at CR LF, LF or CR; a final line break makes no empty last line.
std::vector<std::string_view> Lines(std::string_view Text) {
    // The entries are views into Text, which must outlive them. Empty lines in the middle are
    // kept; ReadRequestHeaders needs them to find the body.
    std::vector<std::string_view> Out;
    std::size_t From = 0;
    while (From < Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", From);
        if (End == std::string_view::npos) End = Text.size();
        Out.push_back(Text.substr(From, End - From));
        if (End == Text.size()) break;
        // CR LF is one break: in "a\r\nb" End is 1 and the next line starts at 3.
        From = End + ((Text[End] == '\r' && End + 1 < Text.size() && Text[End + 1] == '\n') ? 2 : 1);
    }
    return Out;
}

// The value of the first line "Name=value" (name compared exactly).
std::string ValueOf(const std::vector<std::string_view>& L, std::string_view Name) {
    // The size test keeps the look at the character after the name in range, and requiring "="
    // there stops "Url" from matching a longer name. A name that is absent and one with an empty
    // value both give an empty string.
    for (std::string_view Line : L)
        if (Line.size() > Name.size() && Line.substr(0, Name.size()) == Name &&
            Line[Name.size()] == '=')
            return std::string(Line.substr(Name.size() + 1));
    return {};
}

// Without a line break End is npos, and substr then takes everything.
std::string OneLine(std::string_view S) {
    const std::size_t End = S.find_first_of("\r\n");
    return std::string(S.substr(0, End));
}

// Ok is only ever cleared, so one flag can gather the outcome of several calls. An absent field is
// allowed and reads as empty; a JSON null or number clears Ok.
std::string FromUtf8Field(const QJsonObject& O, const char* Key, bool& Ok) {
    const QJsonValue V = O.value(QLatin1String(Key));
    if (V.isUndefined()) return {};
    if (!V.isString()) {
        Ok = false;
        return {};
    }
    return V.toString().toStdString();
}

}  // namespace

// Adds to Cookies rather than replacing it, and leaves Post alone when there is no body.
void ReadRequestHeaders(std::string_view Block, std::string& Post, std::string& Cookies) {
    const std::vector<std::string_view> L = Lines(Block);
    // The body counts only as a single last line behind an empty one. A request line, a cookie
    // line, an empty line and "x=2" make four entries: the third is empty, so Post becomes "x=2".
    if (L.size() >= 3 && StartsWithLower(L.front(), "post ") && L[L.size() - 2].empty())
        Post = std::string(L.back());
    for (std::string_view Line : L)
        if (StartsWithLower(Line, "cookie:")) {
            const std::string_view V = TrimBlanks(Line.substr(7));
            if (V.empty()) continue;
            // Several cookie lines are joined into one value, the way a single header would list
            // them.
            if (!Cookies.empty()) Cookies += "; ";
            Cookies += V;
        }
}

THandoffLink ParseBrowserLinkLines(std::string_view Text) {
    THandoffLink Link;
    // Text over the limit gives an empty link, so the caller has to look at Url.
    if (Text.size() > kMaxHandoffBytes) return Link;
    const std::vector<std::string_view> L = Lines(Text);
    Link.Url = ValueOf(L, "Url");
    Link.Referer = ValueOf(L, "Referer");
    const std::string Headers = ValueOf(L, "CustomHeaders");
    if (!Headers.empty()) {
        const std::string Block = Base64DecodeLoose(Headers);
        // A header value that does not decode costs only the POST data and the cookies; URL and
        // referer stay.
        if (!Block.empty()) ReadRequestHeaders(Block, Link.Post, Link.Cookies);
    }
    return Link;
}

THandoffLink SplitExtensionText(std::string_view Text) {
    THandoffLink Link;
    if (Text.size() > kMaxHandoffBytes) return Link;
    constexpr std::string_view kComment = "KWComment:", kReferer = "KWReferer:";
    const std::size_t C = Text.find(kComment);
    // The search begins behind the comment marker, so the referer is expected after the comment.
    const std::size_t R = Text.find(kReferer, C == std::string_view::npos ? 0 : C + kComment.size());
    // npos is the largest value, so the minimum picks the marker that exists, or the whole text if
    // there is none. In "uKWComment:cKWReferer:r" C is 1 and R is 12, which gives URL "u", caption
    // "c" and referer "r".
    const std::size_t UrlEnd = std::min(C, R);
    Link.Url = std::string(Text.substr(0, UrlEnd));
    if (C != std::string_view::npos) {
        const std::size_t From = C + kComment.size();
        Link.Caption = std::string(Text.substr(From, R == std::string_view::npos ? R : R - From));
    }
    if (R != std::string_view::npos)
        Link.Referer = std::string(Text.substr(R + kReferer.size(), kMaxHandoffReferer));
    if (TrimBlanks(Link.Caption).empty()) Link.Caption = Link.Url;
    return Link;
}

// Unwraps a link that was packed in Base64 behind a loopback address; a URL of another form comes
// back unchanged.
std::string DecodeAddLinkUrl(std::string_view Url) {
    if (!StartsWithLower(Url, "http://127.0.0.1")) return std::string(Url);
    constexpr std::string_view kAddLink = "/addlink?";
    const std::size_t At = Url.find(kAddLink);
    if (At == std::string_view::npos) return std::string(Url);
    return Base64DecodeLoose(Url.substr(At + kAddLink.size()));
}

std::optional<std::string> DecodeProjectHandoff(std::string_view Base64Text) {
    // Base64 uses four characters for three bytes, and the extra four leave room for rounding and
    // padding. Testing the encoded length refuses oversized input before it is decoded.
    if (Base64Text.size() > kMaxHandoffBytes * 4 / 3 + 4) return std::nullopt;
    std::string Trimmed(TrimBlanks(Base64Text));
    std::string Text = Base64Decode(Trimmed);
    // An empty result stands for failure, so a project with no content is refused as well.
    if (Text.empty()) return std::nullopt;
    return Text;
}

std::string HandoffProjectUrlText(const THandoffLink& Link) {
    std::string Text = OneLine(Link.Url);
    const auto Add = [&Text](std::string_view Name, const std::string& Value) {
        // Each value is cut at its first line break, so it cannot add further "Name=" lines to the
        // text. Empty values leave no line at all.
        const std::string V = OneLine(Value);
        if (V.empty()) return;
        Text += "\r\n";
        Text += Name;
        Text += V;
    };
    Add("Referer=", Link.Referer);
    Add("POST=", Link.Post);
    Add("Cookie=", Link.Cookies);
    return Text;
}

std::string EncodeHandoffArgument(const THandoffRequest& Request) {
    QJsonObject O;
    if (Request.kind == THandoffRequest::Kind::Project) {
        O.insert("kind", "project");
        // Project text may hold bytes that are not valid UTF-8, which a JSON string would not
        // carry intact; Base64 does.
        O.insert("text", QString::fromStdString(Base64Encode(Request.ProjectText)));
    } else {
        O.insert("kind", "link");
        O.insert("url", QString::fromStdString(Request.Link.Url));
        if (!Request.Link.Caption.empty()) O.insert("caption", QString::fromStdString(Request.Link.Caption));
        if (!Request.Link.Referer.empty()) O.insert("referer", QString::fromStdString(Request.Link.Referer));
        if (!Request.Link.Post.empty() || !Request.Link.Cookies.empty()) {
            // The header block as a browser sends it, so that the reading rules apply once.
            std::string Block = Request.Link.Post.empty() ? "GET / HTTP/1.1\r\n" : "POST / HTTP/1.1\r\n";
            if (!Request.Link.Cookies.empty()) Block += "Cookie: " + Request.Link.Cookies + "\r\n";
            // The empty line and the body come last, as ReadRequestHeaders expects. Without
            // cookies a POST still makes three lines, the fewest it accepts; a block without POST
            // data starts with GET, so no body is read from it.
            Block += "\r\n" + Request.Link.Post;
            O.insert("headers", QString::fromStdString(Base64Encode(Block)));
        }
    }
    return std::string(kHandoffArgumentPrefix) +
           QJsonDocument(O).toJson(QJsonDocument::Compact).toStdString();
}

bool IsHandoffArgument(std::string_view Argument) {
    // substr shortens the count for a short argument, which then simply compares unequal.
    return Argument.substr(0, kHandoffArgumentPrefix.size()) == kHandoffArgumentPrefix;
}

namespace {

// A hand-off request from its JSON object: the two kinds with string fields, nothing else.
std::optional<THandoffRequest> RequestFromObject(const QJsonObject& O, std::string& Error) {
    bool Ok = true;
    const std::string Kind = FromUtf8Field(O, "kind", Ok);
    THandoffRequest R;
    if (Kind == "project") {
        R.kind = THandoffRequest::Kind::Project;
        const std::string Text = FromUtf8Field(O, "text", Ok);
        // Decoded only if both kind and text were strings; a text of the wrong type ends in the
        // same error as one that does not decode.
        std::optional<std::string> Decoded = Ok ? DecodeProjectHandoff(Text) : std::nullopt;
        if (!Decoded) {
            Error = "project hand-off does not decode";
            return std::nullopt;
        }
        R.ProjectText = std::move(*Decoded);
        return R;
    }
    // A missing kind or one that is not a string reads as empty and is refused here.
    if (Kind != "link") {
        Error = "unknown hand-off kind";
        return std::nullopt;
    }
    R.Link.Url = FromUtf8Field(O, "url", Ok);
    R.Link.Caption = FromUtf8Field(O, "caption", Ok);
    R.Link.Referer = FromUtf8Field(O, "referer", Ok);
    const std::string Headers = FromUtf8Field(O, "headers", Ok);
    // One test covers every field read so far, including headers, before anything is decoded. Only
    // the URL is required.
    if (!Ok || R.Link.Url.empty()) {
        Error = "link hand-off without a URL or with a field that is not text";
        return std::nullopt;
    }
    // An overlong referer is cut, not refused, as in SplitExtensionText.
    if (R.Link.Referer.size() > kMaxHandoffReferer) R.Link.Referer.resize(kMaxHandoffReferer);
    if (!Headers.empty()) ReadRequestHeaders(Base64DecodeLoose(Headers), R.Link.Post, R.Link.Cookies);
    if (TrimBlanks(R.Link.Caption).empty()) R.Link.Caption = R.Link.Url;
    return R;
}

std::optional<QJsonObject> JsonObjectOf(std::string_view Json, std::string& Error) {
    // Checked before parsing, so the JSON parser never sees more than the limit.
    if (Json.size() > kMaxHandoffBytes) {
        Error = "hand-off too long";
        return std::nullopt;
    }
    QJsonParseError Pe{};
    const QJsonDocument D =
        QJsonDocument::fromJson(QByteArray(Json.data(), qsizetype(Json.size())), &Pe);
    if (Pe.error != QJsonParseError::NoError || !D.isObject()) {
        Error = "hand-off is not a JSON object";
        return std::nullopt;
    }
    return D.object();
}

}  // namespace

std::optional<THandoffRequest> DecodeHandoffArgument(std::string_view Argument, std::string& Error) {
    if (!IsHandoffArgument(Argument)) {
        Error = "not a hand-off";
        return std::nullopt;
    }
    const std::optional<QJsonObject> O = JsonObjectOf(Argument.substr(kHandoffArgumentPrefix.size()), Error);
    if (!O) return std::nullopt;
    return RequestFromObject(*O, Error);
}

std::optional<THandoffRequest> HandoffFromNativeMessage(std::string_view Json, std::string& Error) {
    std::optional<QJsonObject> O = JsonObjectOf(Json, Error);
    if (!O) return std::nullopt;
    // The kind is assigned below from the fields present, so a message may not bring one.
    if (O->contains("kind")) {
        Error = "native message with a kind of its own";
        return std::nullopt;
    }
    // A project field decides the kind; a url beside it is then ignored. Renaming it to text lets
    // RequestFromObject read both sources.
    if (O->contains("project")) {
        O->insert("kind", "project");
        O->insert("text", O->value("project"));
        O->remove("project");
    } else {
        O->insert("kind", "link");
    }
    return RequestFromObject(*O, Error);
}

std::string NativeMessageFrame(std::string_view Json) {
    // The length counts the JSON alone, not these four bytes: a text of 5 bytes makes a frame of
    // 9.
    const auto N = static_cast<std::uint32_t>(Json.size());
    std::string Out(reinterpret_cast<const char*>(&N), 4);  // the host's own byte order
    Out += Json;
    return Out;
}

// Takes the stream in pieces of any size: a length or a payload may be split between calls, and
// one piece may finish several messages. Once Failed is set, later calls consume nothing and
// answer false. Messages completed before the failure remain in the list.
bool TNativeMessageReader::Feed(std::string_view Bytes, std::vector<std::string>& Messages) {
    for (std::size_t I = 0; I < Bytes.size() && state_ != State::Failed;) {
        if (state_ == State::Length) {
            // Takes only what the length still lacks: with one byte held from an earlier call, at
            // most three more.
            const std::size_t Take = std::min<std::size_t>(4 - lengthBytes_.size(), Bytes.size() - I);
            lengthBytes_.append(Bytes.substr(I, Take));
            I += Take;
            if (lengthBytes_.size() < 4) break;
            std::uint32_t N = 0;
            // Copied because the buffer need not be aligned for a 32-bit read. The byte order is
            // the host's, as in NativeMessageFrame.
            std::memcpy(&N, lengthBytes_.data(), 4);
            lengthBytes_.clear();
            // Refused before any payload is stored. With a length that cannot be accepted, the
            // start of the next message is unknown, so the reader stops for good.
            if (N > kMaxHandoffBytes) {
                state_ = State::Failed;
                break;
            }
            expected_ = N;
            payload_.clear();
            state_ = State::Payload;
            // An empty message must be finished here: the payload step runs only when more bytes
            // follow, so the message would otherwise wait for the next one.
            if (expected_ == 0) {
                Messages.emplace_back();
                state_ = State::Length;
            }
            continue;
        }
        const std::size_t Take = std::min<std::size_t>(expected_ - payload_.size(), Bytes.size() - I);
        payload_.append(Bytes.substr(I, Take));
        I += Take;
        if (payload_.size() == expected_) {
            Messages.push_back(std::move(payload_));
            // A moved-from string has no specified content, so it is emptied explicitly.
            payload_.clear();
            state_ = State::Length;
        }
    }
    return state_ != State::Failed;
}

// Compares with the URL just before and no earlier one: for A, B, A the last is not a repeat.
bool TRepeatedLinkFilter::IsRepeat(std::string_view Url) {
    const bool Same = Url == last_;
    if (!Same) last_ = std::string(Url);
    return Same;
}

// The scheme must stand at the very start and in lower case; a leading blank or "HTTP" is not
// accepted.
bool IsCatchableClipboardUrl(std::string_view Text) {
    constexpr std::string_view kSchemes[] = {"http://", "ftp://",  "https://", "mms://",
                                             "rtsp://", "mmst://", "pnm://"};
    for (std::string_view S : kSchemes)
        if (Text.substr(0, S.size()) == S) return true;
    return false;
}

std::string ClipboardUrlExtension(std::string_view Url) {
    // Walks back from the end, and whichever comes first decides: "x/a.zip" gives "zip", while
    // "x/a.b/c" meets the slash first and gives "htm". The test comes before the decrement, so an
    // empty Url is never indexed.
    for (std::size_t I = Url.size(); I-- > 0;) {
        if (Url[I] == '.') return std::string(Url.substr(I + 1));
        if (Url[I] == '/' || Url[I] == '\\') return "htm";
    }
    return {};
}

bool ClipboardUrlCounts(std::string_view Url, bool FilterListed, std::string_view FilterText) {
    const std::string Ext = LowerAscii(ClipboardUrlExtension(Url));
    const std::string List = LowerAscii(FilterText);
    bool Listed = false;
    std::size_t From = 0;
    // The last entry sets From to one past List.size(), which ends the loop; From equal to the
    // size is still valid for substr and yields an empty entry.
    while (From <= List.size() && !Listed) {
        std::size_t Comma = List.find(',', From);
        if (Comma == std::string::npos) Comma = List.size();
        const std::string_view Entry = TrimBlanks(std::string_view(List).substr(From, Comma - From));
        // Empty entries, as from a doubled comma, are passed over, so a URL without an extension
        // is never listed.
        if (!Entry.empty() && Entry == Ext) Listed = true;
        From = Comma + 1;
    }
    // The flag turns the list's meaning around: with "zip, exe" a zip URL counts when FilterListed
    // is true and is left out when it is false.
    return FilterListed ? Listed : !Listed;
}

}  // namespace tw
