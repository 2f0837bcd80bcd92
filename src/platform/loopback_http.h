// A blocking HTTP POST to a program on this machine's loopback interface (a local JSON-RPC
// peer). Only 127.0.0.1 is ever contacted; no proxy, no redirects, a bounded reply.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// Largest reply body read.
inline constexpr std::size_t kLoopbackReplyLimit = 1 << 20;

// POSTs Body (Content-Type application/json) to http://127.0.0.1:Port + Path. Answers the HTTP
// status (0 when no connection or no complete reply within TimeoutMs) and the reply body. With a
// status of 0, Error (when given) says why: among others that libcurl could not be loaded.
int PostLoopbackJson(int Port, std::string_view Path, std::string_view Body, std::string& Reply,
                     int TimeoutMs, std::string* Error = nullptr);

}  // namespace tw
