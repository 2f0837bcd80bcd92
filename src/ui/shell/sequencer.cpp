/*
 * Keeps an ordered list of project entries and asks the owner, through OnRun, to run the one in
 * front. ProjectDone turns the finished head to the back or removes it, and StartHead then runs
 * the new head or, without Loop, suspends once the id in roundFirst_ leads again. While suspend_
 * is set no OnRun is made, though the list can still be edited. ParseSequenceText and SaveToText
 * carry the list from and to its text form.
 */
#include "ui/shell/sequencer.h"

#include <algorithm>
#include <charconv>

#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"

namespace tw {

namespace {

// A decimal id as the file holds it; 0 for anything that is not one.
std::int32_t IdOf(std::string_view S) {
    S = TrimBlanks(S);
    std::int32_t V = 0;
    const auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    // The whole text has to be the number: "12x", an empty text and a value too large for 32 bits
    // all give 0.
    return (R.ec == std::errc() && R.ptr == S.data() + S.size() && !S.empty()) ? V : 0;
}

std::string FolderOf(const std::string& FileName) {
    const std::size_t Slash = FileName.find_last_of("\\/");
    return Slash == std::string::npos ? std::string(".\\") : FileName.substr(0, Slash + 1);
}

}  // namespace

std::vector<TSequenceEntry> ParseSequenceText(std::string_view Text) {
    std::vector<TSequenceEntry> Entries;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view Line = Text.substr(Start, End - Start);
        Start = End + 1;
        if (End < Text.size() && Text[End] == '\r' && Start < Text.size() && Text[Start] == '\n')
            ++Start;
        // Splitting at the last sign lets a caption hold one itself: "a=b=7" gives the caption
        // "a=b" and the id 7.
        const std::size_t Eq = Line.rfind('=');
        if (Line.empty() || Eq == std::string_view::npos) continue;
        Entries.push_back({std::string(Line.substr(0, Eq)), IdOf(Line.substr(Eq + 1))});
    }
    return Entries;
}

void TSequencer::Changed() {
    if (OnChange) OnChange(*this);
}

void TSequencer::AddProject(std::int32_t IID, std::string_view Caption, bool Quiet) {
    setHeadPending_ = false;
    Items.push_back({std::string(Caption), IID});
    if (Items.size() == 1) {
        // Set before OnRun, which may change the list, and set while suspended too.
        roundFirst_ = IID;
        if (OnRun && !suspend_) OnRun(*this, IID);
    }
    if (!Quiet) Changed();
}

void TSequencer::DeleteProject(std::int32_t IID) {
    const auto It = std::find_if(Items.begin(), Items.end(),
                                 [IID](const TSequenceEntry& E) { return E.IID == IID; });
    if (It == Items.end()) return;
    RemoveAt(std::size_t(It - Items.begin()));
}

void TSequencer::DeleteIndex(int Index) {
    if (Index < 0 || std::size_t(Index) >= Items.size()) return;
    RemoveAt(std::size_t(Index));
}

void TSequencer::RemoveAt(std::size_t N) {
    const std::int32_t X = Items[N].IID;
    Items.erase(Items.begin() + std::ptrdiff_t(N));
    // When the entry that opened the round goes, the mark passes to the one now in its place, or
    // to the front if it was last. This must come before StartHead, which compares the head with
    // the mark.
    if (X == roundFirst_) {
        if (N < Items.size())
            roundFirst_ = Items[N].IID;
        else
            roundFirst_ = Items.empty() ? -1 : Items.front().IID;
    }
    // The head was the running project: the next one goes (or the round ends).
    if (N == 0) StartHead();
    Changed();
}

void TSequencer::DeleteAll() {
    // Starts nothing and leaves suspend_ alone, so an unsuspended sequencer runs the next added
    // project at once.
    Items.clear();
    roundFirst_ = -1;
    Changed();
}

// With neither Loop nor AutoRemove, A, B, C opened by A turns to B, C, A and C, A, B; when A leads
// again the sequencer suspends. If AutoRemove empties the list instead, suspend_ stays false.
void TSequencer::StartHead() {
    if (Items.empty() || !OnRun || suspend_) return;
    const std::int32_t Head = Items.front().IID;
    if (Loop) {
        OnRun(*this, Head);
    } else if (Head == roundFirst_) {
        SetSuspend(true);  // the round is complete
    } else {
        OnRun(*this, Head);
    }
}

void TSequencer::ProjectDone(std::int32_t IID) {
    if (Items.empty()) return;
    // After SetHead the running project may no longer be in front, so a pending SetHead lets
    // another id through.
    if (IID != Items.front().IID && !setHeadPending_) return;  // not a run the sequencer started
    setHeadPending_ = false;
    if (Loop || !AutoRemove)
        std::rotate(Items.begin(), Items.begin() + 1, Items.end());
    else
        Items.erase(Items.begin());
    StartHead();
    Changed();
}

void TSequencer::SetSuspend(bool Value) {
    if (Value == suspend_) return;
    suspend_ = Value;
    if (!Items.empty() && OnRun && !suspend_) {
        // Resuming opens a new round at the present head, whichever entry opened the last one.
        roundFirst_ = Items.front().IID;
        OnRun(*this, roundFirst_);
    }
    Changed();
}

void TSequencer::SetHead(int Index) {
    if (Index < 1 || std::size_t(Index) >= Items.size()) return;
    setHeadPending_ = true;
    // Suspended, the chosen entry becomes the head; running, it comes right after the running
    // head, which the next ProjectDone moves away.
    const int Turns = suspend_ ? Index : Index - 1;
    // Running with Loop, Index 2 in A, B, C, D makes one turn to B, C, D, A; when A ends,
    // ProjectDone turns once more and C starts. Suspended, two turns put C in front directly.
    for (int I = 0; I < Turns; ++I) std::rotate(Items.begin(), Items.begin() + 1, Items.end());
    Changed();
}

void TSequencer::LoadFromText(std::string_view Text) {
    Items = ParseSequenceText(Text);
    if (!Items.empty()) {
        roundFirst_ = Items.front().IID;
        if (OnRun && !suspend_) OnRun(*this, roundFirst_);
    }
    Changed();
}

bool TSequencer::LoadFromFile(const std::string& FileName, std::string& Error) {
    if (!FileExistsNotDir(FileName)) return true;
    // The size is checked before loading, so a file over the limit is refused without being read
    // into memory.
    const std::int64_t Size = FileSize64ByName(FileName);
    if (Size < 0) {
        Error = "the sequence file " + FileName + " cannot be read";
        return false;
    }
    if (Size > kMaxSequenceFileBytes) {
        Error = "the sequence file " + FileName + " is longer than " +
                std::to_string(kMaxSequenceFileBytes) + " bytes";
        return false;
    }
    LoadFromText(LoadFileToStr(FileName));
    return true;
}

std::string TSequencer::SaveToText() const {
    std::string S;
    for (const auto& E : Items) {
        // A caption is one line of the file.
        std::string Caption = E.Caption;
        // A line break inside a caption would split the entry in two when the text is parsed
        // again.
        std::replace(Caption.begin(), Caption.end(), '\r', ' ');
        std::replace(Caption.begin(), Caption.end(), '\n', ' ');
        S += Caption + "=" + std::to_string(E.IID) + "\r\n";
    }
    return S;
}

bool TSequencer::SaveToFile(const std::string& FileName, std::string& Error) const {
    if (!ReplaceFileBeneath(FolderOf(FileName), FileName, SaveToText(), true)) {
        Error = "the sequence could not be written to " + FileName + " (the previous file stays)";
        return false;
    }
    return true;
}

}  // namespace tw
