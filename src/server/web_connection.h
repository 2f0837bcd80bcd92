// One connection of the local web server: the thread that reads its one request, answers it
// and closes the socket, and what the answering steps keep about the request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "platform/thread.h"
#include "server/web_request.h"
#include "server/web_response.h"
#include "server/web_target.h"

namespace tw::web {

// Time a client has for its whole request, and for any one receive or send.
inline constexpr unsigned kRequestDeadlineMs = 30000;
inline constexpr unsigned kSocketTimeoutMs = 15000;

class TEvent : public Thread {
public:
    TEvent(SocketHandle Socket, bool Local, int Port);
    ~TEvent() override;

    // ---- The request ----
    SocketHandle Socket;
    const bool Local;      // the peer is this machine
    const int Port;        // the server's port
    TRequest Request;
    TTargetParts Parts;    // the target and what its rewriting took off it
    std::string ExtractMarker;  // the video-address marker value, decoded
    std::string StoreTarget;    // the store target, kept for the retry after a download
    bool DownloadTried = false; // the on-demand download ran for this connection
    std::int32_t ProjectIID = -1;  // the project the target's first segment named, if any

    // ---- Answering ----
    // Sends the response: its head, and its body unless the request is a HEAD. Records the
    // status for the log. False when the peer went away.
    bool Answer(const TResponse& R);
    // Sends bytes as they are (a head built elsewhere).
    bool SendRaw(std::string_view Bytes);
    // Sends body bytes (nothing for a HEAD request).
    bool SendBody(std::string_view Bytes);
    // Sends Count bytes of the open file from Start as body (nothing for a HEAD request); with
    // Slow, 200 ms pass after each 4096 bytes.
    bool SendFileBody(int File, std::int64_t Start, std::int64_t Count, bool Slow);
    bool HeadOnly() const { return Request.Method == "head"; }

    std::string Status;  // "200", "206", "302", "401", "404", "500" ... for the log
    bool Answered = false;

protected:
    void Execute() override;

private:
    bool ReadRequest();
};

}  // namespace tw::web
