/*
 * Holds the project templates in groups, reads them from a file and writes them back. LoadFromFile
 * picks a file and passes its text to LoadFromText, which takes over the groups built by
 * ParseTemplatesText, makes the missing built-ins and then checks the default index. Saving turns
 * the same groups into text and writes that to the main file and now and then to a backup. Flat
 * indexes are not stored but worked out by walking groups_, so adding or removing a template
 * shifts those behind it. Numbers in IID, unlike indexes, identify built-ins and groups.
 */
#include "store/templates_list.h"

#include <algorithm>
#include <random>

#include "foundation/an_stream_kinds.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/string_list.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

// The order is fixed: GroupCaption and BuiltInName compute positions from numbers, so moving an
// entry would put names on the wrong templates.
const std::array<std::string_view, kTemplateNameCount> kDefaultTemplateNames = {
    "Download only one page",
    "Download only images on one page",
    "Download only images from the site",
    "Download only Flash files from the site",
    "Download only media files from the site",
    "Download from the starting site only",
    "Download only one page with images and scripts",
    "Download only pages, images and scripts from the site",
    "Download forum topics and posts",
    "Download only posts from the forum topic",
    "Download blog",
    "Single Page Templates",
    "General Templates",
    "Specific Sites",
    "User Defined",
    "Default Template",
};

TTemplateNames DefaultTemplateNames() {
    TTemplateNames Names;
    for (std::size_t i = 0; i < kTemplateNameCount; ++i) Names[i] = std::string(kDefaultTemplateNames[i]);
    return Names;
}

namespace {
// Starts with the English names on the first call. TemplateNames hands out a reference to this one
// array, so a reference taken earlier shows the new names after SetTemplateNames.
TTemplateNames& ShownNames() {
    static TTemplateNames Names = DefaultTemplateNames();
    return Names;
}
}  // namespace

const TTemplateNames& TemplateNames() { return ShownNames(); }

void SetTemplateNames(TTemplateNames Names) { ShownNames() = std::move(Names); }

