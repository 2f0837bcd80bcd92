// TDClass: the saved keys. SaveTo writes them in a fixed order; LoadFrom finds them by name,
// converts the older forms and renumbers the project id against the tree.
#include <array>
#include <mutex>

#include "foundation/encodings.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/utf8.h"
#include "store/engine_globals.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

namespace {

// Guards gMapSaver, which SetUrlMapSaver replaces and SaveTo reads. Take it for each access to the
// function object, but do not hold it while the function runs.
std::mutex gMapSaverMutex;
// Empty until SetUrlMapSaver installs a function. While it is empty, SaveTo writes the keys and
// leaves the URL map alone.
std::function<void(TDClass&)> gMapSaver;

// The groups of "FTSizes", in their order there (the documents group has "DocsSizes").
constexpr std::array<TFTGroup, 7> kSizeGroups = {ftText,    ftImages, ftVideo, ftAudio,
                                                 ftArchive, ftUDef,   ftOther};

// Returns a string of its own, not a view, so the result stays valid when the argument is a
// temporary, as in the Substs step of LoadFrom.
std::string Trimmed(std::string_view S) { return std::string(TrimBlanks(S)); }

// The stored single-line form of a list.
std::string ListLineText(const TStringList& L) { return EncodeLineBreaks(L.JoinedLines()); }

// The reverse of ListLineText. The line breaks must be decoded before SetText, or a list of
// several lines would come back as one long line.
void ReadList(TAnStream& S, std::string_view Key, TStringList& L) {
    L.SetText(DecodeLineBreaks(S.ReadString(Key)));
}

// A caption longer than the limit keeps its first 197 characters and gets "...". A UTF-8
// caption is counted and cut by characters, so no character is split; other text by bytes.
std::string LimitCaption(std::string S) {
    // The three dots count towards the limit, so a shortened caption is exactly as long as the
    // limit allows: 197 + 3 = 200.
    constexpr size_t kKeep = kMaxCaptionLength - 3;
    if (Utf8Kind(S) == 1) {
        size_t chars = 0, pos = 0, cut = 0;
        while (pos < S.size()) {
            // Remembers the byte offset just after the first 197 characters. With 250 characters
            // of two bytes each, cut becomes 394. It stays 0 for a shorter text, which does no
            // harm because such a text is returned whole below.
            if (chars == kKeep) cut = pos;
            size_t len = Utf8SequenceLength(S, pos);
            // A length of 0 is counted as one character of one byte. Without this step pos would
            // stand still and the loop would not end.
            if (len == 0) len = 1;
            pos += len;
            ++chars;
        }
        // The full count decides, not whether cut was set: captions of 198 to 200 characters have
        // a cut position too, but they fit and are returned unchanged.
        if (chars <= size_t(kMaxCaptionLength)) return S;
        S.resize(cut);
        return S + "...";
    }
    if (S.size() <= size_t(kMaxCaptionLength)) return S;
    // Here one byte counts as one character, so the cut needs no search for a boundary.
    S.resize(kKeep);
    return S + "...";
}

bool IsFlagLetters(std::string_view S) {
    // An empty text is no flags line. This matters for a list ending in a line break: the part
    // after its last break is empty and must not be given a leading blank.
    if (S.empty()) return false;
    for (char c : S)
        if (c != 'x' && c != 'o' && c != 'X' && c != 'O') return false;
    return true;
}

// An extension list as stored: the line form, or the older form of extensions separated by
// blanks. Doubled line breaks collapse, and a last line of flag letters becomes the flags line.
std::string ReadExtensionList(std::string_view Value) {
    std::string s = DecodeLineBreaks(Value, true);
    // One pass is not enough, because the joined output can hold a new pair. Three breaks in a row
    // become two in the first pass, since only the first two are matched together, and one in the
    // second. Each pass with a match shortens the text, so the loop ends.
    for (;;) {
        size_t p = s.find("\r\n\r\n");
        if (p == std::string::npos) break;
        std::string out;
        out.reserve(s.size());
        size_t from = 0;
        // Copies the text between the matches and writes one break for each pair. Building a
        // second string avoids moving the tail of s again at each match.
        while ((p = s.find("\r\n\r\n", from)) != std::string::npos) {
            out.append(s, from, p - from);
            out += "\r\n";
            from = p + 4;
        }
        out.append(s, from, std::string::npos);
        s.swap(out);
    }
    // The leading blank is what marks a flags line, as in AddLegacyFlagsLine. "gif", break, "xo"
    // becomes "gif", break, " xo". A last line that already starts with a blank fails
    // IsFlagLetters and is not marked twice, and a text of a single line is left as it is.
    size_t nl = s.rfind("\r\n");
    if (nl != std::string::npos && IsFlagLetters(std::string_view(s).substr(nl + 2)))
        s.insert(nl + 2, " ");
    return s;
}

// The flags line added to the filter lists of projects stored before version 5.
void AddLegacyFlagsLine(TStringList& L) {
    const int n = L.Count();
    // An empty list stays empty. A flags line here would make it count as filled, both for the
    // filters and for the test in SaveTo that decides on "MVer".
    if (n == 0) return;
    // A last line starting with a blank already is a flags line, so it is replaced and not counted
    // as an entry. Three lines ending in one give " oo"; three plain entries get a fourth line "
    // ooo". Either way there is one 'o' for each entry.
    if (!L.Get(n - 1).empty() && L.Get(n - 1)[0] == ' ')
        L.Put(n - 1, " " + std::string(size_t(n - 1), 'o'));
    else
        L.Add(" " + std::string(size_t(n), 'o'));
}

void ReadFilterGroup(TAnStream& S, std::string_view ModeKey, std::string_view InKey,
                     std::string_view ExKey, std::int32_t& Mode, TStringList& In, TStringList& Ex,
                     std::int32_t MVer) {
    // The mode has to be read before the lists, because it decides with MVer whether they are
    // converted. Lists of a group in mode 2 are kept as stored, whatever the version.
    Mode = S.ReadInteger(ModeKey);
    ReadList(S, InKey, In);
    ReadList(S, ExKey, Ex);
    if (MVer < 5 && Mode != 2) {
        AddLegacyFlagsLine(In);
        AddLegacyFlagsLine(Ex);
    }
}

void WriteNot(TAnStream& S, std::string_view Key, std::int32_t V, std::int32_t Except) {
    // Except must equal the default that LoadFrom passes for the same key, such as 5000 for
    // "LimNumber". If only one side is changed, a project holding the omitted value comes back
    // with a different one.
    if (V != Except) S.WriteInteger(Key, V);
}

}  // namespace

