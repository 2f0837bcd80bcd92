// Fuzz target for the script pages' interpreter: any code runs to an answer or an error within
// its bounds; blocks separated by NUL bytes run in one engine, as a page's blocks do. The step
// bound is lower than a page's and the blocks are few, so that an endless loop ends well within
// the fuzzer's time-out under the sanitizers (the bound itself is the same code either way).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/web_script.h"

namespace {

class THost : public tw::web::TScriptHost {
public:
    std::string Output;
    bool GlobalObject(std::string_view Name, tw::web::TScriptObject& Out) override {
        if (Name.size() != 8) return false;
        Out = {1, 0};
        return true;
    }
    tw::web::TScriptValue CallMember(const tw::web::TScriptObject&, std::string_view Member,
                                     const std::vector<tw::web::TScriptValue>& Args, bool) override {
        if (Member.size() == 5 && Args.size() == 1) {
            Output += tw::web::ScriptToText(Args[0]);
            if (Output.size() > tw::web::kMaxOutputBytes) throw tw::web::EScriptError("too long");
            return tw::web::TScriptEmpty{};
        }
        throw tw::web::EScriptError("no such member");
    }
    std::string RequestValue(std::string_view Name) override { return std::string(Name); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size > 4096) return 0;
    const std::string Code(reinterpret_cast<const char*>(Data), Size);
    THost Host;
    static constexpr std::int64_t kFuzzSteps = 20'000;
    static constexpr int kFuzzBlocks = 8;
    tw::web::TScriptEngine Engine(Host, kFuzzSteps);
    int Blocks = 0;
    std::size_t From = 0;
    while (From <= Code.size() && Blocks++ < kFuzzBlocks) {
        std::size_t End = Code.find('\0', From);
        if (End == std::string::npos) End = Code.size();
        const std::string Result = Engine.Run(std::string_view(Code).substr(From, End - From));
        if (Result.size() > tw::web::kMaxOutputBytes + 4096) std::abort();
        From = End + 1;
    }
    return 0;
}