namespace {

constexpr std::int32_t kNoLevelLimit = 1000010;  // level limit off, 10 remembered

const std::string& GroupCaption(std::int32_t Group, const TTemplateNames& Names) {
    static const std::string Empty;
    // Maps 7000..7003 to entries 11..14. Number 7004 would give 15, the name of a template, so the
    // range check stops at 14 and other groups get an empty caption.
    const std::int32_t Entry = Group - 6989;
    return Entry >= 11 && Entry <= 14 ? Names[std::size_t(Entry)] : Empty;
}

const std::string& BuiltInName(std::int32_t Number, const TTemplateNames& Names) {
    // Number 7001 gives entry 0 and 7011 entry 10; 7000 has its name at the end. The number must
    // be a built-in one, which CreateBuiltIn checks first, or the index leaves the array.
    return Number == kFirstBuiltInTemplate ? Names[15] : Names[std::size_t(Number - 7001)];
}

bool IsBuiltIn(std::int32_t Number) {
    return Number >= kFirstBuiltInTemplate && Number <= kLastBuiltInTemplate;
}

// The group a template of the older file form (and a built-in at its creation) belongs to.
std::int32_t GroupByNumber(std::int32_t Number, bool Creating) {
    switch (Number) {
        // The one number whose group depends on the case: read on its own from an older file it
        // joins the single page group, newly made it joins the general one.
        case 7000: return Creating ? kGroupGeneral : kGroupSinglePage;
        case 7001: case 7002: case 7007: return kGroupSinglePage;
        case 7003: case 7004: case 7005: case 7006: case 7008: return kGroupGeneral;
        case 7009: case 7010: case 7011: return kGroupSpecific;
        default: return kGroupUser;
    }
}

TDContainer* FindGroup(std::vector<std::unique_ptr<TDContainer>>& Groups, std::int32_t Number) {
    // The first match wins. A file may hold two groups with one number; later additions then go to
    // the earlier one.
    for (auto& G : Groups)
        if (G->IID == Number) return G.get();
    return nullptr;
}

TDContainer& GroupFor(std::vector<std::unique_ptr<TDContainer>>& Groups, std::int32_t Number,
                      const TTemplateNames& Names) {
    if (TDContainer* G = FindGroup(Groups, Number)) return *G;
    auto G = std::make_unique<TDContainer>();
    G->IID = Number;
    G->Caption = GroupCaption(Number, Names);
    Groups.push_back(std::move(G));
    // The group itself lives on the heap, so the reference stays good when the vector grows later.
    return *Groups.back();
}

std::size_t CountTemplates(const std::vector<std::unique_ptr<TDContainer>>& Groups) {
    std::size_t N = 0;
    for (const auto& G : Groups) N += G->Children.size();
    return N;
}

// Keeps only the projects among a group's children.
void KeepProjectsOnly(TDContainer& Group) {
    // Goes backwards so that an erase does not move children still to be looked at. Empty child
    // pointers fail the cast and go too, which leaves each remaining child a template that counts
    // in the flat index.
    for (std::size_t i = Group.Children.size(); i-- > 0;)
        if (!dynamic_cast<TDClass*>(Group.Children[i].get())) Group.Children.erase(Group.Children.begin() + long(i));
}

void SkipGroups(TDClass& T, std::initializer_list<TFTGroup> Groups) {
    for (TFTGroup G : Groups) T.FT[std::size_t(G)].Skip = true;
}

void SetLines(TStringList& List, std::initializer_list<const char*> Lines) {
    List.Clear();
    for (const char* L : Lines) List.Add(L);
}

// Writes only what differs from the defaults, so SetDefaults must have run on T before.
void ApplyBuiltInSettings(TDClass& T, std::int32_t Number) {
    auto WholeSite = [&T] {
        T.Lev = kNoLevelLimit;
        T.RSrvsBx = 1;
        T.RPathBx = 1;
    };
    auto ExeFirstInArchives = [&T] {
        std::string& E = T.FT[ftArchive].Exts;
        // Puts exe in front of the default archive extensions. Both callers skip the archive
        // group, so the extension falls under that skip as well.
        E = "exe\r\n" + E;
    };
    auto Forum = [&T] {
        T.Lev = kNoLevelLimit;
        T.RSrvsBx = 1;
        T.RPathBx = 0;
        T.FT[ftImages].Location = 3;
        SetLines(T.RFileEx, {"&p=[1-9]", "&mode=", "&sort", "?sort", "last-post."});
    };
    switch (Number) {
        case 7001: T.Lev = 0; break;
        case 7002:
            T.Lev = 0;
            // Every group but images is skipped; 7003 does the same for the whole site.
            SkipGroups(T, {ftText, ftOther, ftUDef, ftArchive, ftAudio, ftVideo});
            break;
        case 7003:
            WholeSite();
            SkipGroups(T, {ftText, ftUDef, ftOther, ftArchive, ftAudio, ftVideo});
            break;
        case 7004:
            WholeSite();
            SkipGroups(T, {ftText, ftImages, ftOther, ftArchive, ftAudio, ftVideo});
            // With the other groups skipped, the user defined group carries this template's single
            // extension.
            T.FT[ftUDef].Exts = "swf";
            break;
        case 7005:
            WholeSite();
            // Leaves only audio and video unskipped.
            SkipGroups(T, {ftText, ftOther, ftImages, ftArchive, ftUDef});
            break;
        case 7006: WholeSite(); break;
        case 7007:
            T.Lev = 0;
            SkipGroups(T, {ftArchive, ftAudio, ftVideo});
            ExeFirstInArchives();
            break;
        case 7008:
            WholeSite();
            SkipGroups(T, {ftArchive, ftAudio, ftVideo});
            ExeFirstInArchives();
            break;
        case 7009:
            Forum();
            SetLines(T.RFileIn, {"showthread.php", "^post.aspx", "viewtopic.php", "topic.cgi", "showtopic=",
                                 "^read.php", "^forum_posts.", "forumdisplay.php", "^posts.aspx", "viewforum.php",
                                 "board.cgi", "forum.cgi", "showforum=", "^list.php", "^forum_topics.",
                                 "attachment"});
            break;
        case 7010:
            Forum();
            // A subset of the list of 7009: the patterns for topic lists, such as
            // "forumdisplay.php" and "viewforum.php", are left out, so that one topic is followed
            // rather than the forum.
            SetLines(T.RFileIn, {"showthread.php", "^post.aspx", "viewtopic.php", "topic.cgi", "showtopic=",
                                 "^read.php", "^forum_posts.", "attachment"});
            break;
        case 7011:
            T.Lev = kNoLevelLimit;
            T.RSrvsBx = 1;
            T.FT[ftImages].Location = 3;
            SetLines(T.RFileIn, {"^[0-9]*.html", "^?skip=", "/20*/*"});
            break;
        default: break;
    }
}

}  // namespace