void SetUrlMapSaver(std::function<void(TDClass&)> Saver) {
    // The lock keeps the replacement from overlapping with the copy made in SaveTo. An empty
    // function turns the map step off again.
    std::lock_guard<std::mutex> lock(gMapSaverMutex);
    gMapSaver = std::move(Saver);
}

// ---- Loading
// ------------------------------------------------------------------------------------------

void TDClass::LoadFrom(TAnStream& S) {
    // The id, renumbered when missing or taken.
    const std::int32_t id = S.ReadInteger("IID");
    // Keeps the id as it was stored, even if the project gets another one just below, so the two
    // can still be matched afterwards.
    LoadedIID = id;
    TEngineGlobals& g = Engine();
    // 0 stands for a missing id. 2147483647 is the largest 32-bit value, so keeping it would make
    // id + 1 overflow when NextIID is moved on.
    if (id == 0 || id == 2147483647 || IIDTakenInTreeOrRead(id)) {
        IID = TakeNextIID();
    } else {
        IID = id;
        // Moves the counter past an id that is kept, so that a later new id cannot repeat it. With
        // NextIID at 10, a stored 25 moves it to 26, while a stored 5 leaves it at 10.
        if (id >= g.NextIID) g.NextIID = id + 1;
    }
    // Is given the final id, whether kept or newly taken, and not the stored one.
    NoteIIDKept(IID);

    // Caption and URL.
    // A project without a caption is named by its URL text, held to the same length.
    // The passwords of start addresses are kept apart ("URLPsws") and go back into the
    // addresses they came from; a caption never shows one.
    Caption = LimitCaption(WithoutUrlPasswords(S.ReadString("Caption")));
    URL = DecodeLineBreaks(S.ReadString("URL"));
    // Does nothing when no passwords were stored, as in a project saved with its secrets left out.
    // The addresses then stay as "URL" gives them.
    if (const std::string UrlPsws = DecodeStoredPassword(S.ReadString("URLPsws"));
        !UrlPsws.empty())
        URL = JoinUrlPasswords(URL, UrlPsws);
    // A recorded login's passwords stay apart; only those its POST lines still use are kept.
    PostPsws = PostSecretsUsedBy(URL, DecodeStoredPassword(S.ReadString("PostPsws")));
    // Must come after URL is complete. By now the passwords are back in it, so they are taken out
    // again, and this happens before the text is shortened, while the addresses are still whole.
    if (Caption.empty()) Caption = LimitCaption(WithoutUrlPasswords(URL));

    // Stored version and Dir.
    const std::int32_t mver = S.ReadInteger("MVer");
    Dir = CleanStoredDir(S.ReadString("Dir"));

    // Levels and schedule.
    Lev = S.ReadInteger("Lev");
    OtherSrvLev = S.ReadInteger("OtherSrvLev");
    OtherSrvDir = S.ReadBool("OtherSrvDir");
    When = S.ReadInteger("When");
    Hour = S.ReadInteger("Hour");
    if (Hour > 24 || Hour < 0) Hour = 0;
    Minute = S.ReadInteger("Minute");
    if (Minute > 60 || Minute < 0) Minute = 0;
    Weekday = S.ReadInteger("Weekday");
    // With bit 0x100 set the value is not a plain day number and skips the range check. So 0x103
    // is kept, while a plain 9 becomes 0.
    if ((Weekday & 0x100) == 0 && (Weekday > 7 || Weekday < 0)) Weekday = 0;
    Day = S.ReadInteger("Day");
    if (Day > 31 || Day < 0) Day = 0;
    Month = S.ReadInteger("Month");

    // Credentials and limits.
    User = S.ReadString("User");
    Psw = DecodeStoredPassword(S.ReadString("Psw"));
    LimBTSize = S.ReadBool("LimBTSize");
    LimBNumber = S.ReadBool("LimBNumber");
    LimBTime = S.ReadBool("LimBTime");
    // These three have defaults other than zero, and SaveTo leaves a key out when the value equals
    // its default. A limit of 0 is therefore written and comes back as 0, not as the default.
    LimTSize = S.ReadInt64Def("LimTSize", 10000);
    LimNumber = S.ReadIntegerDef("LimNumber", 5000);
    LimTime = S.ReadIntegerDef("LimTime", 100);

    // Update runs and link translation.
    EnableForms = S.ReadBool("EnableForms");
    FMGroup = S.ReadInteger("FMGroup");
    LastFMGroup = S.ReadInteger("LastFMGroup");
    FM3Lev = S.ReadInteger("FM3Lev");
    CheckSize = S.ReadBool("CheckSize");
    SkipMedia = S.ReadBool("SkipMedia");
    // The older yes/no key wins over "LTMethod" and stands for method 2. SaveTo writes only
    // "LTMethod", so the next save completes the conversion.
    if (S.ReadBool("LTranslate"))
        LTMethod = 2;
    else
        LTMethod = S.ReadInteger("LTMethod");
    LTNoFollow = S.ReadBool("LTNoFollow");
    ReadList(S, "LTExceptions", LTExceptions);
    LTExcMode = S.ReadInteger("LTExcMode");
    Once = S.ReadBool("Once");
    CheckInet = S.ReadBool("CheckInet");
    pswMethod = S.ReadInteger("pswMethod");

    // File-type groups.
    for (int gi = 0; gi < kFTGroupCount; ++gi) {
        // This group has no ".Exts" key, here or in SaveTo, so its Exts field is not touched. It
        // does take part in the ".B" loop below.
        if (gi == ftOther) continue;
        const std::string key = std::string(kFTGroupKeys[size_t(gi)]) + ".Exts";
        // Tests for the key and not for an empty value: a list the user has emptied must stay
        // empty, and only a project without the key gets the default extensions.
        if (S.ValueExists(key))
            FT[size_t(gi)].Exts = ReadExtensionList(S.ReadString(key));
        else
            FT[size_t(gi)].Exts = std::string(DefaultExtensions(TFTGroup(gi)));
    }
    for (int gi = 0; gi < kFTGroupCount; ++gi) {
        TFTRec& r = FT[size_t(gi)];
        // Receives the third letter, which has no field. The place has to stay in the list, or the
        // letters after it would go to the wrong fields.
        bool ignored = false;
        XOToBools(S.ReadString(std::string(kFTGroupKeys[size_t(gi)]) + ".B"),
                  {&r.Skip, &r.Reserved, &ignored, &r.MinSizeOn, &r.MaxSizeOn, &r.HandOver});
    }
    // Seven groups of four numbers: maximum and minimum in pairs at 0 to 13, locations at 14 to
    // 20, priorities at 21 to 27. ftVideo is third in kSizeGroups, index 2, so its numbers are at
    // 4, 5, 16 and 23. SaveTo uses the same layout; changing the order of kSizeGroups would give
    // stored numbers to other groups.
    std::array<std::int32_t, 28> sizes{};
    CommaTextToInts(S.ReadString("FTSizes"), sizes);
    for (size_t i = 0; i < kSizeGroups.size(); ++i) {
        TFTRec& r = FT[size_t(kSizeGroups[i])];
        r.MaxSize = sizes[2 * i];
        r.MinSize = sizes[2 * i + 1];
        r.Location = sizes[14 + i];
        r.Priority = sizes[21 + i];
    }
    std::array<std::int32_t, 4> docs{};
    CommaTextToInts(S.ReadString("DocsSizes"), docs);
    FT[ftDocs].MaxSize = docs[0];
    FT[ftDocs].MinSize = docs[1];
    FT[ftDocs].Location = docs[2];
    FT[ftDocs].Priority = docs[3];

    // Logout links, URL filters, protocols.
    IgnoreLogout = !S.ReadBool("NotIgnoreLogout");
    ReadFilterGroup(S, "RSrvsBx", "RSrvsIn", "RSrvsEx", RSrvsBx, RSrvsIn, RSrvsEx, mver);
    ReadFilterGroup(S, "RPathBx", "RPathIn", "RPathEx", RPathBx, RPathIn, RPathEx, mver);
    ReadFilterGroup(S, "RFileBx", "RFileIn", "RFileEx", RFileBx, RFileIn, RFileEx, mver);
    RProtBx = S.ReadInteger("RProtBx");
    RProt = S.ReadInteger("RProt");

    // Dates.
    LastStart = ByteTextToDouble(S.ReadString("LastStart"));
    LastEnd = ByteTextToDouble(S.ReadString("LastEnd"));
    PrjStart = ByteTextToDouble(S.ReadString("PrjStart"));
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // replaced as well as zero and negative dates.
    if (!(PrjStart > 0)) PrjStart = Now();

    // Statistics and further settings.
    S200 = S.ReadInteger("S200");
    S304 = S.ReadInteger("S304");
    S400 = S.ReadInteger("S400");
    SErr = S.ReadInteger("SErr");
    SAbr = S.ReadInteger("SAbr");
    SPar = S.ReadInteger("SPar");
    SSav = S.ReadInteger("SSav");
    SLast = S.ReadInteger("SLast");
    SSiz = S.ReadInt64Def("SSiz", 0);
    SMdf = S.ReadInteger("SMdf");
    SHTML = S.ReadInteger("SHTML");
    SSuccDowns = S.ReadInteger("SSuccDowns");
    LFiles = S.ReadInteger("LFiles");
    LSize = S.ReadInt64Def("LSize", 0);
    Stopped = S.ReadBool("Stopped");
    Search = S.ReadBool("Search");
    Copies = S.ReadInteger("Copies");
    CopiesFmt = S.ReadInteger("CopiesFmt");
    CopiesZeros = S.ReadBool("CopiesZeros");
    CopiesDate = S.ReadString("CopiesDate");
    NoFileCheck = S.ReadBool("NoFileCheck");
    Flags = S.ReadInteger("Flags");
    MSIECache = S.ReadBool("MSIECache");

    // Content filter, description, history, substitutions, image sizes, skip lists.
    CFKeywords = S.ReadString("CFKeywords");
    CFFlags = S.ReadInteger("CFFlags");
    Descr = Base64DecodeLoose(S.ReadString("Descr"));
    History = S.ReadBool("History");
    DHistory = S.ReadString("DHistory");
    // "SubstsB" is the form SaveTo writes; "Substs" is the older one and is read only when the
    // first gives nothing. The result is trimmed after decoding too, so a value of blanks alone
    // also leads to the older key.
    Substs = Trimmed(Base64DecodeLoose(Trimmed(S.ReadString("SubstsB"))));
    if (Substs.empty()) Substs = DecodeLineBreaks(S.ReadString("Substs"));
    ApplyAllSubsts = S.ReadBool("ApplyAllSubsts");
    // Without the key the dimensions already in ImageDims stay in force.
    if (S.ValueExists("ImgDim")) CommaTextToInts(S.ReadString("ImgDim"), ImageDims.ImgDim);
    ImageDims.DimsEnabled = S.ReadBool("DimsEnabled");
    ImageDims.Dims = S.ReadString("Dims");
    PrevURL = S.ReadString("PrevURL");
    ExploreDirs = S.ReadBool("ExploreDirs");
    ExploreSSMaps = S.ReadBool("ExploreSSMaps");
    IgnoreErrors = !S.ReadBool("NoIgnoreErrors");
    SuspendFile = S.ReadString("SuspendFile");
    ReadList(S, "SkipURLs", SkipURLs);
    ReadList(S, "SkipURLs2", SkipURLs2);
    ParseComplexScripts = S.ReadBool("ParseComplexScripts");
    Protection = S.ReadString("Protection");

    // Conversions, appearance, reports, indexing, patterns, saved pages and archives.
    ConvertWebArchive = S.ReadBool("ConvertWebArchive");
    ConvertRSS = S.ReadBool("ConvertRSS");
    KeepAdwords = S.ReadBool("KeepAdwords");
    Icon = S.ReadInteger("Icon");
    Color = S.ReadInteger("Color");
    // The stream holds signed numbers, so the upper half of the unsigned range is stored as
    // negative: 4294967295 is written as -1, and this cast turns it back.
    IPAddr = std::uint32_t(S.ReadInteger("IPAddr"));
    Exported = S.ReadString("Exported");
    ReportErrors = S.ReadInteger("ReportErrors");
    ReportAdded = S.ReadBool("ReportAdded");
    LIndexed = S.ReadBool("LIndexed");
    IndexFiles = S.ReadBool("IndexFiles");
    KDZTemplates = Base64Decode(S.ReadString("KDZTemplates"));
    TPFilter = S.ReadString("TPFilter");
    TPFlags = S.ReadInteger("TPFlags");
    TPRunEvery = S.ReadIntegerDef("TPRunEvery", 1000);
    {
        std::string v = S.ReadString("EPatterns");
        // The list object is created only when there is text for it, so EPatterns may be null
        // after loading and has to be tested before use, as SaveTo does.
        if (!v.empty()) {
            EPatterns = std::make_unique<TStringList>();
            EPatterns->SetText(Base64DecodeLoose(v));
        }
    }
    EPattSkip = S.ReadBool("EPattSkip");
    PatternsType = S.ReadString("PatternsType");
    TorrentProject = S.ReadString("TorrentProject");
    SkipVideoBlocks = S.ReadBool("SkipVideoBlocks");
    SkipPDFFiles = S.ReadBool("SkipPDFFiles");
    ArchiveDetail = S.ReadInteger("ArchiveDetail");
    ArchivesList = S.ReadString("ArchivesList");
    PrevDD = S.ReadString("PrevDD");
    MapStats = S.ReadString("MapStats");
    ConvertFileNames = S.ReadBool("ConvertFileNames");
    SavedPagesCnt = S.ReadInteger("SavedPagesCnt");
    DownloadWithBrowser = S.ReadBool("DownloadWithBrowser");
    // 0 is a real setting here, so the default is -10, and SaveTo omits the key for -10 instead of
    // for 0.
    SavePageScroll = S.ReadIntegerDef("SavePageScroll", -10);
    SavePageScripts = S.ReadBool("SavePageScripts");
    ConvertWWW = S.ReadBool("ConvertWWW");
    MaskDownload = S.ReadBool("MaskDownload");
    CFRetries = S.ReadInteger("CFRetries");
    WARCFile = S.ReadString("WARCFile");
    KeepExtractedHTML = S.ReadBool("KeepExtractedHTML");
    ExtractedCSV = S.ReadString("ExtractedCSV");
    // A project pasted from the clipboard came from outside whatever its text says.
    OptionsUntrusted = S.ReadBool("OptionsUntrusted") || IsClipboardStream(S);

    // Last: an end before the start is the start.
    if (LastEnd != 0 && LastEnd < LastStart) LastEnd = LastStart;
}

