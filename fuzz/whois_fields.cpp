// Fuzz target for reading whois answers: the referral search and the field extraction, as the
// look-up runs them on one answer after another.
//
// Input layout: the domain asked about up to the first LF, then the answer, copied into an
// exact-size heap buffer so that AddressSanitizer reports any read past it. The answer is read
// twice, into empty fields and into the fields the first pass left, as the chain does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/whois.h"

namespace {
bool HasLineEnd(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    const char* d = reinterpret_cast<const char*>(Data);
    const void* nl = std::memchr(d, '\n', Size);
    const std::size_t domainLen = nl ? static_cast<const char*>(nl) - d : Size;
    const std::string domain(d, domainLen);
    const std::size_t n = nl ? Size - domainLen - 1 : 0;
    std::unique_ptr<char[]> buf(new char[n ? n : 1]);
    if (n) std::memcpy(buf.get(), d + domainLen + 1, n);
    const std::string answer = tw::NormalizeWhoisLineEnds(std::string(buf.get(), n));

    tw::TWhoisFields fields;
    for (int pass = 0; pass < 2; ++pass) {
        const auto referral = tw::FindWhoisReferral(answer, domain, fields);
        if (referral) {
            if (HasLineEnd(*referral)) std::abort();
            const std::string host = tw::WhoisReferralHost(*referral);
            std::string h;
            int port = 0;
            if (!host.empty() && (!tw::SplitWhoisServer(host, 43, h, port) || h != host))
                std::abort();
        }
        tw::ExtractWhoisFields(answer, domain, fields);
        // Single-line fields stay single lines; the registrant text grows at most linearly.
        if (HasLineEnd(fields.Registrar) || HasLineEnd(fields.NameServer)) std::abort();
        if (fields.Registrant.size() > (pass + 1) * (6 * answer.size() + 2)) std::abort();
        if (!fields.ResultText.empty() && fields.ResultText != answer) std::abort();
    }
    return 0;
}