// ---- Reading ---------------------------------------------------------------------------------

TTemplatesText ParseTemplatesText(std::string_view Text, const TTemplateNames& Names,
                                  std::size_t MaxTemplates) {
    TTemplatesText R;
    // Text over the limit is not parsed at all; the result has no groups and ObjectsRead stays 0.
    if (Text.size() > kMaxTemplatesFileBytes) {
        R.Truncated = true;
        return R;
    }
    InstallEngineStreamTypes();
    TStringList Lines;
    Lines.SetText(Text);
    TStringsStream S(Lines, smRead);
    S.Types = EngineStreamObjectTypes();
    R.DefaultIndex = S.ReadIntegerDef("DTemplate", 0);
    std::size_t Kept = 0;
    // The template numbers keep what the file says; a number read twice takes a free one.
    TIIDReadScope Ids;
    while (!S.AtEnd) {
        std::unique_ptr<TClass> Obj = S.ReadNextObject();
        if (!Obj) continue;
        // Counted before the bounds apply, so that LoadFromText can tell text without objects from
        // a list that was cut.
        ++R.ObjectsRead;
        if (auto* P = dynamic_cast<TDClass*>(Obj.get())) {
            // The older form: a template on its own, placed by its number.
            if (Kept >= MaxTemplates) {
                R.Truncated = true;
                continue;
            }
            // T takes the pointer before Obj lets go of it; neither step can throw, so the object
            // ends with exactly one owner.
            std::unique_ptr<TDClass> T(P);
            Obj.release();
            // Templates carry no starting address; text without "://" is left as it is.
            if (T->URL.find("://") != std::string::npos) T->SetUrl("");
            R.HighestLooseId = std::max(R.HighestLooseId, T->IID);
            const std::int32_t Group = GroupByNumber(T->IID, false);
            // Only a template that would need a new group is dropped here. If its group exists, it
            // is taken even when the number of groups is at the limit.
            if (!FindGroup(R.Groups, Group) && R.Groups.size() >= kMaxTemplateGroups) {
                R.Truncated = true;
                continue;
            }
            GroupFor(R.Groups, Group, Names).AddChild(std::move(T));
            ++Kept;
        } else if (auto* F = dynamic_cast<TDContainer*>(Obj.get())) {
            std::unique_ptr<TDContainer> G(F);
            Obj.release();
            // Done before the counting below, so that only templates weigh against the bound.
            KeepProjectsOnly(*G);
            if (R.Groups.size() >= kMaxTemplateGroups || Kept >= MaxTemplates) {
                R.Truncated = true;
                continue;
            }
            if (Kept + G->Children.size() > MaxTemplates) {
                // Keeps the first children and frees the rest: with a bound of 10000 and 9990
                // kept, a group of 25 is cut to 10.
                G->Children.resize(MaxTemplates - Kept);
                R.Truncated = true;
            }
            Kept += G->Children.size();
            R.Groups.push_back(std::move(G));
        }
    }
    return R;
}

