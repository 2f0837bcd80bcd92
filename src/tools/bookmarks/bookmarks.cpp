// The tree builder, caption cleaning, the Opera hotlist and profiles.ini readers, and the
// search of this machine's browser stores.
#include "tools/bookmarks/bookmarks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <set>

#include "foundation/utf8.h"
#include "tools/bookmarks/bookmark_builder.h"

namespace tw {

namespace {

// Folds only the ASCII letters, so the result does not depend on the locale and UTF-8 bytes are
// compared as they are.
bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
    if (S.size() < Prefix.size()) return false;
    for (std::size_t I = 0; I < Prefix.size(); ++I) {
        char A = S[I], B = Prefix[I];
        if (A >= 'A' && A <= 'Z') A = static_cast<char>(A - 'A' + 'a');
        if (B >= 'A' && B <= 'Z') B = static_cast<char>(B - 'A' + 'a');
        if (A != B) return false;
    }
    return true;
}

// Returns a view into S, valid only as long as the text behind it.
std::string_view Trimmed(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t' || S.front() == '\r' || S.front() == '\n'))
        S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t' || S.back() == '\r' || S.back() == '\n'))
        S.remove_suffix(1);
    return S;
}

// The text after the first "=" of a line (empty when it has none).
std::string_view AfterEquals(std::string_view Line) {
    const auto Eq = Line.find('=');
    return Eq == std::string_view::npos ? std::string_view() : Line.substr(Eq + 1);
}

}  // namespace

// The "://" is part of the test, so "http:page" or a bare host name does not pass. Leading blanks
// fail it too, which is why AddLink trims first.
bool IsBookmarkUrl(std::string_view Url) {
    return StartsWithNoCase(Url, "http://") || StartsWithNoCase(Url, "https://") || StartsWithNoCase(Url, "ftp://");
}

// Works on decoded characters, not bytes, so a cut never splits a UTF-8 sequence. MaxChars counts
// characters; below 5 there is no room for a useful head and tail, so nothing is cut, and callers
// pass 0 to clean a text without shortening it.
std::string CleanBookmarkCaption(std::string_view Text, std::size_t MaxChars) {
    std::vector<char32_t> Chars;
    Chars.reserve(Text.size());
    for (std::size_t Pos = 0; Pos < Text.size();) {
        std::size_t Length = 0;
        char32_t C = DecodeUtf8At(Text, Pos, Length);
        if (Length == 0) break;
        Pos += Length;
        // Control characters and the Unicode line and paragraph separators each become one space,
        // so a caption stays on one line. This comes before the trimming below, which therefore
        // removes line breaks at the ends as well.
        if (C < 0x20 || C == 0x7F || (C >= 0x80 && C < 0xA0) || C == 0x2028 || C == 0x2029) C = U' ';
        // A surrogate is no character of its own and has no valid UTF-8 form, so the replacement
        // character takes its place.
        if (C >= 0xD800 && C <= 0xDFFF) C = 0xFFFD;
        Chars.push_back(C);
    }
    std::size_t First = 0, Last = Chars.size();
    while (First < Last && Chars[First] == U' ') ++First;
    while (Last > First && Chars[Last - 1] == U' ') --Last;
    std::string Out;
    auto Append = [&](std::size_t From, std::size_t To) {
        for (std::size_t I = From; I < To; ++I) AppendUtf8(Out, Chars[I]);
    };
    const std::size_t Count = Last - First;
    if (MaxChars >= 5 && Count > MaxChars) {
        // The middle is cut, keeping the start and the end. With MaxChars 10 and 20 characters,
        // Head is 3 and Tail is 4; with the three dots that makes exactly 10. An odd remainder
        // goes to the tail.
        const std::size_t Head = (MaxChars - 3) / 2;
        const std::size_t Tail = MaxChars - 3 - Head;
        Append(First, First + Head);
        Out += "...";
        Append(Last - Tail, Last);
    } else {
        Append(First, Last);
    }
    return Out;
}

// ---- The tree builder ----

TBookmarkBuilder::TBookmarkBuilder(const TBookmarkLimits& Limits, TBookmarkRead& Out)
    : limits_(Limits), out_(Out) {
    // The root stays at the bottom of the stack for the builder's whole life, so stack_.back()
    // always exists. The stack points into Out, and Limits is held by reference: both must outlive
    // the builder, and Out.Root must not be moved while it is being filled.
    out_.Root.Kind = TBookmarkNode::TKind::Folder;
    stack_.push_back(&out_.Root);
}

