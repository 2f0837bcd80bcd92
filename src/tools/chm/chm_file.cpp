// The compiled help file: header, string table, internal files and the table of contents.
#include "tools/chm/chm_file.h"

#include <chrono>
#include <ctime>

#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/utf8.h"

namespace tw::chm {

// Turns the collected header values, strings and topics into the internal streams of a help file
// and passes them to the container. BeginWrite copies the header's strings into the string table
// and keeps their offsets, which the window record later refers to. AddTopic gathers the parallel
// title and address lists, and Finish turns them into the topic tables. Those tables add titles to
// the string table too, so Finish stores that table last. The contents variant builds its HTML as
// text, registers its entries as topics, and has to store that text before Finish.
extern const unsigned char kObjInst[];
extern const unsigned kObjInstSize;

namespace {

constexpr std::uint64_t kEpochDifference = 11644473600ull;  // seconds from 1601 to 1970
constexpr std::uint32_t kBlock = 4096;
// A table entry takes 12 bytes, so 341 entries fill 4092 bytes of a 4096-byte block and leave 4
// for the filler TopicFiles writes.
constexpr std::uint32_t kUrlTblPerBlock = 341;
// Byte positions in the object instance data where ObjInstFile overwrites the code page and the
// language, which occur there twice.
constexpr std::size_t kObjInstCodePage1 = 48, kObjInstLanguage1 = 52;
constexpr std::size_t kObjInstCodePage2 = 2735, kObjInstLanguage2 = 2739;

void Put16(std::string& S, std::uint16_t V) {
    S += char(V & 0xFF);
    S += char(V >> 8);
}
void Put32(std::string& S, std::uint32_t V) {
    for (int I = 0; I < 4; ++I) S += char((V >> (8 * I)) & 0xFF);
}
// Overwrites four bytes in place and does not grow S, so At + 3 must lie inside it.
void Set32(std::string& S, std::size_t At, std::uint32_t V) {
    for (int I = 0; I < 4; ++I) S[At + std::size_t(I)] = char((V >> (8 * I)) & 0xFF);
}
std::string Slashes(std::string_view S) {
    std::string R(S);
    for (char& C : R)
        if (C == '\\') C = '/';
    return R;
}
// A record is the code, a 16-bit length and the data. Data must be shorter than 65536 bytes for
// the length to hold it; the embedded index header takes 4096.
void SystemEntry(std::string& S, std::uint16_t Code, std::string_view Data) {
    Put16(S, Code);
    Put16(S, std::uint16_t(Data.size()));
    S += Data;
}
// The closing zero counts in the record's length: "Main" is stored with length 5.
void SystemString(std::string& S, std::uint16_t Code, std::string_view Text) {
    std::string Data(Text);
    Data += '\0';
    SystemEntry(S, Code, Data);
}
std::string U32(std::uint32_t V) {
    std::string S;
    Put32(S, V);
    return S;
}

}  // namespace

// ---- TChmHeader ---------------------------------------------------------------------------------

TChmHeader::TChmHeader() {
    const auto Now = std::uint64_t(std::time(nullptr));
    // Counts 100-nanosecond units since 1601. The clock gives whole seconds, so SystemFile can
    // divide by 10000000 without losing anything.
    CreationTime = (Now + kEpochDifference) * 10000000ull;
}

// The property bit means "no toolbar", so showing the toolbar clears it, the reverse of the
// setters below.
void TChmHeader::SetShowToolbar(bool B) {
    if (B) Properties &= ~HHWIN_PROP_NO_TOOLBAR;
    else Properties |= HHWIN_PROP_NO_TOOLBAR;
}
void TChmHeader::SetFavoritesTab(bool B) {
    if (B) Properties |= HHWIN_PROP_TAB_FAVORITES;
    else Properties &= ~HHWIN_PROP_TAB_FAVORITES;
}
void TChmHeader::SetSearchTab(bool B) {
    if (B) Properties |= HHWIN_PROP_TAB_SEARCH;
    else Properties &= ~HHWIN_PROP_TAB_SEARCH;
}
void TChmHeader::SetUserPosition(bool B) {
    if (B) Properties |= HHWIN_PROP_USER_POS;
    else Properties &= ~HHWIN_PROP_USER_POS;
}
// These are the Windows show states: 3 is maximized, 1 is normal.
void TChmHeader::SetMaximized(bool B) { ShowState = B ? 3 : 1; }
// The code page follows from the language. Contents titles and indexed pages are converted to it,
// so set the language before adding either.
void TChmHeader::SetLanguage(std::uint32_t Lcid) {
    Language = Lcid;
    CodePage = std::uint32_t(CodePageOfLocale(Lcid));
}
// Sets the home page as well; a different home page has to be assigned after this call.
void TChmHeader::SetDefaultTopic(std::string_view S) { DefaultTopic = HomePage = std::string(S); }
void TChmHeader::SetToolbarButtons(std::uint32_t Set) {
    // Starts from zero, so a call replaces the earlier set. Bits 0 and 6 (0x41) give 0x2 | 0x800 =
    // 0x802; bits above 13 are ignored.
    ToolbarFlags = 0;
    for (int I = 0; I < 14; ++I)
        if (Set & (1u << I)) ToolbarFlags |= kToolbarButtonValues[I];
    // The toolbar word is marked valid only while it holds a button; an empty set withdraws the
    // mark.
    if (ToolbarFlags) ValidFields |= HHWIN_PARAM_TB_FLAGS;
    else ValidFields &= ~HHWIN_PARAM_TB_FLAGS;
}

// ---- TStringTable ---------------------------------------------------------------------------------

std::uint32_t TStringTable::Add(std::string_view S) {
    if (S.empty() || S.size() >= kBlock) return 0;
    // Space left in the current block, from 1 to 4096; exactly on a boundary it is a whole block.
    const std::size_t Rest = kBlock - bytes_.size() % kBlock;
    // With 4090 bytes stored and a 10-byte string, 6 bytes remain but 11 are needed: the first 6
    // characters fill the block and the string starts at 4096. The size limit above ensures that
    // string and zero fit in a fresh block.
    if (Rest < S.size() + 1) bytes_.append(S.substr(0, Rest));
    const auto Offset = std::uint32_t(bytes_.size());
    bytes_.append(S);
    bytes_ += '\0';
    return Offset;
}

// ---- TChmFile -----------------------------------------------------------------------------------

TChmFile::TChmFile(std::string Root, std::string Path) : container_(Root, Path) {
    // Checked before the container is opened, so an existing file or folder of that name is
    // refused first.
    if (FileExistsNotDir(Path) || PathExists(Path))
        throw TChmError("Cannot update existing file: \r\n" + Path);
    if (!container_.Open()) throw TChmError("Cannot create file " + Path);
    std::size_t Slash = Path.find_last_of("\\/");
    chmName_ = Path.substr(Slash == std::string::npos ? 0 : Slash + 1);
    // Only the last extension goes: "a.b.chm" becomes "a.b".
    if (const std::size_t Dot = chmName_.rfind('.'); Dot != std::string::npos) chmName_.resize(Dot);
}

TChmFile::~TChmFile() {
    if (!finished_) Abandon();
}

void TChmFile::Abandon() {
    // Marking the file finished makes a later Finish throw and keeps the destructor from
    // abandoning the container again.
    finished_ = true;
    container_.Abandon();
}

std::string TChmFile::InternalName(std::string_view Name) const {
    std::string N = Slashes(Name);
    // "img\a.png" becomes "/img/a.png", and an empty name becomes "/".
    if (N.empty() || N[0] != '/') N.insert(N.begin(), '/');
    return N;
}

// Takes a snapshot of the header: names and titles changed afterwards get no new offset, and a
// changed language no longer reaches the container from here. Finish calls this itself if the
// caller has not.
void TChmFile::BeginWrite() {
    begun_ = true;
    TChmHeader& H = header_;
    container_.SetLcid(H.Language);
    H.WindowNameOffset = strings_.Add(H.WindowName);
    H.TitleOffset = strings_.Add(H.Title);
    H.Spare1Offset = strings_.Add(H.Spare1);
    H.Spare2Offset = strings_.Add(H.Spare2);
    H.ContentsOffset = strings_.Add(Slashes(H.ContentsFile));
    H.IndexOffset = strings_.Add(Slashes(H.IndexFile));
    H.DefaultOffset = strings_.Add(Slashes(H.DefaultTopic));
    H.HomeOffset = strings_.Add(Slashes(H.HomePage));
    // No field keeps these two offsets; while Spare3 is empty the calls store nothing.
    strings_.Add(H.Spare3);
    strings_.Add(H.Spare3);
    // The name stays in the string table, but the window record gets offset 0, which is the empty
    // string at the table's start.
    if (!H.KeepContents) H.ContentsOffset = 0;
    if (!H.KeepIndex) H.IndexOffset = 0;
}

void TChmFile::AddFile(std::string_view Name, std::string_view LocalFile) {
    const std::string N = InternalName(Name);
    // Tested first so that a duplicate name gets its own message, apart from a write error or an
    // unreadable source.
    if (container_.Has(N)) throw TChmError("Create stream \"" + N + "\": the name exists already");
    if (!container_.AddFile(N, LocalFile)) {
        // A false result has two causes; the container's own failure state tells a write error
        // from a source that could not be read.
        if (container_.Failed()) throw TChmError("Create stream \"" + N + "\": write error");
        throw TChmError("Cannot open file " + std::string(LocalFile));
    }
}

void TChmFile::AddBuffer(std::string_view Name, std::string_view Bytes) {
    const std::string N = InternalName(Name);
    if (!container_.AddBuffer(N, Bytes)) throw TChmError("Create stream \"" + N + "\"");
}

// The two lists grow together, and an entry's index is its topic number. Word positions restart at
// 0, and AddWord credits words to the newest topic, so add a topic before indexing its page.
void TChmFile::AddTopic(std::string_view Title, std::string_view Url) {
    titles_.emplace_back(Title);
    urls_.emplace_back(Url);
    location_ = 0;
}

std::string TChmFile::IdxHdrFile() const {
    std::string S = "T#SM";
    // A tick count from a monotonic clock, cut to 32 bits, not a calendar date; the bytes differ
    // from run to run.
    Put32(S, std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count()));
    Put32(S, 1);
    Put32(S, std::uint32_t(titles_.size()));
    Put32(S, 0);
    Put32(S, 0xFFFFFFFF);
    Put32(S, 0);
    Put32(S, 1);
    for (int I = 0; I < 8; ++I) Put32(S, 0xFFFFFFFF);
    Put32(S, 0);
    Put32(S, 1);
    // The fields above take 72 bytes; zeros fill the stream up to one block.
    S.resize(kBlock, '\0');
    return S;
}