// ---- The list --------------------------------------------------------------------------------

TTemplatesList::TTemplatesList() = default;
TTemplatesList::~TTemplatesList() = default;

// LastTemplateId is left alone, so templates made after a Clear do not reuse numbers handed out
// before.
void TTemplatesList::Clear() {
    groups_.clear();
    DefaultTemplateIndex = -1;
}

int TTemplatesList::GetCount() const { return int(CountTemplates(groups_)); }

TDClass* TTemplatesList::GetTemplate(int Index) const {
    if (Index < 0) return nullptr;
    for (const auto& G : groups_) {
        if (std::size_t(Index) < G->Children.size()) return dynamic_cast<TDClass*>(G->Children[std::size_t(Index)].get());
        // Index becomes relative to the next group. With groups of 3 and 8 templates, index 5
        // turns into 2, the third template of the second group.
        Index -= int(G->Children.size());
    }
    return nullptr;
}

TDClass* TTemplatesList::GetDefaultTemplate() const { return GetTemplate(DefaultTemplateIndex); }

int TTemplatesList::IndexOf(const TDClass* Template) const {
    int Base = 0;
    for (const auto& G : groups_) {
        const int I = G->IndexOfChild(Template);
        // A null Template never matches and the walk ends in -1.
        if (Template && I >= 0) return Base + I;
        Base += int(G->Children.size());
    }
    return -1;
}

std::int32_t TTemplatesList::GroupOf(int Index) const {
    if (Index < 0) return 0;
    for (const auto& G : groups_) {
        if (std::size_t(Index) < G->Children.size()) return G->IID;
        Index -= int(G->Children.size());
    }
    return 0;
}

bool TTemplatesList::SetDefaultIndex(int Index) {
    if (Index < 0 || Index >= GetCount()) return false;
    DefaultTemplateIndex = Index;
    return true;
}

// Raises by one the flat index of each template in the groups behind this one. The cast is sound
// because AddChild answers the child just handed in.
TDClass* TTemplatesList::AddToGroup(std::unique_ptr<TDClass> Template, std::int32_t Group,
                                    const TTemplateNames& Names) {
    if (!Template) return nullptr;
    return static_cast<TDClass*>(GroupFor(groups_, Group, Names).AddChild(std::move(Template)));
}

TDClass* TTemplatesList::AddUserTemplate(std::unique_ptr<TDClass> Template, const TTemplateNames& Names) {
    return AddToGroup(std::move(Template), kGroupUser, Names);
}

std::unique_ptr<TDClass> TTemplatesList::Delete(int Index) {
    TDClass* T = GetTemplate(Index);
    if (!T) return nullptr;
    for (auto& G : groups_) {
        if (G->IndexOfChild(T) < 0) continue;
        std::unique_ptr<TQBClass> Taken = G->ExtractChild(T);
        // Taken and T name the same object. Releasing the base pointer lets the typed one below
        // own it without freeing it in between. The group stays in the list even when this empties
        // it.
        Taken.release();
        return std::unique_ptr<TDClass>(T);
    }
    return nullptr;
}

bool TTemplatesList::Remove(int Index) {
    if (GetCount() < 2 || !GetTemplate(Index)) return false;
    Delete(Index).reset();
    // With the default at 5, removing 2 makes it 4, still the same template. Removing the default
    // itself leaves the index on its successor, or on the one before if it was last: 7 of 8
    // becomes 6.
    if (Index < DefaultTemplateIndex) --DefaultTemplateIndex;
    if (DefaultTemplateIndex >= GetCount()) --DefaultTemplateIndex;
    if (DefaultTemplateIndex < 0) DefaultTemplateIndex = 0;
    return true;
}