// The first error wins. What was read before it stays in the tree, so a result can carry both
// items and an error.
void TBookmarkBuilder::Fail(const std::string& Error) {
    if (out_.Error.empty()) out_.Error = Error;
}

// Reserves room for one item and must be called before each node is added. Reaching the limit
// exactly is no error: with MaxItems 100 the 100th item is kept, and only a 101st sets full_ and
// the message. From then on every call is refused.
bool TBookmarkBuilder::Count() {
    if (full_) return false;
    if (items_ >= limits_.MaxItems) {
        full_ = true;
        Fail("The bookmarks hold more than " + std::to_string(limits_.MaxItems) +
             " items; only the first ones were read.");
        return false;
    }
    ++items_;
    return true;
}

void TBookmarkBuilder::AddLink(std::string_view Caption, std::string_view Url) {
    if (!Keeping()) return;
    // Trimmed first, so blanks around an address neither count towards its length nor hide its
    // scheme.
    Url = Trimmed(Url);
    if (Url.size() > limits_.MaxUrlBytes || !IsBookmarkUrl(Url)) return;
    // A URL is one line of text: control characters would split a project's URL list.
    if (std::any_of(Url.begin(), Url.end(), [](char C) { return static_cast<unsigned char>(C) < 0x20 || C == 0x7F; }))
        return;
    // Counted only after the address has passed, so dropped links use up none of the limit.
    if (!Count()) return;
    TBookmarkNode Node;
    Node.Kind = TBookmarkNode::TKind::Link;
    // Zero means no shortening: an address with its middle cut out would no longer work.
    Node.Url = CleanBookmarkCaption(Url, 0);
    Node.Caption = CleanBookmarkCaption(Caption, limits_.MaxCaptionChars);
    // The caption is empty also when it held nothing but blanks or control characters. Only this
    // shown copy of the URL is shortened; Node.Url stays whole.
    if (Node.Caption.empty()) Node.Caption = CleanBookmarkCaption(Node.Url, limits_.MaxCaptionChars);
    stack_.back()->Children.push_back(std::move(Node));
}

void TBookmarkBuilder::AddSeparator() {
    if (!Keeping() || !Count()) return;
    TBookmarkNode Node;
    Node.Kind = TBookmarkNode::TKind::Separator;
    Node.Caption = "-";
    stack_.back()->Children.push_back(std::move(Node));
}

// Has three outcomes: the folder is entered, added but left empty (too deep), or not added at all
// (inside a cut folder or past the item limit). In the last two skipped_ grows instead of the
// stack, so that the matching CloseFolder finds its partner.
void TBookmarkBuilder::OpenFolder(std::string_view Caption) {
    if (!Keeping()) {
        ++skipped_;
        return;
    }
    if (!Count()) {
        ++skipped_;
        return;
    }
    TBookmarkNode Node;
    Node.Kind = TBookmarkNode::TKind::Folder;
    Node.Caption = CleanBookmarkCaption(Caption, limits_.MaxCaptionChars);
    auto& Children = stack_.back()->Children;
    Children.push_back(std::move(Node));
    // The stack includes the root, so its size is the level the new folder would have. With
    // MaxDepth 2 the sizes 1 and 2 let a folder be entered; at size 3 the third level is added but
    // not entered.
    if (static_cast<int>(stack_.size()) > limits_.MaxDepth) {
        Fail("The bookmark folders are nested deeper than " + std::to_string(limits_.MaxDepth) +
             " levels; the deeper ones were left empty.");
        ++skipped_;
        return;
    }
    // Only the top of the stack gains children, so the pointers below it stay valid.
    stack_.push_back(&Children.back());
}

void TBookmarkBuilder::CloseFolder() {
    // Skipped folders are the innermost ones, so they close first. With two skipped levels, two
    // calls only count down, and the third leaves a folder on the stack.
    if (skipped_ > 0) {
        --skipped_;
        return;
    }
    // The root is never popped, so a surplus end tag or "-" line in a file does no harm.
    if (stack_.size() > 1) stack_.pop_back();
}

// ---- Opera hotlist ----