std::string TChmFile::SystemFile() {
    const TChmHeader& H = header_;
    std::string S;
    Put32(S, 3);
    const std::uint64_t Days = H.CreationTime / 10000000ull / 86400ull;
    // Turns the 1601-based time into Unix seconds: the day count loses the 134774 days up to 1970,
    // then the seconds within the day are added back. Day 134775 at midnight gives 86400.
    const std::uint64_t Seconds = (Days - kEpochDifference / 86400ull) * 86400ull +
                                  (H.CreationTime / 10000000ull) % 86400ull;
    SystemEntry(S, 10, U32(std::uint32_t(Seconds)));
    SystemString(S, 9, H.Generator);
    std::string Lang;
    Put32(Lang, H.Language);
    Put32(Lang, 0);
    // Announces the search only if the header asks for it, indexing is on and words were
    // collected. Finish decides on storing the index by the last two alone.
    Put32(Lang, H.FullTextSearch && fullText_ && !words_.IsEmpty() ? 1 : 0);
    Put32(Lang, 0);
    Put32(Lang, 0);
    // The low half goes first, so the two fields together read as one little-endian 64-bit time.
    Put32(Lang, std::uint32_t(H.CreationTime & 0xFFFFFFFF));
    Put32(Lang, std::uint32_t(H.CreationTime >> 32));
    Put32(Lang, 0);
    Put32(Lang, 0);
    SystemEntry(S, 4, Lang);
    SystemString(S, 2, Slashes(H.DefaultTopic));
    SystemString(S, 3, H.Title);
    // Readers that find the contents through the system file look here.
    if (H.KeepContents && !H.ContentsFile.empty()) SystemString(S, 0, Slashes(H.ContentsFile));
    SystemString(S, 6, chmName_);
    SystemString(S, 5, H.WindowName);
    SystemEntry(S, 12, U32(0));
    SystemEntry(S, 13, IdxHdrFile());
    SystemEntry(S, 15, U32(0));
    return S;
}

