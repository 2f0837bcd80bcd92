/*
 * Answers a browser's absolute URL by fetching it from the live site with libcurl and streaming
 * the reply back. RelayLiveRequest checks the client, then the projects' filters, and runs one
 * blocking transfer whose callbacks share a TRelay. OnHeader gathers head blocks; the first body
 * bytes make OnBody send the last final head, rewritten by RelayHead, before the body itself. A
 * reply without a body gets its head after the transfer ends. An error page is possible only while
 * no head has been sent.
 */
#include "server/web_relay.h"

#include <charconv>
#include <memory>
#include <vector>

#include "foundation/strsearch.h"
#include "platform/curl_library.h"
#include "platform/thread.h"
#include "server/web_connection.h"
#include "server/web_dispatch.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace tw::web {

namespace {

// Limits only the connection phase; no limit is set on the whole transfer, so a long download may
// run on as long as bytes keep coming.
constexpr long kConnectTimeoutSeconds = 30;
// A site that sends nothing for this long ends the relay.
constexpr long kStallSeconds = 60;

// Whether some project of the tree would follow Url. Main thread.
bool AnyProjectAccepts(const std::string& Url) {
    // A std::function, not auto, because the lambda has to call itself for nested folders. The
    // walk stops at the first project that accepts.
    std::function<bool(TDContainer&)> Walk = [&](TDContainer& F) {
        for (const auto& C : F.Children) {
            if (auto* P = dynamic_cast<TDClass*>(C.get())) {
                std::int32_t Code = 0;
                std::string Text;
                // Code 0 counts as accepted; the text that comes with the verdict is not used
                // here.
                TestUrl(*P, Url, Code, Text);
                if (Code == 0) return true;
            } else if (auto* Sub = dynamic_cast<TDContainer*>(C.get())) {
                if (Walk(*Sub)) return true;
            }
        }
        return false;
    };
    for (const auto& F : RootFolders())
        if (Walk(*F)) return true;
    return false;
}

// State shared by the two libcurl callbacks and RelayLiveRequest during one transfer. It lives on
// the stack of RelayLiveRequest and must outlast easy_perform.
struct TRelay {
    TEvent& C;
    std::string Head;          // the current head block as it arrives
    std::string FinalHead;     // the last complete head that is not a 1xx one
    bool HeadSent = false;
    bool ClientGone = false;

    // Sends the head at most once; later calls return true at once. OnBody calls it for every
    // piece, so the head always precedes the body. False means that there was no complete head or
    // that the browser did not take it.
    bool SendHead() {
        if (HeadSent) return true;
        HeadSent = true;
        if (FinalHead.empty()) return false;
        const std::string H = RelayHead(FinalHead);
        // The code sits at offset 9 of the status line: "HTTP/1.1 404 Not Found" gives "404". A
        // head too short to hold it is recorded as "200".
        C.Status = FinalHead.size() > 12 ? FinalHead.substr(9, 3) : "200";
        C.Answered = true;
        if (!C.SendRaw(H)) ClientGone = true;
        return !ClientGone;
    }
};

// libcurl calls this once per head line, the closing empty line included. A new status line drops
// the block gathered so far, so after a 100 and then a 200 head only the 200 one remains in
// FinalHead.
size_t OnHeader(char* Data, size_t Size, size_t Count, void* User) {
    auto* R = static_cast<TRelay*>(User);
    const std::string_view Line(Data, Size * Count);
    if (StartsWith(Line, "HTTP/")) R->Head.clear();
    R->Head.append(Line);
    if (Line == "\r\n" || Line == "\n") {
        // A 1xx head is followed by the real one.
        if (!(R->Head.size() > 9 && R->Head[9] == '1')) R->FinalHead = R->Head;
    }
    return Size * Count;
}

// Returning a count other than the one passed in makes libcurl abort the transfer, which is how a
// failed send to the browser stops the fetch.
size_t OnBody(char* Data, size_t Size, size_t Count, void* User) {
    auto* R = static_cast<TRelay*>(User);
    if (!R->SendHead()) return 0;
    if (!R->C.SendBody(std::string_view(Data, Size * Count))) {
        R->ClientGone = true;
        return 0;  // the browser is gone: no need to fetch the rest
    }
    return Size * Count;
}

}  // namespace