TBookmarkRead ParseOperaHotlist(std::string_view Text, const TBookmarkLimits& Limits) {
    TBookmarkRead Out;
    TBookmarkBuilder B(Limits, Out);
    // One block at a time: "#FOLDER" or "#URL" starts a block whose NAME= and URL= lines follow
    // until an empty line; a "-" line closes the current folder.
    enum class TBlock { None, Folder, Url };
    TBlock Block = TBlock::None;
    std::string Name, Url;
    // A folder or link can be added only when its block ends, because its name and address come on
    // later lines. Clearing both strings keeps a block without a name from taking over the
    // previous one's.
    auto EndBlock = [&] {
        if (Block == TBlock::Folder) B.OpenFolder(Name);
        if (Block == TBlock::Url) B.AddLink(Name, Url);
        Block = TBlock::None;
        Name.clear();
        Url.clear();
    };
    std::size_t Pos = 0;
    while (Pos <= Text.size() && !B.Full()) {
        auto End = Text.find_first_of("\r\n", Pos);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view Line = Trimmed(Text.substr(Pos, End - Pos));
        Pos = End + 1;
        if (Line.empty()) {
            EndBlock();
        } else if (Line[0] == '-') {
            // The pending block ends before the folder closes. For a "#FOLDER" block directly
            // followed by "-", the folder is opened here and then closed, instead of its parent
            // being closed.
            EndBlock();
            B.CloseFolder();
        } else if (StartsWithNoCase(Line, "#folder")) {
            EndBlock();
            Block = TBlock::Folder;
        } else if (StartsWithNoCase(Line, "#url")) {
            EndBlock();
            Block = TBlock::Url;
        } else if (Line[0] == '#') {
            EndBlock();  // a note or a separator block: nothing of ours
        } else if (Block != TBlock::None && StartsWithNoCase(Line, "name=")) {
            Name = std::string(AfterEquals(Line));
        } else if (Block == TBlock::Url && StartsWithNoCase(Line, "url=")) {
            Url = std::string(AfterEquals(Line));
        }
        if (End == Text.size()) break;
    }
    // The last block may end with the text, without an empty line after it.
    EndBlock();
    return Out;
}

// ---- profiles.ini ----

std::vector<TBrowserProfile> ParseProfilesIni(std::string_view Text, const std::string& IniFolder) {
    std::vector<TBrowserProfile> Out;
    std::string Name, Path;
    bool Relative = false, InProfile = false;
    // Stores the section read so far. The keys may come in any order, so the folder is put
    // together only when the section is over. A profile without a path is left out; one without a
    // name takes its path as the name.
    auto Flush = [&] {
        if (InProfile && !Path.empty()) {
            // With IniFolder "/home/u/.mozilla/firefox" and the path "ab.default", a relative
            // profile gives "/home/u/.mozilla/firefox/ab.default"; any other path is taken as
            // written.
            std::string Folder = Relative ? IniFolder + "/" + Path : Path;
            if (Name.empty()) Name = Path;
            Out.push_back({Name, Folder});
        }
        Name.clear();
        Path.clear();
        Relative = false;
    };
    std::size_t Pos = 0;
    while (Pos < Text.size() && Out.size() < 256) {
        auto End = Text.find_first_of("\r\n", Pos);
        if (End == std::string_view::npos) End = Text.size();
        const std::string_view Line = Trimmed(Text.substr(Pos, End - Pos));
        Pos = End + 1;
        if (!Line.empty() && Line[0] == '[') {
            // Must come before InProfile changes, since Flush still needs to know what kind of
            // section has just ended.
            Flush();
            InProfile = StartsWithNoCase(Line, "[profile");
        } else if (StartsWithNoCase(Line, "name=")) {
            Name = std::string(AfterEquals(Line));
        } else if (StartsWithNoCase(Line, "path=")) {
            Path = std::string(AfterEquals(Line));
        } else if (StartsWithNoCase(Line, "isrelative=")) {
            Relative = Trimmed(AfterEquals(Line)) == "1";
        }
    }
    // No section header follows the last profile, so it is stored here.
    Flush();
    return Out;
}

// ---- Files and the stores of this machine ----