// One window record behind a count and a record size. It uses the string offsets, so BeginWrite
// must have run.
std::string TChmFile::WindowsFile() const {
    const TChmHeader& H = header_;
    std::string S;
    Put32(S, 1);
    Put32(S, 196);
    std::uint32_t Valid = H.ValidFields;
    // Style, extended style and position are marked valid when they are not zero, in a local copy;
    // the header itself stays unchanged.
    if (H.Style) Valid |= 0x4;
    if (H.ExStyle) Valid |= 0x8;
    // One coordinate other than zero marks the whole rectangle as valid.
    if (H.Left || H.Top || H.Right || H.Bottom) Valid |= 0x10;
    std::string E;
    Put32(E, 196);
    Put32(E, 0);  // ANSI strings
    Put32(E, H.WindowNameOffset);
    Put32(E, Valid);
    Put32(E, H.Properties);
    Put32(E, H.TitleOffset);
    Put32(E, H.Style);
    Put32(E, H.ExStyle);
    Put32(E, std::uint32_t(H.Left));
    Put32(E, std::uint32_t(H.Top));
    Put32(E, std::uint32_t(H.Right));
    Put32(E, std::uint32_t(H.Bottom));
    Put32(E, H.ShowState);
    for (int I = 0; I < 6; ++I) Put32(E, 0);
    Put32(E, H.NavWidth);
    for (int I = 0; I < 4; ++I) Put32(E, 0);
    Put32(E, H.ContentsOffset);
    Put32(E, H.IndexOffset);
    Put32(E, H.DefaultOffset);
    Put32(E, H.HomeOffset);
    Put32(E, H.ToolbarFlags);
    Put32(E, H.NavClosed);
    Put32(E, H.DefaultTab);
    Put32(E, H.TabPosition);
    // Brings the record to 49 fields of 4 bytes, the 196 stated above. A field added or removed
    // must keep that sum.
    for (int I = 0; I < 17; ++I) Put32(E, 0);
    return S + E;
}