TRelayTarget SplitRelayUrl(std::string_view Url) {
    TRelayTarget T;
    std::string_view U = TrimBlanks(Url);
    if (const std::size_t S = U.find("://"); S != std::string_view::npos) U = U.substr(S + 3);
    const std::size_t Slash = U.find('/');
    // An "@" counts as the end of user information only before the first slash; in "host/a@b" it
    // belongs to the path. Without a slash, Slash is npos and every "@" position is below it.
    if (const std::size_t At = U.find('@'); At != std::string_view::npos && At < Slash) {
        U = U.substr(At + 1);
    }
    const std::size_t PathStart = U.find('/');
    const std::string_view HostPort = U.substr(0, PathStart);
    if (PathStart != std::string_view::npos) T.Path = std::string(U.substr(PathStart));
    // The last colon starts a port only if no "]" follows it: "[::1]:81" splits into "[::1]" and
    // 81, while "[::1]" stays whole as the host.
    const std::size_t Colon = HostPort.rfind(':');
    if (Colon != std::string_view::npos && HostPort.find(']', Colon) == std::string_view::npos) {
        T.Host = std::string(HostPort.substr(0, Colon));
        const std::string_view P = HostPort.substr(Colon + 1);
        int N = 0;
        const auto [End, Err] = std::from_chars(P.data(), P.data() + P.size(), N);
        // The whole text must be a number from 1 to 65535; "host:", "host:80x" and "host:99999"
        // all give port 80.
        T.Port = (!P.empty() && Err == std::errc() && End == P.data() + P.size() && N > 0 && N < 65536) ? N : 80;
    } else {
        T.Host = std::string(HostPort);
    }
    T.Path = FastStringReplace(FastStringReplace(T.Path, "&auml;", "a", rfReplaceAll), "&ouml;", "o", rfReplaceAll);
    return T;
}

std::string RelayHead(std::string_view SiteHead) {
    std::string Out;
    std::size_t From = 0;
    bool First = true;
    while (From < SiteHead.size()) {
        std::size_t End = SiteHead.find('\n', From);
        if (End == std::string_view::npos) End = SiteHead.size();
        std::string_view Line = SiteHead.substr(From, End - From);
        if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
        From = End + 1;
        if (Line.empty()) continue;
        // The status line is exempt from the name check, since it is no "name: value" line. Names
        // are compared in lower case, as sites may write them in any case.
        if (!First) {
            const std::string Name = LowerAscii(TrimBlanks(Line.substr(0, Line.find(':'))));
            if (Name == "connection" || Name == "keep-alive" || Name == "proxy-connection" ||
                Name == "transfer-encoding")
                continue;
        }
        First = false;
        Out.append(Line).append("\r\n");
    }
    // The source's own empty line was skipped in the loop, so the head is closed here, after the
    // added line.
    Out += "Connection: close\r\n\r\n";
    return Out;
}

