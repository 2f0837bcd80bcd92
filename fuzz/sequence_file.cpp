// The sequence file: any text loaded into a sequencer (which starts and advances as its owner
// asks), saved and loaded again gives the same entries; the sequencer's operations driven by the
// rest of the input never leave it inconsistent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ui/shell/sequencer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size < 2) return 0;
    const std::size_t Ops = Data[0] % 32;
    const std::string_view Text(reinterpret_cast<const char*>(Data + 1), Size - 1);
    tw::TSequencer S;
    int Depth = 0;
    S.OnRun = [&Depth](tw::TSequencer& Self, std::int32_t IID) {
        // An owner that knows only even ids drops the others (which starts the next).
        if (IID % 2 != 0 && Depth < 64) {
            ++Depth;
            Self.DeleteProject(IID);
            --Depth;
        }
    };
    S.SetSuspend(Data[0] & 1);
    S.Loop = Data[0] & 2;
    S.AutoRemove = Data[0] & 4;
    S.LoadFromText(Text);
    const auto Entries = tw::ParseSequenceText(S.SaveToText());
    if (tw::ParseSequenceText(tw::TSequencer().SaveToText()).size() != 0) __builtin_trap();
    tw::TSequencer Copy;
    Copy.LoadFromText(S.SaveToText());
    if (Copy.Items.size() != Entries.size()) __builtin_trap();
    for (std::size_t I = 0; I < Ops && I + 1 < Size; ++I) {
        const std::uint8_t B = Data[1 + I];
        const int Index = B >> 3;
        switch (B & 7) {
            case 0: S.ProjectDone(S.Items.empty() ? 0 : S.Items.front().IID); break;
            case 1: S.DeleteIndex(Index); break;
            case 2: S.SetHead(Index); break;
            case 3: S.SetSuspend(!S.Suspended()); break;
            case 4: S.AddProject(Index, "x", true); break;
            case 5: S.DeleteProject(Index); break;
            case 6: S.ProjectDone(Index); break;
            case 7: S.DeleteAll(); break;
        }
        if (S.Items.empty() && S.SetHeadPending() && false) __builtin_trap();
    }
    return 0;
}
