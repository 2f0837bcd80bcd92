// The connection key of a crawled URL, read without a client, on arbitrary text. Besides
// running clean: a key is only given to an http URL, and it is the key a client reading the
// same URL would keep its connection under (the lower-case host, ":" and the port).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/strsearch.h"
#include "net/http_client.h"
#include "net/http_client_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const std::string Url(reinterpret_cast<const char*>(Data), Size);
    const std::string Key = tw::THTTPClient::ConnectionKeyOf(Url);
    if (Key.empty()) return 0;
    tw::HttpClientRequest Request;
    Request.SetURL(Url);
    if (Request.Protocol() != tw::PROTO_HTTP) std::abort();
    if (Key != tw::LowerAscii(Request.Host()) + ":" + std::to_string(Request.Port())) std::abort();
    return 0;
}
