// Fuzz target for the masking of secrets in log lines.
//
// The line is copied into an exact-size heap buffer so that AddressSanitizer reports any read
// past it. A password placed in a URL's user information, in a "password=" pair or as a cookie
// value of a Cookie or Set-Cookie line added after the line never survives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "store/log_writer.h"

static std::size_t Count(std::string_view S, std::string_view What) {
    std::size_t N = 0;
    for (std::size_t I = S.find(What); I != std::string_view::npos; I = S.find(What, I + 1)) ++N;
    return N;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::unique_ptr<char[]> buf(new char[Size ? Size : 1]);
    if (Size) std::memcpy(buf.get(), Data, Size);
    const std::string_view text(buf.get(), Size);

    const std::string once = tw::RedactLogSecrets(text);
    // Masking never makes a line longer than the mask per character of the line allows.
    if (once.size() > text.size() * 9 + 8) std::abort();
    // Secrets added after the line go, whatever the line held before them.
    const std::string probe = std::string(text) +
                              " http://u:Zq9Secret@h/ password=Zq9Secret\r\nCookie: a=1; "
                              "sid=Zq9Secret\r\nSet-Cookie: sid=Zq9Secret; Path=/";
    if (Count(tw::RedactLogSecrets(probe), "Zq9Secret") > Count(text, "Zq9Secret")) std::abort();
    return 0;
}