// Adds the titles to the string table, so it must run before that table is stored, and a second
// call adds them again.
void TChmFile::TopicFiles(std::string& Topics, std::string& UrlStr, std::string& UrlTbl) {
    Topics.clear();
    UrlTbl.clear();
    // The leading zero byte makes 1 the first address offset, so 0 belongs to no topic.
    UrlStr.assign(1, '\0');
    const std::size_t N = titles_.size();
    for (std::size_t I = 0; I < N; ++I) {
        const auto StrOffset = std::uint32_t(UrlStr.size());
        Put32(UrlStr, 0);
        Put32(UrlStr, 0);
        UrlStr += Slashes(urls_[I]);
        UrlStr += '\0';
        // Pads a full block: 341 * 12 + 4 = 4096, so entry 341 starts the second block. The
        // entry's offset is taken after the filler.
        if (I > 0 && I % kUrlTblPerBlock == 0) Put32(UrlTbl, kBlock);
        const auto TblOffset = std::uint32_t(UrlTbl.size());
        Put32(UrlTbl, std::uint32_t((I + 1) * 16));
        Put32(UrlTbl, std::uint32_t(I));
        Put32(UrlTbl, StrOffset);
        const bool Last = I + 1 == N;
        // Topic records are 16 bytes long, so I * 16 is this record's own position; the last one
        // gets 0.
        Put32(Topics, Last ? 0 : std::uint32_t(I * 16));
        // A topic without a title is marked by all ones, since offset 0 is what the string table
        // returns for a string it does not store.
        Put32(Topics, titles_[I].empty() ? 0xFFFFFFFF : strings_.Add(titles_[I]));
        Put32(Topics, TblOffset);
        Put16(Topics, Last ? 2 : 6);
        Put16(Topics, 0);
    }
}

std::string TChmFile::ObjInstFile() const {
    std::string S(reinterpret_cast<const char*>(kObjInst), kObjInstSize);
    // For 1033 the data goes out as it is; for another language both pairs are replaced.
    if (header_.Language != 1033) {
        Set32(S, kObjInstCodePage1, header_.CodePage);
        Set32(S, kObjInstLanguage1, header_.Language);
        Set32(S, kObjInstCodePage2, header_.CodePage);
        Set32(S, kObjInstLanguage2, header_.Language);
    }
    return S;
}

