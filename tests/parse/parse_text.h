// A page text laid out as the parse step hands it to the scanners: the lower-cased working copy
// and the cased copy, each exactly as long as the text plus its terminating NUL (so the address
// sanitizer reports any read past the end), and a parse state pointing at them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "parse/parse_state.h"

namespace twtest {

class PageText {
public:
    explicit PageText(std::string_view Text) : len_(Text.size()) {
        low_ = std::make_unique<char[]>(len_ + 1);
        cased_ = std::make_unique<char[]>(len_ + 1);
        for (std::size_t I = 0; I < len_; ++I) {
            const char C = Text[I];
            cased_[I] = C;
            low_[I] = (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C;
        }
        low_[len_] = cased_[len_] = '\0';
        State.SetText(low_.get(), cased_.get(), len_);
    }
    // A position in the working text.
    const char* At(std::size_t Offset) const { return low_.get() + Offset; }
    std::ptrdiff_t Offset(const char* P) const { return P ? P - low_.get() : -1; }
    std::string Low() const { return std::string(low_.get(), len_); }
    std::string Cased() const { return std::string(cased_.get(), len_); }

    tw::ParseState State;

private:
    std::size_t len_;
    std::unique_ptr<char[]> low_;
    std::unique_ptr<char[]> cased_;
};

}  // namespace twtest