TDClass* TTemplatesList::CreateBuiltIn(std::int32_t Number, const TTemplateNames& Names) {
    if (!IsBuiltIn(Number)) return nullptr;
    auto T = std::make_unique<TDClass>();
    // Must precede the lines below, which set the number and caption and change single settings on
    // top of the defaults. Whether the number already exists is not checked here; LoadFromText
    // does that.
    T->SetDefaults();
    T->IID = Number;
    T->Caption = BuiltInName(Number, Names);
    ApplyBuiltInSettings(*T, Number);
    return AddToGroup(std::move(T), GroupByNumber(Number, true), Names);
}

std::unique_ptr<TDClass> TTemplatesList::NewUserTemplate(std::string_view Caption) {
    auto T = std::make_unique<TDClass>();
    if (const TDClass* D = GetDefaultTemplate()) T->AssignSettings(D, true);
    else T->SetDefaults();
    // The new template hangs in no folder until the caller adds it to the list.
    T->ParentFolder = nullptr;
    T->Caption = std::string(Caption);
    // The number is used up even if the caller drops the template: the first one from 8000 gets
    // 8001, the next 8002.
    T->IID = ++LastTemplateId;
    return T;
}

TDClass* TTemplatesList::Import(std::unique_ptr<TDClass> Template, const TTemplateNames& Names) {
    if (!Template) return nullptr;
    TDClass& T = *Template;
    T.Stopped = false;
    T.S200 = T.S304 = T.S400 = T.SErr = T.SAbr = T.SMdf = 0;
    T.LFiles = 0;
    T.LSize = 0;
    T.SuspendFile.clear();
    T.LastStart = T.LastEnd = 0;
    T.SetUrl("");
    // Its option lines came from outside: they stay inert until the user confirms them.
    T.OptionsUntrusted = true;
    if (T.IID <= LastTemplateId) T.IID = ++LastTemplateId;
    return AddUserTemplate(std::move(Template), Names);
}

// The list is replaced whatever the answer: after false it still holds what could be read plus the
// built-ins, with a valid default index.
bool TTemplatesList::LoadFromText(std::string_view Text, const TTemplateNames& Names, std::string& Error) {
    Error.clear();
    TemplatesChanged = true;
    TTemplatesText R = ParseTemplatesText(Text, Names);
    groups_ = std::move(R.Groups);
    LastTemplateId = std::max(LastTemplateId, R.HighestLooseId);
    DefaultTemplateIndex = R.DefaultIndex;
    // One flag for each built-in, 7005 at position 5. The scan covers all groups, so a built-in
    // that stands in another group than its own is not made again.
    std::array<bool, kLastBuiltInTemplate - kFirstBuiltInTemplate + 1> Present{};
    for (const auto& G : groups_)
        for (const auto& C : G->Children)
            if (const auto* T = dynamic_cast<const TDClass*>(C.get()); T && IsBuiltIn(T->IID))
                Present[std::size_t(T->IID - kFirstBuiltInTemplate)] = true;
    for (std::int32_t N = kFirstBuiltInTemplate; N <= kLastBuiltInTemplate; ++N)
        if (!Present[std::size_t(N - kFirstBuiltInTemplate)]) CreateBuiltIn(N, Names);
    // Comes after the built-ins are made, so GetCount is final and at least twelve, which makes 0
    // a valid fallback.
    if (DefaultTemplateIndex < 0 || DefaultTemplateIndex >= GetCount()) DefaultTemplateIndex = 0;
    // Tested before the check for no objects, because oversized text also leaves ObjectsRead at 0
    // and would get the wrong message.
    if (R.Truncated) {
        Error = Text.size() > kMaxTemplatesFileBytes ? "the template file is too large to be read"
                                                      : "the template file holds more templates or groups than are kept";
        return false;
    }
    // Blank text is no error: it is what LoadFromFile passes when there is no file, and the
    // built-ins alone are then the right result.
    const bool Blank = Text.find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (R.ObjectsRead == 0 && !Blank) {
        Error = "the template file holds no templates";
        return false;
    }
    return true;
}