void TChmFile::Finish() {
    if (finished_) throw TChmError("The help file is closed already");
    if (!begun_) BeginWrite();
    // Any refused stream throws while finished_ is still false, so the destructor then abandons
    // the container.
    auto Put = [&](std::string_view Name, std::string_view Bytes, bool Section0) {
        if (!container_.AddBuffer(Name, Bytes, Section0)) throw TChmError("Create stream \"" + std::string(Name) + "\"");
    };
    Put("/#ITBITS", "", true);
    Put("/#IDXHDR", IdxHdrFile(), false);
    Put("/#SYSTEM", SystemFile(), true);
    Put("/#WINDOWS", WindowsFile(), false);
    if (!titles_.empty()) {
        std::string Topics, UrlStr, UrlTbl;
        // Has to precede the string table below, because it adds the topic titles there.
        TopicFiles(Topics, UrlStr, UrlTbl);
        Put("/#TOPICS", Topics, false);
        Put("/#URLSTR", UrlStr, false);
        Put("/#URLTBL", UrlTbl, false);
    }
    // The stream is stored even without an index, then with no bytes.
    Put("/$FIftiMain", fullText_ && !words_.IsEmpty() ? FtsIndex() : std::string(), false);
    Put("/$OBJINST", ObjInstFile(), false);
    Put("/#STRINGS", strings_.Bytes(), false);
    // Set before the container is closed, so a failure there is reported but not followed by
    // Abandon.
    finished_ = true;
    if (!container_.Finish()) throw TChmError("Cannot write the help file");
}

// ---- TChmFileWithTOC --------------------------------------------------------------------------

void TChmFileWithTOC::TocStart() {
    // Non-empty text means the head is written, so every method that appends can call this first.
    // The outer list opened here is closed by FinishToc.
    if (!toc_.empty()) return;
    toc_ = "<HTML>\r\n<HEAD>\r\n<meta name=\"GENERATOR\" content=\"" + header_.Generator +
           "\">\r\n</HEAD><BODY>\r\n<OBJECT type=\"text/site properties\">\r\n"
           "  <param name=\"ImageType\" value=\"Folder\">\r\n</OBJECT>\r\n<UL>\r\n";
}

void TChmFileWithTOC::TocObject(std::string_view Title, std::string_view Local) {
    TocStart();
    // A UTF-8 title is converted to the help file's code page; other text is taken to be in it
    // already.
    std::string T = IsUtf8(Title) ? UnicodeToCodePage(Utf8ToWide(Title), int(header_.CodePage))
                                  : std::string(Title);
    // A bare quotation mark would end the value attribute early.
    T = FastStringReplace(T, "\"", "&quot;", rfReplaceAll);
    toc_ += "<LI> <OBJECT type=\"text/sitemap\">\r\n";
    toc_ += "<param name=\"Name\" value=\"" + T + "\">\r\n";
    if (!Local.empty()) toc_ += "<param name=\"Local\" value=\"" + std::string(Local) + "\">\r\n";
    toc_ += "</OBJECT>\r\n";
    // Folders and items both become topics, even without an address, so words indexed next belong
    // to this entry.
    AddTopic(Title, Local);
}

// Opens a nested list that needs one matching CloseTocFolder; later entries land inside it until
// then.
void TChmFileWithTOC::AddTocFolder(std::string_view Title, std::string_view Local) {
    TocObject(Title, Local);
    toc_ += "<UL>\r\n";
}

void TChmFileWithTOC::AddTocItem(std::string_view Title, std::string_view Local) {
    TocObject(Title, Local);
}

void TChmFileWithTOC::CloseTocFolder() {
    TocStart();
    toc_ += "</UL>\r\n";
}

// Stores the contents and adds them as an untitled topic, so it belongs before Finish. The
// header's ContentsFile is not set here.
void TChmFileWithTOC::FinishToc() {
    TocStart();
    toc_ += "</UL>\r\n</BODY></HTML>\r\n";
    AddBuffer(tocName_, toc_);
    AddTopic("", tocName_);
}

std::uint32_t LanguageOfHost(std::string_view Host) {
    static constexpr std::pair<const char*, std::uint32_t> kRules[] = {
        {".ru", 1049}, {".cz", 1029}, {".dk", 1030}, {".nl", 1043}, {".fi", 1035}, {".fr", 1036},
        {".de", 1031}, {".gr", 1032}, {".il", 1037}, {".hu", 1038}, {".it", 1040}, {".jp", 1041},
        {".kr", 1042}, {".no", 1044}, {".pl", 1045}, {".pt", 1046}, {".sk", 1051}, {".si", 1060},
        {".sp", 3082}, {".se", 1053}, {".tr", 1055}};
    // The first matching ending wins: a host ending in ".de" gives 1031, one ending in ".com"
    // falls through to 1033.
    for (const auto& [Suffix, Lcid] : kRules)
        if (EndsWith(Host, Suffix)) return Lcid;
    return 1033;
}

}  // namespace tw::chm