void RelayLiveRequest(TEvent& C) {
    const std::string& Url = C.Parts.Unmapped;
    if (!C.Local) {
        C.Answer(ErrorPage("403 Forbidden", "Only clients of this machine may use the relay."));
        return;
    }
    bool Accepted = false;
    // The project tree is read on the main thread, while this code runs on the connection's
    // thread. Accepted is captured by reference and read right after the call.
    Thread::Synchronize([&] { Accepted = AnyProjectAccepts(Url); });
    if (!Accepted) {
        C.Answer(ErrorPage("403 Forbidden", "No project's filters accept this address."));
        return;
    }
    std::string Error;
    const CurlApi* Api = Curl(&Error);
    if (!Api) {
        C.Answer(ServerError());
        return;
    }
    const TRelayTarget T = SplitRelayUrl(Url);
    // Built from the split parts, so user information in the URL is not passed on; the scheme is
    // always http and an empty path becomes "/".
    const std::string Fetch = "http://" + T.Host + ":" + std::to_string(T.Port) + (T.Path.empty() ? "/" : T.Path);
    CURL* H = Api->easy_init();
    if (!H) {
        C.Answer(ServerError());
        return;
    }
    // Releases the header list and the handle on every return below. It is declared before the
    // transfer so that both stay valid until easy_perform is done.
    struct TCleanup {
        const CurlApi* Api;
        CURL* H;
        curl_slist* Lines = nullptr;
        ~TCleanup() {
            if (Lines) Api->slist_free_all(Lines);
            Api->easy_cleanup(H);
        }
    } Clean{Api, H};
    TRelay R{C, {}, {}, false, false};
    const std::string Agent(C.Request.Header("user-agent"));
    const std::string Referer(C.Request.Header("referer"));
    Api->easy_setopt(H, CURLOPT_URL, Fetch.c_str());
    Api->easy_setopt(H, CURLOPT_PROXY, "");
    // "*" matches every host, so a proxy set in the environment is not used either.
    Api->easy_setopt(H, CURLOPT_NOPROXY, "*");
    Api->easy_setopt(H, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    // A redirect goes to the browser as it is; its next request then passes the filter check
    // again.
    Api->easy_setopt(H, CURLOPT_FOLLOWLOCATION, 0L);
    Api->easy_setopt(H, CURLOPT_SSL_VERIFYPEER, 1L);
    Api->easy_setopt(H, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which does not work well in a program
    // with several threads.
    Api->easy_setopt(H, CURLOPT_NOSIGNAL, 1L);
    Api->easy_setopt(H, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    Api->easy_setopt(H, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Together with the next option: less than 1 byte per second over 60 seconds ends the
    // transfer.
    Api->easy_setopt(H, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Api->easy_setopt(H, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    if (!Agent.empty()) Api->easy_setopt(H, CURLOPT_USERAGENT, Agent.c_str());
    if (!Referer.empty()) Api->easy_setopt(H, CURLOPT_REFERER, Referer.c_str());
    Api->easy_setopt(H, CURLOPT_HEADERFUNCTION, &OnHeader);
    Api->easy_setopt(H, CURLOPT_HEADERDATA, &R);
    Api->easy_setopt(H, CURLOPT_WRITEFUNCTION, &OnBody);
    Api->easy_setopt(H, CURLOPT_WRITEDATA, &R);
    if (C.Request.Method == "post") {
        const std::string Type(C.Request.Header("content-type"));
        Clean.Lines = Api->slist_append(
            nullptr, ("Content-Type: " + (Type.empty() ? std::string("application/x-www-form-urlencoded") : Type)).c_str());
        Api->easy_setopt(H, CURLOPT_HTTPHEADER, Clean.Lines);
        // The size is given explicitly because a body may hold zero bytes, at which libcurl would
        // otherwise stop counting. The next option stores only the pointer, so RawBody must not
        // change until easy_perform returns.
        Api->easy_setopt(H, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(C.Request.RawBody.size()));
        Api->easy_setopt(H, CURLOPT_POSTFIELDS, C.Request.RawBody.data());
    } else if (C.HeadOnly()) {
        Api->easy_setopt(H, CURLOPT_NOBODY, 1L);
    }
    const CURLcode Result = Api->easy_perform(H);
    // Once a head has gone out, an error page would land inside the body, so a transfer that
    // breaks midway just ends here.
    if (R.HeadSent || R.ClientGone) return;
    // Replies without a body, such as 204, 304 or the answer to a HEAD request, never reach
    // OnBody, so their head is sent now.
    if (!R.FinalHead.empty() && (Result == CURLE_OK || Result == CURLE_WRITE_ERROR)) {
        R.SendHead();
        return;
    }
    C.Answer(ServerError());
}

}  // namespace tw::web
