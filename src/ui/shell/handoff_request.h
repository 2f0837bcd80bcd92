// Links and projects that other programs hand to the running program: a browser's link with
// its referrer and request headers, a browser extension's link with a caption, a project as
// object text, and the clipboard's URLs. Everything here is a parser of outside bytes; what is
// done with the result (a new project, the New Project dialog) is the window's.
//
// Hand-offs reach the running program as one argument of the single-instance conversation
// (instance.h): "/handoff=" followed by a JSON object
//   {"kind": "link", "url": ..., "caption": ..., "referer": ..., "headers": <Base64>}
//   {"kind": "project", "text": <Base64 of object text>}
// URL, caption and referrer are separate fields, so no value can add a switch or a line of a
// project's URL text; nothing else (no program to run, folder, template or text file) is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Bounds of handed-in text.
inline constexpr std::size_t kMaxHandoffBytes = 10u << 20;   // a whole hand-off
inline constexpr std::size_t kMaxHandoffReferer = 8192;       // a referrer is cut there

// The argument prefix of a hand-off.
inline constexpr std::string_view kHandoffArgumentPrefix = "/handoff=";

// A link handed in by a browser or an extension.
struct THandoffLink {
    std::string Url;
    std::string Caption;
    std::string Referer;
    std::string Post;     // the body of a POST request, one line
    std::string Cookies;  // the cookies of the request ("; " between them)
};

// One hand-off.
struct THandoffRequest {
    enum class Kind { Link, Project } kind = Kind::Link;
    THandoffLink Link;        // Kind::Link
    std::string ProjectText;  // Kind::Project: object text (project_paste.h reads it)
};

// A browser's name=value lines: "Url", "Referer" and "CustomHeaders" (Base64 of the request's
// header block: the request line, header lines, an empty line and the POST body last).
THandoffLink ParseBrowserLinkLines(std::string_view Text);

// The request header block of a browser: Post is the last line when there are three lines or
// more, the first begins with "post " (any case) and the next-to-last is empty; every line
// beginning with "cookie:" (any case) adds its trimmed value to Cookies.
void ReadRequestHeaders(std::string_view Block, std::string& Post, std::string& Cookies);

// An extension's text: the URL, "KWComment:" and the caption, "KWReferer:" and the referrer.
// A missing marker leaves its field empty; a caption that is empty or only blanks becomes the
// URL; the referrer is cut at kMaxHandoffReferer bytes.
THandoffLink SplitExtensionText(std::string_view Text);

// The URL behind the local web server's add-link address ("http://127.0.0.1" in any case, then
// anything up to "/addlink?" and Base64 text): the decoded text; any other URL unchanged.
std::string DecodeAddLinkUrl(std::string_view Url);

// A project handed in as Base64 of object text (the standard alphabet, "\" read as "/"): the
// object text, or nothing when it does not decode.
std::optional<std::string> DecodeProjectHandoff(std::string_view Base64Text);

// The URL text of the project a link makes: the URL, then "Referer=", "POST=" and "Cookie="
// lines for the fields that are not empty. Every value is cut at its first CR or LF.
std::string HandoffProjectUrlText(const THandoffLink& Link);

// The hand-off as one argument of the single-instance conversation, and back. Decoding refuses
// (nothing, Error set) anything but the two kinds above with string fields, and texts longer
// than kMaxHandoffBytes.
std::string EncodeHandoffArgument(const THandoffRequest& Request);
bool IsHandoffArgument(std::string_view Argument);
std::optional<THandoffRequest> DecodeHandoffArgument(std::string_view Argument, std::string& Error);

// ---- Native messaging (a browser extension's host program) ----------------------------------

// A message of a browser extension: a JSON object with "url" and optional "caption",
// "referer" and "headers" (Base64 of the request's header block), or with "project" (Base64 of
// object text). Anything else is refused (nothing, Error set).
std::optional<THandoffRequest> HandoffFromNativeMessage(std::string_view Json, std::string& Error);
// A message as the browser expects it: a 4-byte length in the host's byte order, then the JSON.
std::string NativeMessageFrame(std::string_view Json);

// Splits the host's standard input into messages as they arrive (any split of the bytes gives
// the same messages); a length above kMaxHandoffBytes fails the stream.
class TNativeMessageReader {
public:
    enum class State {
        Length,   // reading the 4 length bytes
        Payload,  // reading the announced number of bytes
        Failed,   // a length above the bound: nothing more is read
    };
    bool Feed(std::string_view Bytes, std::vector<std::string>& Messages);
    State state() const { return state_; }

private:
    State state_ = State::Length;
    std::string lengthBytes_;
    std::uint32_t expected_ = 0;
    std::string payload_;
};

// The same link handed twice in a row is taken once.
class TRepeatedLinkFilter {
public:
    // True when Url equals the last URL seen (case counts); the URL is remembered either way.
    bool IsRepeat(std::string_view Url);

private:
    std::string last_;
};

// ---- The clipboard's URLs ---------------------------------------------------------------------

// Whether clipboard text is a URL the catcher looks at: it begins with "http://", "ftp://",
// "https://", "mms://", "rtsp://", "mmst://" or "pnm://".
bool IsCatchableClipboardUrl(std::string_view Text);
// The extension by which the catcher filters: the text after the last "." when a "." comes
// before any "/" or "\" scanning from the end; "htm" when a "/" or "\" comes first; empty when
// there is neither.
std::string ClipboardUrlExtension(std::string_view Url);
// Whether a caught URL counts: with FilterListed, only when its extension (lower case) is one
// of the comma list FilterText (lower-cased, entries trimmed); otherwise only when it is not.
bool ClipboardUrlCounts(std::string_view Url, bool FilterListed, std::string_view FilterText);

}  // namespace tw