bool TTemplatesList::LoadFromFile(const std::string& DataFolder, const TTemplateNames& Names, std::string& Error) {
    std::string Chosen;
    // The first name that exists is the one used; a later name is not tried if that file turns out
    // unreadable.
    for (std::string_view Name : kTemplateFileNames) {
        if (FileExistsNotDir(DataFolder + std::string(Name))) {
            Chosen = DataFolder + std::string(Name);
            break;
        }
    }
    std::string Text;
    bool TooLarge = false;
    if (!Chosen.empty()) {
        const std::int64_t Size = FileSize64ByName(Chosen);
        // The size is checked before loading, so that an oversized file is not brought into
        // memory.
        if (Size > std::int64_t(kMaxTemplatesFileBytes)) TooLarge = true;
        else if (Size > 0) Text = LoadFileToStr(Chosen);
    }
    // An oversized file is loaded as empty text, which still fills the list with the built-ins.
    // That call answers true and clears Error, so both are set afterwards.
    bool Ok = LoadFromText(TooLarge ? std::string_view() : std::string_view(Text), Names, Error);
    if (TooLarge) {
        Ok = false;
        Error = "the template file is too large to be read";
    }
    if (!Ok && !Chosen.empty()) {
        // Kept aside: the next save must not replace the only copy of the user's templates.
        const std::string Aside = Chosen + ".bad";
        if (RenameBeneath(DataFolder, Chosen, Aside, true)) Error += "; it was kept as " + Aside;
        else Error += "; it could not be set aside (" + Chosen + ")";
    }
    return Ok;
}

std::string TTemplatesList::SaveToText() const {
    InstallEngineStreamTypes();
    TStringList Lines;
    Lines.Add(std::string(kStreamFileHeader));
    // ParseTemplatesText reads this value back as DefaultIndex. It is a flat index, so it fits
    // only the group and child order written below.
    Lines.Add("DTemplate=" + std::to_string(DefaultTemplateIndex));
    TStringsStream S(Lines, smRewrite);
    S.Types = EngineStreamObjectTypes();
    for (const auto& G : groups_) S.WriteObject(*G);
    return Lines.Text();
}

bool TTemplatesList::SaveToFile(const std::string& DataFolder, std::string& Error) {
    Error.clear();
    // Built once, so that the main file and the backups of one save hold the same text.
    const std::string Text = SaveToText();
    if (!ReplaceFileBeneath(DataFolder, DataFolder + "Templates.dat", Text, true)) {
        Error = "Templates.dat could not be written";
        return false;
    }
    auto Roll = [this](int N) {
        if (Draw) return Draw(N);
        // Seeded once in each thread. N must be above 0, as it is the divisor below.
        static thread_local std::minstd_rand Gen{std::random_device{}()};
        return int(Gen() % unsigned(N));
    };
    auto Backup = [&](const char* Name) {
        // A failed backup sets Error but SaveToFile still answers true, since the main file is
        // written by then. If two backups fail, the later message stays.
        if (!ReplaceFileBeneath(DataFolder, DataFolder + Name, Text, false))
            Error = std::string(Name) + " could not be written";
    };
    // Each backup has its own draw, so one save may write none, one or several. A Draw set by a
    // caller is asked three times, with 10, 100 and 100.
    if (Roll(10) == 5) Backup("Templates.bk1");
    if (const int D = Roll(100); D == 55 || D == 77) Backup("Templates.bk2");
    if (const int D = Roll(100); D == 27 || D == 34) Backup("Templates.bk3");
    return true;
}

// Until a load fills it, the list has no templates and its default index is -1. Creating the
// static is guarded by the language, but the class takes no lock of its own.
TTemplatesList& ProjectTemplates() {
    static TTemplatesList List;
    return List;
}

}  // namespace tw