namespace {

bool ReadWholeFile(const std::string& File, std::int64_t MaxBytes, std::string& Bytes, std::string& Error) {
    QFile F(QString::fromStdString(File));
    if (!F.open(QIODevice::ReadOnly)) {
        Error = "The bookmark file " + File + " could not be opened: " + F.errorString().toStdString();
        return false;
    }
    if (F.size() > MaxBytes) {
        Error = "The bookmark file " + File + " is larger than " + std::to_string(MaxBytes / (1024 * 1024)) +
                " MB and was not read.";
        return false;
    }
    // The size can be out of date or reported too small, so the read itself is capped. Asking for
    // one byte more than allowed tells a file that just fits from one that is too large.
    const QByteArray Data = F.read(MaxBytes + 1);
    if (Data.size() > MaxBytes) {
        Error = "The bookmark file " + File + " is larger than " + std::to_string(MaxBytes / (1024 * 1024)) +
                " MB and was not read.";
        return false;
    }
    Bytes.assign(Data.constData(), static_cast<std::size_t>(Data.size()));
    return true;
}

bool EndsWithNoCase(std::string_view S, std::string_view Suffix) {
    // The length test comes first; without it the subtraction would wrap around for a text shorter
    // than the suffix.
    return S.size() >= Suffix.size() && StartsWithNoCase(S.substr(S.size() - Suffix.size()), Suffix);
}

// Follows symbolic links. With the error code, a missing or unreachable path gives false instead
// of an exception.
bool IsFile(const std::string& Path) {
    std::error_code Ec;
    return std::filesystem::is_regular_file(Path, Ec);
}

void AddGroup(std::vector<TBookmarkGroup>& Groups, TBookmarkSource Source, const std::string& Caption,
              TBookmarkRead&& Read, const std::string& File) {
    // A store that was read without trouble but holds nothing adds no group. A failed read adds
    // one even when it is empty, so that its error reaches the caller.
    if (Read.Root.Children.empty() && Read.Ok()) return;
    TBookmarkGroup G;
    G.Source = Source;
    G.Folder = std::move(Read.Root);
    G.Folder.Caption = Caption;
    if (!Read.Ok()) G.Error = File + ": " + Read.Error;
    Groups.push_back(std::move(G));
}

// The Chromium family keeps one "Bookmarks" file per profile folder: "Default", then
// "Profile 1", "Profile 2" ...
std::vector<std::string> ChromiumProfiles(const std::string& UserData) {
    std::vector<std::string> Out;
    std::error_code Ec;
    if (IsFile(UserData + "/Default/Bookmarks")) Out.push_back("Default");
    std::vector<std::string> Others;
    // A browser that is not installed has no such folder: the error code then ends the loop before
    // it starts, and the list stays empty.
    for (std::filesystem::directory_iterator It(UserData, Ec), End; !Ec && It != End; It.increment(Ec)) {
        const std::string Name = It->path().filename().string();
        if (Name.rfind("Profile ", 0) == 0 && IsFile(UserData + "/" + Name + "/Bookmarks")) Others.push_back(Name);
        if (Others.size() >= 64) break;
    }
    // Directory entries come in no fixed order, so they are sorted to give the same result each
    // time. The order is that of text: "Profile 10" comes before "Profile 2".
    std::sort(Others.begin(), Others.end());
    Out.insert(Out.end(), Others.begin(), Others.end());
    return Out;
}

}  // namespace

TBookmarkPlaces TBookmarkPlaces::OfUser() {
    TBookmarkPlaces P;
    P.Home = QDir::homePath().toStdString();
    P.ConfigHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString();
    return P;
}

TBookmarkRead ReadBookmarkFile(const std::string& File, const TBookmarkLimits& Limits) {
    // Tested before anything is loaded: the database is copied and queried instead of being read
    // into memory, and MaxFileBytes does not apply to it.
    if (EndsWithNoCase(File, ".sqlite")) return ReadFirefoxPlaces(File, Limits);
    TBookmarkRead Out;
    std::string Bytes;
    if (!ReadWholeFile(File, Limits.MaxFileBytes, Bytes, Out.Error)) return Out;
    if (EndsWithNoCase(File, ".html") || EndsWithNoCase(File, ".htm")) return ParseBookmarksHtml(Bytes, Limits);
    if (EndsWithNoCase(File, ".adr")) return ParseOperaHotlist(Bytes, Limits);
    // Any other name is taken as JSON, since the Chromium family's "Bookmarks" file has no
    // extension.
    return ParseBookmarksJson(Bytes, Limits);
}

