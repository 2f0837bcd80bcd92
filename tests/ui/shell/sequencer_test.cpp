// The sequencer: rounds with and without Loop and AutoRemove, SetHead while running and while
// suspended, removals of the head and of the round's first entry, and the sequence file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "ui/shell/sequencer.h"

using namespace tw;

namespace {

// A sequencer whose owner records the runs it was asked for.
struct Recorder {
    // The callbacks below capture this, so a Recorder must not be copied or moved once it is
    // built.
    TSequencer S;
    std::vector<std::int32_t> Runs;
    int Changes = 0;
    Recorder() {
        S.OnRun = [this](TSequencer&, std::int32_t IID) { Runs.push_back(IID); };
        S.OnChange = [this](TSequencer&) { ++Changes; };
    }
    void Add(std::initializer_list<std::int32_t> Ids) {
        for (std::int32_t Id : Ids) S.AddProject(Id, "p" + std::to_string(Id), true);
    }
    // The IIDs from the head on: the first one is the entry that runs, or that will run after
    // resuming.
    std::vector<std::int32_t> Order() const {
        std::vector<std::int32_t> O;
        for (const auto& E : S.Items) O.push_back(E.IID);
        return O;
    }
};

using Ids = std::vector<std::int32_t>;

TEST(Sequencer, TheFirstEntryOfAResumedEmptyListStartsAtOnce) {
    Recorder R;
    // A new sequencer is suspended. Resuming it with nothing in the list asks for no run, but
    // leaves it ready, so the first entry added starts without another call.
    R.S.SetSuspend(false);
    R.Add({1});
    EXPECT_EQ(R.Runs, Ids{1});
    // Project 1 is still the head and has not ended, so 2 just waits behind it.
    R.Add({2});
    EXPECT_EQ(R.Runs, Ids{1});
}

TEST(Sequencer, ModesOverARound) {
    // Resuming starts 1, and each end moves the head to the back: 1 2 3 becomes 2 3 1, then 3 1 2,
    // then 1 2 3. Now the round's first entry is at the head again, and Loop decides between a
    // fourth run and suspending. AutoRemove drops each finished entry instead; the emptied list
    // leaves the sequencer resumed.
    struct Row {
        const char* Name;
        bool Loop, AutoRemove;
        Ids RunsAfterThreeEnds;
        Ids Left;
        bool Suspended;
    } Rows[] = {
        {"loop", true, false, {1, 2, 3, 1}, {1, 2, 3}, false},
        {"one round", false, false, {1, 2, 3}, {1, 2, 3}, true},
        {"auto remove", false, true, {1, 2, 3}, {}, false},
        {"loop wins over auto remove", true, true, {1, 2, 3, 1}, {1, 2, 3}, false},
    };
    for (const Row& Rw : Rows) {
        Recorder R;
        R.S.Loop = Rw.Loop;
        R.S.AutoRemove = Rw.AutoRemove;
        R.Add({1, 2, 3});
        R.S.SetSuspend(false);
        // Each IID is the head at the moment it ends. An end reported for another entry would be
        // ignored.
        for (std::int32_t Done : {1, 2, 3}) R.S.ProjectDone(Done);
        EXPECT_EQ(R.Runs, Rw.RunsAfterThreeEnds) << Rw.Name;
        EXPECT_EQ(R.Order(), Rw.Left) << Rw.Name;
        EXPECT_EQ(R.S.Suspended(), Rw.Suspended) << Rw.Name;
    }
}

TEST(Sequencer, AfterAutoRemoveEmptiedTheListTheNextEntryStarts) {
    Recorder R;
    R.S.Loop = false;
    R.S.AutoRemove = true;
    R.Add({1});
    R.S.SetSuspend(false);
    R.S.ProjectDone(1);
    EXPECT_TRUE(R.Order().empty());
    // The emptied list did not suspend the sequencer, so the new entry starts at once.
    R.Add({9});
    EXPECT_EQ(R.Runs, (Ids{1, 9}));
}

TEST(Sequencer, ARunNotStartedBySequencerChangesNothing) {
    Recorder R;
    R.Add({1, 2});
    R.S.SetSuspend(false);
    // Taken after resuming, so that only changes reported by ProjectDone would show.
    const int Before = R.Changes;
    // 1 is the running head. Project 2 was started by someone else, so its end neither moves the
    // list nor starts anything.
    R.S.ProjectDone(2);
    EXPECT_EQ(R.Order(), (Ids{1, 2}));
    EXPECT_EQ(R.Changes, Before);
    EXPECT_EQ(R.Runs, Ids{1});
}

TEST(Sequencer, SetHeadWhileRunningAndWhileSuspended) {
    {
        Recorder R;
        R.Add({1, 2, 3, 4, 5});
        R.S.SetSuspend(false);  // 1 runs
        // The argument is a position counted from 0, so 3 means entry 4. While 1 runs, the list is
        // turned so that the entry before it, 3, stands at the head. The end of 1 then moves 3 to
        // the back, which brings 4 to the head and starts it.
        R.S.SetHead(3);
        EXPECT_EQ(R.Order(), (Ids{3, 4, 5, 1, 2}));
        EXPECT_TRUE(R.S.SetHeadPending());
        R.S.ProjectDone(1);
        EXPECT_EQ(R.Order(), (Ids{4, 5, 1, 2, 3}));
        EXPECT_EQ(R.Runs, (Ids{1, 4}));
    }
    {
        Recorder R;
        R.S.Loop = false;
        R.S.AutoRemove = true;
        R.Add({1, 2, 3, 4, 5});
        R.S.SetSuspend(false);
        R.S.SetHead(3);
        R.S.ProjectDone(1);
        EXPECT_EQ(R.Order(), (Ids{4, 5, 1, 2}));
        EXPECT_EQ(R.Runs.back(), 4);
    }
    {
        Recorder R;
        R.Add({1, 2, 3, 4, 5});
        // Nothing runs, so no end has to be waited for: entry 4 goes straight to the head and
        // starts on resuming.
        R.S.SetHead(3);
        EXPECT_EQ(R.Order(), (Ids{4, 5, 1, 2, 3}));
        R.S.SetSuspend(false);
        EXPECT_EQ(R.Runs, Ids{4});
    }
    {
        Recorder R;
        R.Add({1, 2});
        // Position 0 is the head already; -1, 2 and 7 lie outside a list of two. None of them may
        // turn the list or leave a pending change behind.
        for (int Bad : {0, -1, 2, 7}) R.S.SetHead(Bad);
        EXPECT_EQ(R.Order(), (Ids{1, 2}));
        EXPECT_FALSE(R.S.SetHeadPending());
    }
}

TEST(Sequencer, RemovingTheHeadStartsTheNextOrEndsTheRound) {
    {
        Recorder R;
        R.Add({1, 2, 3});
        R.S.SetSuspend(false);
        R.S.DeleteProject(1);  // the running head: 2 starts (Loop)
        EXPECT_EQ(R.Runs, (Ids{1, 2}));
        // The round's first entry was the one removed, so that place passes to the new head;
        // otherwise the end of the round would wait for an entry no longer in the list.
        EXPECT_EQ(R.S.RoundFirst(), 2);
    }
    {
        // Without Loop, removing the head that opened the round makes the new head the round's
        // first entry, so the round is complete: the sequencer suspends instead of starting it.
        Recorder R;
        R.S.Loop = false;
        R.Add({1, 2, 3});
        R.S.SetSuspend(false);
        R.S.DeleteIndex(0);
        EXPECT_EQ(R.Runs, Ids{1});
        EXPECT_TRUE(R.S.Suspended());
    }
    {
        Recorder R;
        R.Add({1, 2});
        R.S.DeleteProject(42);
        R.S.DeleteIndex(5);
        R.S.DeleteIndex(-1);
        EXPECT_EQ(R.Order(), (Ids{1, 2}));
        // Zero also covers the two entries added above: adding to a suspended sequencer does not
        // call OnChange, and neither do deletions that find nothing.
        EXPECT_EQ(R.Changes, 0);
        R.S.DeleteAll();
        // -1 stands for no round, as the list is empty.
        EXPECT_EQ(R.S.RoundFirst(), -1);
    }
}

TEST(Sequencer, OnRunMayDeleteTheEntryItWasAskedFor) {
    TSequencer S;
    std::vector<std::int32_t> Runs;
    // The owner knows no project 1: it deletes the entry, which starts the next head.
    S.OnRun = [&](TSequencer& Self, std::int32_t IID) {
        // Recorded before the deletion, because DeleteProject calls this callback again for 2
        // before it returns. The other way round, Runs would read 2, 1.
        Runs.push_back(IID);
        if (IID == 1) Self.DeleteProject(1);
    };
    S.AddProject(1, "gone", true);
    S.AddProject(2, "here", true);
    // The entry being started is removed while this call is still under way, so the sequencer must
    // not go on using it after OnRun returns.
    S.SetSuspend(false);
    EXPECT_EQ(Runs, (Ids{1, 2}));
    ASSERT_EQ(S.Items.size(), 1u);
    EXPECT_EQ(S.Items[0].IID, 2);
}

TEST(SequenceFile, LinesAsTheFileHoldsThem) {
    // The last equals sign parts caption and IID, so "a=b=7" is caption "a=b" with 7. Blanks
    // around the number are ignored; text that is no number, or one too large for 32 bits, gives 0
    // and the line is kept. A line without the sign is dropped, while an empty caption is allowed.
    struct Row {
        const char* Line;
        bool Kept;
        const char* Caption;
        std::int32_t IID;
    } Rows[] = {
        {"a=b=7", true, "a=b", 7},   {"x=abc", true, "x", 0},     {"no equals sign", false, "", 0},
        {"", false, "", 0},          {"=5", true, "", 5},         {"Site=  12 ", true, "Site", 12},
        {"big=99999999999", true, "big", 0}, {"neg=-3", true, "neg", -3},
    };
    for (const Row& R : Rows) {
        const auto E = ParseSequenceText(std::string(R.Line) + "\r\n");
        // Fatal, because the checks below read E[0].
        ASSERT_EQ(E.size(), R.Kept ? 1u : 0u) << R.Line;
        if (!R.Kept) continue;
        EXPECT_EQ(E[0].Caption, R.Caption) << R.Line;
        EXPECT_EQ(E[0].IID, R.IID) << R.Line;
    }
}

TEST(SequenceFile, RoundTripAndAMissingFileChangesNothing) {
    twtest::TempDir Dir;
    const std::string File = Dir.str() + "/sequence.dat";
    Recorder R;
    R.S.AddProject(3, "three", true);
    R.S.AddProject(4, "caption with = sign", true);
    R.S.AddProject(5, "two\r\nlines", true);
    std::string Error;
    ASSERT_TRUE(R.S.SaveToFile(File, Error)) << Error;
    // CR and LF in a caption each become a blank, hence the two blanks in "two  lines"; a real
    // line break would split the entry. The equals sign needs no escape, since reading parts the
    // line at the last one.
    EXPECT_EQ(twtest::ReadFileBytes(File), "three=3\r\ncaption with = sign=4\r\ntwo  lines=5\r\n");

    Recorder Back;
    ASSERT_TRUE(Back.S.LoadFromFile(File, Error)) << Error;
    EXPECT_EQ(Back.Order(), (Ids{3, 4, 5}));
    EXPECT_EQ(Back.S.Items[1].Caption, "caption with = sign");
    // Loading sets the round's first entry to the head of the list it read.
    EXPECT_EQ(Back.S.RoundFirst(), 3);
    EXPECT_TRUE(Back.Runs.empty());  // suspended

    const int Changes = Back.Changes;
    // A missing file counts as success: the list stays as it is and OnChange is not called.
    ASSERT_TRUE(Back.S.LoadFromFile(Dir.str() + "/missing.szq", Error));
    EXPECT_EQ(Back.Order(), (Ids{3, 4, 5}));
    EXPECT_EQ(Back.Changes, Changes);
}

TEST(SequenceFile, AFailedSaveSaysSoAndLeavesWhatWasThere) {
    twtest::TempDir Dir;
    // A folder where the file should be: it cannot be replaced by a file.
    const std::string File = Dir.str() + "/sequence.dat";
    // The inner folder keeps the outer one from being empty, so it can't simply be removed to make
    // room for the file either.
    std::filesystem::create_directories(File + "/inside");
    Recorder R;
    R.Add({2});
    std::string Error;
    EXPECT_FALSE(R.S.SaveToFile(File, Error));
    // Ties the test to the wording of the message: a new text for this error has to be changed
    // here too.
    EXPECT_NE(Error.find("previous file stays"), std::string::npos) << Error;
    EXPECT_TRUE(std::filesystem::is_directory(File + "/inside"));
}

}  // namespace