// ---- Saving
// ---------------------------------------------------------------------------------------------

void TDClass::SaveTo(TAnStream& S) {
    // Decided once for the whole stream. It governs "Psw", "URLPsws", "PostPsws" and "Protection";
    // a new key that holds a secret needs the same test.
    const bool omitSecrets = OmitSecretsFor(S);

    // A password typed into a start address is never written with it (see SplitUrlPasswords).
    const TUrlPasswords UrlParts = SplitUrlPasswords(URL);
    S.WriteInteger("IID", IID);
    S.WriteString("Caption", WithoutUrlPasswords(Caption));
    // Takes the text from UrlParts, not from URL. The passwords follow under "URLPsws", where
    // LoadFrom finds them and joins them to the addresses again.
    S.WriteString("URL", EncodeLineBreaks(UrlParts.Text));
    S.WriteStringNE("Dir", Dir);
    const bool anyFilterList = RSrvsIn.Count() || RSrvsEx.Count() || RPathIn.Count() ||
                               RPathEx.Count() || RFileIn.Count() || RFileEx.Count();
    // Version 5 says that the filter lists already carry their flags lines. Without it the next
    // load would treat them as older lists and overwrite the user's flags with a row of 'o'.
    if (anyFilterList) S.WriteInteger("MVer", 5);
    // From here on most keys are written only when they differ from what LoadFrom assumes for a
    // missing one: zero, false or empty text. A field with another default needs WriteNot or a
    // test of its own.
    S.WriteIntegerNZ("Lev", Lev);
    S.WriteIntegerNZ("OtherSrvLev", OtherSrvLev);
    S.WriteBoolTrue("OtherSrvDir", OtherSrvDir);
    S.WriteIntegerNZ("When", When);
    S.WriteIntegerNZ("Hour", Hour);
    S.WriteIntegerNZ("Minute", Minute);
    S.WriteIntegerNZ("Weekday", Weekday);
    S.WriteIntegerNZ("Day", Day);
    S.WriteIntegerNZ("Month", Month);
    S.WriteStringNE("User", User);
    if (!omitSecrets) S.WriteStringNE("Psw", EncodeStoredPassword(Psw));
    if (!omitSecrets) S.WriteStringNE("URLPsws", EncodeStoredPassword(UrlParts.Passwords));
    // Filtered once more against the present URL, which may have changed since loading, so that
    // passwords no POST line uses any longer are not stored.
    if (!omitSecrets) S.WriteStringNE("PostPsws", EncodeStoredPassword(PostSecretsUsedBy(URL, PostPsws)));
    S.WriteBoolTrue("LimBTSize", LimBTSize);
    S.WriteBoolTrue("LimBNumber", LimBNumber);
    S.WriteBoolTrue("LimBTime", LimBTime);
    // Tested here directly because WriteNot takes 32-bit values and would cut a large size short.
    if (LimTSize != 10000) S.WriteInt64("LimTSize", LimTSize);
    WriteNot(S, "LimNumber", LimNumber, 5000);
    WriteNot(S, "LimTime", LimTime, 100);
    S.WriteBoolTrue("EnableForms", EnableForms);
    S.WriteIntegerNZ("FMGroup", FMGroup);
    S.WriteIntegerNZ("LastFMGroup", LastFMGroup);
    S.WriteIntegerNZ("FM3Lev", FM3Lev);
    S.WriteBoolTrue("CheckSize", CheckSize);
    S.WriteBoolTrue("SkipMedia", SkipMedia);
    S.WriteIntegerNZ("LTMethod", LTMethod);
    S.WriteBoolTrue("LTNoFollow", LTNoFollow);
    S.WriteStringNE("LTExceptions", EncodeLineBreaks(Trimmed(LTExceptions.Text())));
    S.WriteIntegerNZ("LTExcMode", LTExcMode);
    S.WriteBoolTrue("Once", Once);
    S.WriteBoolTrue("CheckInet", CheckInet);
    S.WriteIntegerNZ("pswMethod", pswMethod);

    for (int gi = 0; gi < kFTGroupCount; ++gi) {
        if (gi == ftOther) continue;
        // Written even when empty, since LoadFrom takes a missing key as a request for the default
        // extensions.
        S.WriteString(std::string(kFTGroupKeys[size_t(gi)]) + ".Exts",
                      EncodeLineBreaks(FT[size_t(gi)].Exts));
    }
    for (int gi = 0; gi < kFTGroupCount; ++gi) {
        const TFTRec& r = FT[size_t(gi)];
        // The constant true fills the third place, which LoadFrom reads and drops. It keeps
        // MinSizeOn, MaxSizeOn and HandOver at the fourth to sixth letters.
        S.WriteString(std::string(kFTGroupKeys[size_t(gi)]) + ".B",
                      BoolsToXO({r.Skip, r.Reserved, true, r.MinSizeOn, r.MaxSizeOn, r.HandOver}));
    }
    // Must mirror the index arithmetic in LoadFrom exactly, because the numbers are stored by
    // position and without names.
    std::array<std::int32_t, 28> sizes{};
    for (size_t i = 0; i < kSizeGroups.size(); ++i) {
        const TFTRec& r = FT[size_t(kSizeGroups[i])];
        sizes[2 * i] = r.MaxSize;
        sizes[2 * i + 1] = r.MinSize;
        sizes[14 + i] = r.Location;
        sizes[21 + i] = r.Priority;
    }
    S.WriteString("FTSizes", IntsToCommaText(sizes));
    const TFTRec& d = FT[ftDocs];
    S.WriteString("DocsSizes", IntsToCommaText({d.MaxSize, d.MinSize, d.Location, d.Priority}));
    S.WriteBool("NotIgnoreLogout", !IgnoreLogout);

    S.WriteIntegerNZ("RSrvsBx", RSrvsBx);
    S.WriteStringNE("RSrvsIn", ListLineText(RSrvsIn));
    S.WriteStringNE("RSrvsEx", ListLineText(RSrvsEx));
    S.WriteIntegerNZ("RPathBx", RPathBx);
    S.WriteStringNE("RPathIn", ListLineText(RPathIn));
    S.WriteStringNE("RPathEx", ListLineText(RPathEx));
    S.WriteIntegerNZ("RFileBx", RFileBx);
    S.WriteStringNE("RFileIn", ListLineText(RFileIn));
    S.WriteStringNE("RFileEx", ListLineText(RFileEx));
    S.WriteIntegerNZ("RProtBx", RProtBx);
    S.WriteIntegerNZ("RProt", RProt);

    S.WriteString("LastStart", DoubleToByteText(LastStart));
    S.WriteString("LastEnd", DoubleToByteText(LastEnd));
    S.WriteString("PrjStart", DoubleToByteText(PrjStart));
    // A readable copy of the date that LoadFrom does not use; the value itself comes back from
    // "LastStart". It is left out while there is no date.
    if (LastStart != 0) S.WriteString("LastStarted", FormatDateTimeText(LastStart));
    if (LastEnd != 0) S.WriteString("LastEnded", FormatDateTimeText(LastEnd));

    S.WriteIntegerNZ("S200", S200);
    S.WriteIntegerNZ("S304", S304);
    S.WriteIntegerNZ("S400", S400);
    S.WriteIntegerNZ("SErr", SErr);
    S.WriteIntegerNZ("SAbr", SAbr);
    S.WriteIntegerNZ("SPar", SPar);
    S.WriteIntegerNZ("SSav", SSav);
    S.WriteIntegerNZ("SLast", SLast);
    S.WriteInt64NZ("SSiz", SSiz);
    S.WriteIntegerNZ("SMdf", SMdf);
    S.WriteIntegerNZ("SHTML", SHTML);
    S.WriteIntegerNZ("SSuccDowns", SSuccDowns);
    S.WriteIntegerNZ("LFiles", LFiles);
    S.WriteInt64NZ("LSize", LSize);
    S.WriteBoolTrue("Stopped", Stopped);
    S.WriteBoolTrue("Search", Search);
    S.WriteIntegerNZ("Copies", Copies);
    S.WriteIntegerNZ("CopiesFmt", CopiesFmt);
    S.WriteBoolTrue("CopiesZeros", CopiesZeros);
    S.WriteStringNE("CopiesDate", CopiesDate);
    S.WriteBoolTrue("NoFileCheck", NoFileCheck);
    S.WriteIntegerNZ("Flags", Flags);
    S.WriteBoolTrue("MSIECache", MSIECache);
    S.WriteStringNE("CFKeywords", CFKeywords);
    S.WriteIntegerNZ("CFFlags", CFFlags);
    S.WriteStringNE("Descr", Base64Encode(Descr));
    S.WriteBoolTrue("History", History);
    S.WriteStringNE("DHistory", DHistory);
    if (!Substs.empty()) S.WriteString("SubstsB", Base64Encode(Substs));
    S.WriteBoolTrue("ApplyAllSubsts", ApplyAllSubsts);
    S.WriteString("ImgDim", IntsToCommaText(ImageDims.ImgDim));
    S.WriteBoolTrue("DimsEnabled", ImageDims.DimsEnabled);
    S.WriteStringNE("Dims", ImageDims.Dims);
    S.WriteStringNE("PrevURL", PrevURL);
    S.WriteBoolTrue("ExploreDirs", ExploreDirs);
    S.WriteBoolTrue("ExploreSSMaps", ExploreSSMaps);
    S.WriteBoolTrue("NoIgnoreErrors", !IgnoreErrors);
    S.WriteStringNE("SuspendFile", SuspendFile);
    S.WriteStringNE("SkipURLs", ListLineText(SkipURLs));
    S.WriteStringNE("SkipURLs2", ListLineText(SkipURLs2));
    S.WriteBoolTrue("ParseComplexScripts", ParseComplexScripts);
    if (!omitSecrets) S.WriteStringNE("Protection", Protection);
    S.WriteBoolTrue("ConvertWebArchive", ConvertWebArchive);
    S.WriteBoolTrue("ConvertRSS", ConvertRSS);
    S.WriteBoolTrue("KeepAdwords", KeepAdwords);
    S.WriteIntegerNZ("Icon", Icon);
    S.WriteIntegerNZ("Color", Color);
    S.WriteIntegerNZ("IPAddr", std::int32_t(IPAddr));
    S.WriteStringNE("Exported", Exported);
    S.WriteIntegerNZ("ReportErrors", ReportErrors);
    S.WriteBoolTrue("ReportAdded", ReportAdded);
    S.WriteBoolTrue("LIndexed", LIndexed);
    S.WriteBoolTrue("IndexFiles", IndexFiles);
    S.WriteStringNE("KDZTemplates", Base64Encode(KDZTemplates));
    S.WriteStringNE("TPFilter", TPFilter);
    S.WriteIntegerNZ("TPFlags", TPFlags);
    WriteNot(S, "TPRunEvery", TPRunEvery, 1000);
    // An absent list writes no key at all. A list that exists but has no text is written as an
    // empty value, which LoadFrom turns into no list.
    if (EPatterns) S.WriteString("EPatterns", Base64Encode(EPatterns->Text()));
    S.WriteBoolTrue("EPattSkip", EPattSkip);
    S.WriteStringNE("PatternsType", PatternsType);
    S.WriteStringNE("TorrentProject", TorrentProject);
    S.WriteBoolTrue("SkipVideoBlocks", SkipVideoBlocks);
    S.WriteBoolTrue("SkipPDFFiles", SkipPDFFiles);
    S.WriteIntegerNZ("ArchiveDetail", ArchiveDetail);
    S.WriteStringNE("ArchivesList", ArchivesList);
    S.WriteStringNE("PrevDD", PrevDD);
    S.WriteStringNE("MapStats", MapStats);
    S.WriteBoolTrue("ConvertFileNames", ConvertFileNames);
    S.WriteIntegerNZ("SavedPagesCnt", SavedPagesCnt);
    S.WriteBoolTrue("DownloadWithBrowser", DownloadWithBrowser);
    WriteNot(S, "SavePageScroll", SavePageScroll, -10);
    S.WriteBoolTrue("SavePageScripts", SavePageScripts);
    S.WriteBoolTrue("ConvertWWW", ConvertWWW);
    S.WriteBoolTrue("MaskDownload", MaskDownload);
    S.WriteIntegerNZ("CFRetries", CFRetries);
    S.WriteStringNE("WARCFile", WARCFile);
    S.WriteBoolTrue("KeepExtractedHTML", KeepExtractedHTML);
    S.WriteStringNE("ExtractedCSV", ExtractedCSV);
    // Saving the mark makes it last: a pasted project that is saved to a file and loaded from
    // there is still marked, although that stream is no longer the clipboard.
    S.WriteBoolTrue("OptionsUntrusted", OptionsUntrusted);

    // The map goes out only with a save to a file, not with a copy to another kind of stream, and
    // only if it exists and has changed. This comes after all keys, so the saver runs when they
    // have been written. MapChanged is not reset here.
    if (IsFileStream(S) && UrlMap && MapChanged) {
        std::function<void(TDClass&)> saver;
        {
            // Only the copy is made under the lock. The saver then runs without it, so it may take
            // long or call SetUrlMapSaver itself without a deadlock.
            std::lock_guard<std::mutex> lock(gMapSaverMutex);
            saver = gMapSaver;
        }
        // Calling an empty std::function throws, so the case of no installed saver is tested on
        // the copy.
        if (saver) saver(*this);
    }
}

}  // namespace tw
