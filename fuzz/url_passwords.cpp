// Fuzz target for the passwords of start addresses kept apart from the URL text.
//
// The input is split at its first 0xFF byte into a URL text and a stored password list (as a
// project list file could hold them). Properties: taking the passwords out of any text and
// putting them back gives the text again; the text kept holds no line with a password; a stored
// list of any shape is read without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "store/project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    std::unique_ptr<char[]> buf(new char[Size ? Size : 1]);
    if (Size) std::memcpy(buf.get(), Data, Size);
    const std::string_view all(buf.get(), Size);
    const std::size_t cut = all.find('\xFF');
    const std::string_view text = all.substr(0, cut);
    const std::string_view stored =
        cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

    const tw::TUrlPasswords parts = tw::SplitUrlPasswords(text);
    if (tw::JoinUrlPasswords(parts.Text, parts.Passwords) != text) std::abort();
    // Nothing is left to take out of the text kept.
    if (!tw::SplitUrlPasswords(parts.Text).Passwords.empty()) std::abort();
    if (parts.Text.size() > text.size()) std::abort();

    // Any stored list against any text: no fault, and lines only ever grow by a password.
    const std::string joined = tw::JoinUrlPasswords(text, stored);
    if (joined.size() > text.size() + (stored.size() + 1) * (text.size() + 1)) std::abort();
    return 0;
}
