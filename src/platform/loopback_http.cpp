// Loopback JSON POST over libcurl (loaded on first use).
#include "platform/loopback_http.h"

#include "platform/curl_library.h"

namespace tw {

namespace {

// libcurl calls this for each chunk that arrives. Returning less than the chunk's size makes
// easy_perform fail, so a reply of 1,048,576 bytes passes and one byte more gives status 0, with
// the chunks taken before still in Reply.
size_t Collect(char* Data, size_t Size, size_t Count, void* User) {
    auto* Out = static_cast<std::string*>(User);
    const size_t N = Size * Count;
    if (Out->size() + N > kLoopbackReplyLimit) return 0;  // ends the transfer
    Out->append(Data, N);
    return N;
}

}  // namespace

int PostLoopbackJson(int Port, std::string_view Path, std::string_view Body, std::string& Reply,
                     int TimeoutMs, std::string* Error) {
    Reply.clear();
    if (Error) Error->clear();
    if (Port <= 0 || Port > 65535) {
        if (Error) *Error = "The port " + std::to_string(Port) + " is out of range.";
        return 0;
    }
    const CurlApi* Api = Curl(Error);
    if (!Api) return 0;
    CURL* C = Api->easy_init();
    if (!C) return 0;
    const std::string Url = "http://127.0.0.1:" + std::to_string(Port) + std::string(Path);
    // libcurl keeps only a pointer to the POST data, so this copy must live until easy_perform
    // returns.
    const std::string Data(Body);
    curl_slist* Headers = Api->slist_append(nullptr, "Content-Type: application/json");
    Api->easy_setopt(C, CURLOPT_URL, Url.c_str());
    Api->easy_setopt(C, CURLOPT_PROXY, "");
    // Matches every host, so proxies set in the environment are not used.
    Api->easy_setopt(C, CURLOPT_NOPROXY, "*");
    Api->easy_setopt(C, CURLOPT_FOLLOWLOCATION, 0L);
    Api->easy_setopt(C, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps libcurl from using signals for its timeouts, which would disturb other threads.
    Api->easy_setopt(C, CURLOPT_NOSIGNAL, 1L);
    Api->easy_setopt(C, CURLOPT_HTTPHEADER, Headers);
    Api->easy_setopt(C, CURLOPT_POSTFIELDS, Data.c_str());
    Api->easy_setopt(C, CURLOPT_POSTFIELDSIZE, long(Data.size()));
    // Covers the whole transfer, connecting included; 0 would mean no limit.
    Api->easy_setopt(C, CURLOPT_TIMEOUT_MS, long(TimeoutMs));
    Api->easy_setopt(C, CURLOPT_CONNECTTIMEOUT_MS, long(TimeoutMs));
    Api->easy_setopt(C, CURLOPT_WRITEFUNCTION, Collect);
    Api->easy_setopt(C, CURLOPT_WRITEDATA, &Reply);
    long Status = 0;
    const CURLcode Rc = Api->easy_perform(C);
    // An HTTP error such as 404 is still CURLE_OK here and is returned as 404.
    if (Rc == CURLE_OK)
        Api->easy_getinfo(C, CURLINFO_RESPONSE_CODE, &Status);
    else if (Error)
        *Error = Api->easy_strerror(Rc);
    Api->slist_free_all(Headers);
    Api->easy_cleanup(C);
    return int(Status);
}

}  // namespace tw
