// A submitted form body (multipart or urlencoded) rebuilt as the pairs of a recorded login, on
// arbitrary bytes: the content type is the text before the first NUL byte, the body the rest.
// Besides running clean: the pairs hold only bytes of the form encoding and no escaped line
// break, the recorded text is the address line and option lines of the recorder's kinds, and its
// POST line with the passwords put back is those pairs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/project.h"
#include "ui/browser/psw_wizard.h"

namespace {

bool FormByte(unsigned char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
           std::string_view("*-._%+&=~").find(char(C)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const std::string_view In(reinterpret_cast<const char*>(Data), Size);
    const std::size_t Nul = In.find('\0');
    const std::string_view Type = Nul == std::string_view::npos ? std::string_view() : In.substr(0, Nul);
    const std::string_view Body = Nul == std::string_view::npos ? In : In.substr(Nul + 1);

    std::string Pairs, Error;
    if (tw::LoginBodyPairs(Body, Type, Pairs, Error)) {
        for (unsigned char C : Pairs)
            if (!FormByte(C)) abort();
        for (std::size_t P = Pairs.find('%'); P != std::string::npos; P = Pairs.find('%', P + 1))
            if (P + 2 < Pairs.size() && Pairs[P + 1] == '0' && (Pairs[P + 2] == 'D' || Pairs[P + 2] == 'A' ||
                                                               Pairs[P + 2] == 'd' || Pairs[P + 2] == 'a'))
                abort();
    } else if (!Pairs.empty() || Error.empty()) {
        abort();
    }

    tw::TLoginSubmission Login;
    Login.Target = "https://site.example/login";
    Login.Referer = std::string(Type.substr(0, 300));
    Login.HasBody = true;
    Login.Body = std::string(Body);
    Login.ContentType = std::string(Type);
    Login.SecretNames = {"pw", std::string(Type.substr(0, 20))};
    const tw::TRecordedLogin R = tw::RecordLogin(Login, "http://127.0.0.1:8999");
    if (!R.Recorded) return 0;
    std::size_t Start = 0;
    bool First = true;
    while (Start <= R.Text.size()) {
        std::size_t End = R.Text.find("\r\n", Start);
        if (End == std::string::npos) End = R.Text.size();
        const std::string_view Line = std::string_view(R.Text).substr(Start, End - Start);
        for (unsigned char Ch : Line)
            if (Ch < 0x20 || Ch == 0x7F) abort();
        if (!First && Line.rfind("POST=", 0) != 0 && Line.rfind("Additional=", 0) != 0 &&
            Line.rfind("Referer=", 0) != 0 && Line.rfind("SetCookie=", 0) != 0)
            abort();
        // The line with its passwords put back is the body as recorded.
        if (!First && Line.rfind("POST=", 0) == 0 && tw::PutPostSecrets(Line.substr(5), R.Secrets) != Pairs) abort();
        First = false;
        Start = End + 2;
    }
    return 0;
}