// Each file is read with a builder of its own, so the item and depth limits hold per file and not
// for all groups together. An error in one store does not stop the others.
std::vector<TBookmarkGroup> ReadInstalledBookmarks(const TBookmarkPlaces& Places, const TBookmarkLimits& Limits) {
    std::vector<TBookmarkGroup> Groups;
    const std::string Config = Places.ConfigHome.empty() ? Places.Home + "/.config" : Places.ConfigHome;

    // Firefox: the usual folder, the XDG one newer versions make in a new home, then the snap and
    // flatpak ones; a group per profile, each profile folder read once.
    std::set<std::string> ProfilesRead;
    for (const std::string& Root : {Places.Home + "/.mozilla/firefox", Config + "/mozilla/firefox",
                                   Places.Home + "/snap/firefox/common/.mozilla/firefox",
                                   Places.Home + "/.var/app/org.mozilla.firefox/.mozilla/firefox"}) {
        std::string Ini, Error;
        if (!IsFile(Root + "/profiles.ini") || !ReadWholeFile(Root + "/profiles.ini", 1024 * 1024, Ini, Error)) continue;
        for (const auto& Profile : ParseProfilesIni(Ini, Root)) {
            std::error_code Ec;
            // Symbolic links and ".." are resolved, so a profile listed under two roots is
            // recognised as the same folder. If resolving fails, the path as written serves as the
            // key.
            const std::filesystem::path Same = std::filesystem::weakly_canonical(Profile.Folder, Ec);
            if (!ProfilesRead.insert(Ec ? Profile.Folder : Same.string()).second) continue;
            std::string File = Profile.Folder + "/places.sqlite";
            TBookmarkRead Read;
            // The database is preferred; bookmarks.html is read only when there is none. File is
            // changed along with the choice, so that an error names the file really read.
            if (IsFile(File)) {
                Read = ReadFirefoxPlaces(File, Limits);
            } else if (File = Profile.Folder + "/bookmarks.html"; IsFile(File)) {
                Read = ReadBookmarkFile(File, Limits);
            } else {
                continue;
            }
            // The profile's tree is wrapped in a folder with its name, because AddGroup gives the
            // group's own folder the browser caption. An empty profile is not wrapped, so AddGroup
            // can drop the group.
            TBookmarkRead Group;
            TBookmarkNode ProfileFolder = std::move(Read.Root);
            ProfileFolder.Kind = TBookmarkNode::TKind::Folder;
            ProfileFolder.Caption = CleanBookmarkCaption(Profile.Name, Limits.MaxCaptionChars);
            if (!ProfileFolder.Children.empty()) Group.Root.Children.push_back(std::move(ProfileFolder));
            Group.Error = Read.Error;
            AddGroup(Groups, TBookmarkSource::Firefox, "Mozilla FireFox Bookmarks", std::move(Group), File);
        }
    }

    // The Chromium family: one group per browser, a folder per profile when there are several.
    struct TChromium {
        TBookmarkSource Source;
        const char* Folder;
        const char* Caption;
    };
    static const TChromium kChromium[] = {
        {TBookmarkSource::Chrome, "google-chrome", "Chrome Bookmarks"},
        {TBookmarkSource::Chromium, "chromium", "Chromium Bookmarks"},
        {TBookmarkSource::Yandex, "yandex-browser", "Yandex Browser Bookmarks"},
        {TBookmarkSource::Opera, "opera", "Opera Bookmarks"},
    };
    for (const auto& Browser : kChromium) {
        const std::string UserData = Config + "/" + Browser.Folder;
        // Opera keeps its one profile in the user data folder itself.
        std::vector<std::string> Profiles = ChromiumProfiles(UserData);
        // The empty name stands for the user data folder itself; the path below then gets no
        // profile part.
        if (Profiles.empty() && IsFile(UserData + "/Bookmarks")) Profiles.push_back("");
        TBookmarkRead Group;
        std::string Files;
        for (const auto& Profile : Profiles) {
            const std::string File = UserData + (Profile.empty() ? "" : "/" + Profile) + "/Bookmarks";
            TBookmarkRead Read = ReadBookmarkFile(File, Limits);
            // Only the first failing profile's error is kept, together with its file, so the two
            // belong to each other. Whatever the other profiles gave is still added.
            if (!Read.Ok() && Group.Error.empty()) {
                Group.Error = Read.Error;
                Files = File;
            }
            // A single profile's items go straight into the group. With several, each one that is
            // not empty becomes a subfolder captioned with its directory name, such as "Default"
            // or "Profile 1".
            if (Profiles.size() == 1) {
                Group.Root = std::move(Read.Root);
            } else if (!Read.Root.Children.empty()) {
                Read.Root.Caption = Profile;
                Group.Root.Children.push_back(std::move(Read.Root));
            }
        }
        AddGroup(Groups, Browser.Source, Browser.Caption, std::move(Group), Files);
    }

    // Opera before its move to Chromium: the hotlist of its Linux home folder.
    if (const std::string File = Places.Home + "/.opera/bookmarks.adr"; IsFile(File))
        AddGroup(Groups, TBookmarkSource::Opera, "Opera Hotlist", ReadBookmarkFile(File, Limits), File);
    return Groups;
}

}  // namespace tw
