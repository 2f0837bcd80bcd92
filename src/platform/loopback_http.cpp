// Loopback JSON POST over libcurl.
#include "platform/loopback_http.h"

#include <curl/curl.h>

namespace tw {

namespace {

size_t Collect(char* Data, size_t Size, size_t Count, void* User) {
    auto* Out = static_cast<std::string*>(User);
    const size_t N = Size * Count;
    if (Out->size() + N > kLoopbackReplyLimit) return 0;  // ends the transfer
    Out->append(Data, N);
    return N;
}

}  // namespace

int PostLoopbackJson(int Port, std::string_view Path, std::string_view Body, std::string& Reply,
                     int TimeoutMs) {
    Reply.clear();
    if (Port <= 0 || Port > 65535) return 0;
    CURL* C = curl_easy_init();
    if (!C) return 0;
    const std::string Url = "http://127.0.0.1:" + std::to_string(Port) + std::string(Path);
    const std::string Data(Body);
    curl_slist* Headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(C, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(C, CURLOPT_PROXY, "");
    curl_easy_setopt(C, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(C, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(C, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(C, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(C, CURLOPT_HTTPHEADER, Headers);
    curl_easy_setopt(C, CURLOPT_POSTFIELDS, Data.c_str());
    curl_easy_setopt(C, CURLOPT_POSTFIELDSIZE, long(Data.size()));
    curl_easy_setopt(C, CURLOPT_TIMEOUT_MS, long(TimeoutMs));
    curl_easy_setopt(C, CURLOPT_CONNECTTIMEOUT_MS, long(TimeoutMs));
    curl_easy_setopt(C, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(C, CURLOPT_WRITEDATA, &Reply);
    long Status = 0;
    if (curl_easy_perform(C) == CURLE_OK) curl_easy_getinfo(C, CURLINFO_RESPONSE_CODE, &Status);
    curl_slist_free_all(Headers);
    curl_easy_cleanup(C);
    return int(Status);
}

}  // namespace tw
