// TSequencer: runs a list of projects one after another. It asks its owner to start the project
// at the head of its list (OnRun) and is told when a run ended (ProjectDone); then the head moves
// to the end (Loop, or neither Loop nor AutoRemove) or is removed (AutoRemove without Loop) and
// the next head starts. Without Loop a round ends, and the sequencer suspends itself, when the
// entry that opened the round comes back to the head.
//
// Entries are (caption, project id); the caption is for display only. The sequence file holds
// one line per entry, "caption=id", CR LF after each: "sequence.dat" in the data folder, or a
// user's ".szq" file.
//
// Main thread only. OnRun and OnChange are called from inside the operations, and may call back
// into the sequencer (OnRun may delete the entry it was asked to run).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// Longest sequence file read.
inline constexpr std::int64_t kMaxSequenceFileBytes = 16 << 20;

struct TSequenceEntry {
    std::string Caption;
    std::int32_t IID = 0;
    bool operator==(const TSequenceEntry&) const = default;
};

class TSequencer {
public:
    std::vector<TSequenceEntry> Items;  // index 0 is the head
    bool Loop = true;
    bool AutoRemove = false;
    std::function<void(TSequencer&, std::int32_t IID)> OnRun;
    std::function<void(TSequencer&)> OnChange;

    bool Suspended() const { return suspend_; }
    std::int32_t RoundFirst() const { return roundFirst_; }
    bool SetHeadPending() const { return setHeadPending_; }

    // Appends an entry; the first entry of an empty list opens a round and starts at once
    // unless suspended. OnChange only when Quiet is false.
    void AddProject(std::int32_t IID, std::string_view Caption, bool Quiet);
    // Removes the first entry with that id (nothing, not even OnChange, when there is none).
    void DeleteProject(std::int32_t IID);
    // Removes the entry at Index (ignored when out of range).
    void DeleteIndex(int Index);
    void DeleteAll();
    // A project's run ended.
    void ProjectDone(std::int32_t IID);
    void SetSuspend(bool Value);
    // Makes the entry at Index the next to run (ignored when Index is below 1 or out of range).
    void SetHead(int Index);

    // Reads a sequence file: nothing at all when it does not exist. Lines are split at their
    // last "=" (a line without one, and an empty line, is skipped; an id that is not a number
    // reads as 0). False (Error set, the list unchanged) when the file cannot be read or is
    // longer than kMaxSequenceFileBytes.
    bool LoadFromFile(const std::string& FileName, std::string& Error);
    // The same from text already read (nothing is started unless the list ends up not empty).
    void LoadFromText(std::string_view Text);
    // The file's text.
    std::string SaveToText() const;
    // Writes the file in one step (a temporary, flushed, renamed): a failure leaves the old file
    // and answers false with Error set.
    bool SaveToFile(const std::string& FileName, std::string& Error) const;

private:
    void StartHead();
    void RemoveAt(std::size_t Index);
    void Changed();

    bool suspend_ = true;
    bool setHeadPending_ = false;
    std::int32_t roundFirst_ = 0;
};

// The entries of a sequence file's text, as LoadFromText reads them.
std::vector<TSequenceEntry> ParseSequenceText(std::string_view Text);

}  // namespace tw
