/*
 * Copies chosen groups of settings from a template project into other projects.
 * ApplyTemplateToNodes walks each selected node through ApplyBelow, which calls ApplyTemplate for
 * the projects it reaches. ApplyTemplate copies plain values page by page and hands lists to List,
 * CopyGroup or MergeListText, which replace or merge them. Text lists and TStringList members both
 * end in Merge, so one rule decides what counts as a new entry and where its mark goes. The built
 * filter lists are freed last, once the settings they came from have changed.
 */
#include "store/template_apply.h"

#include <vector>

#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_filter.h"

namespace tw {

namespace {

// A marks line: a blank followed by one or more marks.
bool IsMarksLine(std::string_view Line) {
    // The blank must be followed by at least one mark: " xo" is a marks line, while "xo" and a
    // lone blank are ordinary lines.
    if (Line.size() < 2 || Line[0] != ' ') return false;
    return Line.find_first_not_of("xoXO", 1) == std::string_view::npos;
}

std::vector<std::string> Lines(std::string_view Text) {
    TStringList L;
    L.SetText(Text);
    std::vector<std::string> Out;
    Out.reserve(std::size_t(L.Count()));
    for (int i = 0; i < L.Count(); ++i) Out.push_back(L[i]);
    return Out;
}

bool SameText(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (LowerAsciiChar(A[i]) != LowerAsciiChar(B[i])) return false;
    return true;
}

// The rule on lines; Sorted keeps the project's entries in order (the URL exclusions).
std::vector<std::string> Merge(std::vector<std::string> P, const std::vector<std::string>& T, bool WithMarks,
                               bool Sorted) {
    std::vector<std::string> TEntries = T;
    std::string TMarks;
    if (WithMarks && !TEntries.empty() && IsMarksLine(TEntries.back())) {
        // Dropping the leading blank makes TMarks[i] the mark of TEntries[i]; the lookup by
        // position below depends on it.
        TMarks = TEntries.back().substr(1);
        TEntries.pop_back();
    }
    bool HasEntry = false;
    for (const auto& E : TEntries) HasEntry = HasEntry || !E.empty();
    // A template list with no entry, or with nothing but a marks line, leaves the project's list
    // and marks exactly as they were.
    if (!HasEntry) return P;
    std::string PMarks;
    bool PHasMarks = false;
    if (WithMarks && !P.empty() && IsMarksLine(P.back())) {
        PMarks = P.back().substr(1);
        PHasMarks = true;
        // The marks line is taken off while entries are added and put back at the end, since it
        // counts as marks only when it is the last line.
        P.pop_back();
    }
    const std::size_t Before = P.size();
    // Added entries with their marks, in the order they stand in the project's list.
    std::vector<std::pair<std::string, char>> Added;
    // Runs backwards because each new entry is inserted at the same place, Before: the entry
    // inserted last stands first, which restores the template's order. P grows on the way, so an
    // entry the template holds twice is added once.
    for (std::size_t i = TEntries.size(); i-- > 0;) {
        const std::string& E = TEntries[i];
        if (E.empty() || (WithMarks && IsMarksLine(E))) continue;
        bool Known = false;
        for (const auto& Q : P) Known = Known || SameText(Q, E);
        if (Known) continue;
        // The template's marks line may be shorter than its entries; an entry beyond its end
        // carries no mark and adds none below.
        const char Mark = i < TMarks.size() ? TMarks[i] : '\0';
        if (Sorted) {
            // Finds the first entry that is not smaller, ignoring ASCII letter case, so that the
            // list stays in order after the insertion.
            std::size_t At = 0;
            while (At < P.size() && LowerAscii(P[At]) < LowerAscii(E)) ++At;
            P.insert(P.begin() + long(At), E);
        } else {
            P.insert(P.begin() + long(Before), E);
            Added.insert(Added.begin(), {E, Mark});
        }
    }
    if (WithMarks && !TMarks.empty()) {
        std::string NewMarks;
        for (const auto& A : Added)
            if (A.second) NewMarks += A.second;
        if (PHasMarks) {
            P.push_back(" " + PMarks + NewMarks);
        } else if (!NewMarks.empty()) {
            // Without a marks line of its own the project gets "x" for its old entries. Project a,
            // b and template b, c with marks " xo": only c is new, its mark is "o", Before is 2,
            // and the result is a, b, c, " xxo".
            P.push_back(" " + std::string(Before, 'x') + NewMarks);
        }
    } else if (PHasMarks) {
        // The template brought no marks, so the project's own line goes back unchanged, after the
        // added entries.
        P.push_back(" " + PMarks);
    }
    return P;
}

std::string Join(const std::vector<std::string>& L) {
    std::string Out;
    for (std::size_t i = 0; i < L.size(); ++i) {
        if (i) Out += "\r\n";
        Out += L[i];
    }
    return Out;
}

// Replacing clears P before T is read, so the two must be different lists. A marks line is copied
// like any other line and so stays last.
void List(TStringList& P, const TStringList& T, bool Merge, bool WithMarks) {
    if (Merge) {
        MergeList(P, T, WithMarks);
    } else {
        P.Clear();
        P.AddStrings(T);
    }
}

void CopyGroup(TDClass& P, const TDClass& T, TFTGroup G, bool Merge) {
    TFTRec& To = P.FT[std::size_t(G)];
    const TFTRec& From = T.FT[std::size_t(G)];
    To.AssignBlock(From);
    if (G == ftOther) return;  // the "other" group has no list
    // The merge reads To.Exts after AssignBlock, so it relies on that call leaving the project's
    // extension list alone.
    To.Exts = Merge ? MergeListText(To.Exts, From.Exts, true) : From.Exts;
}

}  // namespace

std::string MergeListText(std::string_view Project, std::string_view Template, bool WithMarks) {
    const auto P = Lines(Project);
    const auto R = Merge(P, Lines(Template), WithMarks, false);
    // When nothing was added the caller's own text goes back, so its line ends are not rewritten
    // to the CR LF form of Join.
    return R == P ? std::string(Project) : Join(R);
}

void MergeList(TStringList& Project, const TStringList& Template, bool WithMarks) {
    std::vector<std::string> P, T;
    for (int i = 0; i < Project.Count(); ++i) P.push_back(Project[i]);
    for (int i = 0; i < Template.Count(); ++i) T.push_back(Template[i]);
    const auto R = Merge(P, T, WithMarks, Project.Sorted());
    // An unchanged list is not cleared and refilled.
    if (R == P) return;
    Project.Clear();
    for (const auto& S : R) Project.Add(S);
}

void ApplyTemplate(TDClass& P, const TDClass& T, const TTemplatePages& Pages, bool Merge) {
    auto On = [&Pages](TTemplatePage Page) { return Pages.test(std::size_t(Page)); };
    if (On(TTemplatePage::Level)) P.Lev = T.Lev;
    if (On(TTemplatePage::FileModification)) {
        P.FMGroup = T.FMGroup;
        P.FM3Lev = T.FM3Lev;
        P.CheckSize = T.CheckSize;
        P.SkipMedia = T.SkipMedia;
    }
    if (On(TTemplatePage::Passwords)) {
        P.User = T.User;
        P.Psw = T.Psw;
        P.pswMethod = T.pswMethod;
    }
    if (On(TTemplatePage::DownloadDirectory)) {
        P.Dir = T.Dir;
        P.ConvertFileNames = T.ConvertFileNames;
    }
    // Pairs each file type page with the group it edits, so that one loop can treat them alike.
    static constexpr std::pair<TTemplatePage, TFTGroup> kGroupPages[] = {
        {TTemplatePage::Text, ftText},       {TTemplatePage::Images, ftImages},
        {TTemplatePage::Videos, ftVideo},    {TTemplatePage::Audios, ftAudio},
        {TTemplatePage::Archives, ftArchive}, {TTemplatePage::UserDefined, ftUDef},
        {TTemplatePage::Other, ftOther},
    };
    for (const auto& [Page, Group] : kGroupPages)
        if (On(Page)) CopyGroup(P, T, Group, Merge);
    if (On(TTemplatePage::Images)) P.ImageDims = T.ImageDims;
    if (On(TTemplatePage::UrlExclusions)) {
        List(P.SkipURLs, T.SkipURLs, Merge, false);
        List(P.SkipURLs2, T.SkipURLs2, Merge, false);
    }
    if (On(TTemplatePage::Protocols)) {
        P.RProtBx = T.RProtBx;
        P.RProt = T.RProt;
    }
    if (On(TTemplatePage::Servers)) {
        P.RSrvsBx = T.RSrvsBx;
        List(P.RSrvsIn, T.RSrvsIn, Merge, true);
        List(P.RSrvsEx, T.RSrvsEx, Merge, true);
        P.OtherSrvLev = T.OtherSrvLev;
        P.OtherSrvDir = T.OtherSrvDir;
        P.ConvertWWW = T.ConvertWWW;
    }
    if (On(TTemplatePage::Directories)) {
        P.RPathBx = T.RPathBx;
        List(P.RPathIn, T.RPathIn, Merge, true);
        List(P.RPathEx, T.RPathEx, Merge, true);
    }
    if (On(TTemplatePage::Filenames)) {
        P.RFileBx = T.RFileBx;
        List(P.RFileIn, T.RFileIn, Merge, true);
        List(P.RFileEx, T.RFileEx, Merge, true);
    }
    if (On(TTemplatePage::ContentFilters)) {
        P.CFKeywords = T.CFKeywords;
        P.CFFlags = T.CFFlags;
        P.CFRetries = T.CFRetries;
    }
    if (On(TTemplatePage::Limits)) {
        P.LimBTSize = T.LimBTSize;
        P.LimBNumber = T.LimBNumber;
        P.LimBTime = T.LimBTime;
        P.LimTSize = T.LimTSize;
        P.LimNumber = T.LimNumber;
        P.LimTime = T.LimTime;
    }
    if (On(TTemplatePage::Parsing)) {
        P.ScriptsEnabled = T.ScriptsEnabled;
        P.JavaEnabled = T.JavaEnabled;
        P.KeepPrimary = T.KeepPrimary;
        P.NoFileCheck = T.NoFileCheck;
        P.Substs = Merge ? MergeListText(P.Substs, T.Substs, false) : T.Substs;
        P.ApplyAllSubsts = T.ApplyAllSubsts;
        P.ExploreDirs = T.ExploreDirs;
        P.IgnoreErrors = T.IgnoreErrors;
        P.ParseComplexScripts = T.ParseComplexScripts;
        P.EnableForms = T.EnableForms;
        P.ExploreSSMaps = T.ExploreSSMaps;
        P.SkipVideoBlocks = T.SkipVideoBlocks;
        P.ConvertWebArchive = T.ConvertWebArchive;
        P.ConvertRSS = T.ConvertRSS;
        P.KeepAdwords = T.KeepAdwords;
    }
    if (On(TTemplatePage::LinkConversion)) {
        P.LTMethod = T.LTMethod;
        P.LTNoFollow = T.LTNoFollow;
        // Unlike the server, path and file name lists, the exceptions are replaced even when Merge
        // is set.
        P.LTExceptions.Clear();
        P.LTExceptions.AddStrings(T.LTExceptions);
        P.LTExcMode = T.LTExcMode;
    }
    if (On(TTemplatePage::Scheduling)) {
        P.When = T.When;
        P.Hour = T.Hour;
        P.Minute = T.Minute;
        P.Weekday = T.Weekday;
        P.Day = T.Day;
        P.Month = T.Month;
        P.Once = T.Once;
        P.CheckInet = T.CheckInet;
    }
    if (On(TTemplatePage::FileCopies)) {
        P.Copies = T.Copies;
        P.CopiesFmt = T.CopiesFmt;
        P.MSIECache = T.MSIECache;
        P.CopiesZeros = T.CopiesZeros;
        P.CopiesDate = T.CopiesDate;
    }
    if (On(TTemplatePage::Reports)) P.ReportErrors = T.ReportErrors;
    // Must stay behind all the copying above. It also runs when no page was chosen.
    FreeFilterLists(P);
}

namespace {

// Depth first in child order, without recursion (a tree may be nested deeply).
int ApplyBelow(TQBClass& Root, const TDClass& Template, const TTemplatePages& Pages, bool Merge,
               const std::function<void(TDClass&)>& Changed) {
    int N = 0;
    // Each stack entry holds a node and the index of its next child to visit. The pointers are
    // raw, so Changed must not free a folder on the current path.
    std::vector<std::pair<TQBClass*, std::size_t>> Stack{{&Root, 0}};
    while (!Stack.empty()) {
        auto& [Node, Next] = Stack.back();
        // Projects are leaves here: once treated they are popped and not searched for children.
        if (auto* P = dynamic_cast<TDClass*>(Node)) {
            ApplyTemplate(*P, Template, Pages, Merge);
            if (Changed) Changed(*P);
            ++N;
            Stack.pop_back();
            continue;
        }
        auto* F = dynamic_cast<TDContainer*>(Node);
        if (!F || Next >= F->Children.size()) {
            Stack.pop_back();
            continue;
        }
        // Next refers into Stack.back(). It has to be raised before the push below, which may move
        // the stack's storage and leave the reference dangling.
        TQBClass* Child = F->Children[Next++].get();
        if (Child) Stack.push_back({Child, 0});
    }
    return N;
}

}  // namespace

// A project selected together with its folder is treated twice; the second merge finds the
// template's entries already there and adds nothing.
int ApplyTemplateToNodes(const std::vector<TQBClass*>& Nodes, const TDClass& Template, const TTemplatePages& Pages,
                         bool Merge, const std::function<void(TDClass&)>& Changed) {
    int N = 0;
    for (TQBClass* Node : Nodes)
        if (Node) N += ApplyBelow(*Node, Template, Pages, Merge, Changed);
    return N;
}

}  // namespace tw
