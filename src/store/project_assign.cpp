// TDClass: copying settings between projects, and restoring the settings a queue kept.
#include "foundation/encodings.h"
#include "store/project.h"

namespace tw {

// The returned hook may be empty, so ApplyQueueDesc tests it before the call.
TQueueLimitsHook QueueLimitsHook();  // project.cpp

namespace {

// Replaces the strings of Target by those of Source; Target keeps its own order rules.
void CopyContents(TStringList& Target, const TStringList& Source) {
    // Clearing first makes this a replacement and not a merge. Target and Source must be different
    // objects, or the clear would empty the source as well.
    Target.Clear();
    Target.AddStrings(Source);
}

}  // namespace

// Copies member by member, so whatever is not named here keeps this project's value, among them
// Queue, the proxy list and the parsing marks that ApplyQueueDesc restores. A new setting has to
// be added by hand, before or after the Full test. The filter lists are not freed here: once
// CheckUrlFilters has run for this project, its snapshot keeps the old values until
// FreeFilterLists is called.
void TDClass::AssignSettings(const TDClass* Source, bool Full) {
    // A null source changes nothing. The self test is needed because CopyContents would otherwise
    // empty each list before reading it.
    if (!Source || Source == this) return;
    const TDClass& s = *Source;

    // Identity and place.
    Caption = s.Caption;
    IID = s.IID;
    Dir = s.Dir;
    URL = s.URL;
    PostPsws = s.PostPsws;
    ParentFolder = s.ParentFolder;
    // Levels, credentials, limits.
    Lev = s.Lev;
    OtherSrvLev = s.OtherSrvLev;
    OtherSrvDir = s.OtherSrvDir;
    User = s.User;
    Psw = s.Psw;
    LimBTSize = s.LimBTSize;
    LimBNumber = s.LimBNumber;
    LimBTime = s.LimBTime;
    LimTSize = s.LimTSize;
    LimNumber = s.LimNumber;
    LimTime = s.LimTime;
    EnableForms = s.EnableForms;
    LastStart = s.LastStart;
    PrjStart = s.PrjStart;
    // Update runs and link translation.
    FMGroup = s.FMGroup;
    LastFMGroup = s.LastFMGroup;
    FM3Lev = s.FM3Lev;
    CheckSize = s.CheckSize;
    SkipMedia = s.SkipMedia;
    LTMethod = s.LTMethod;
    LTNoFollow = s.LTNoFollow;
    CopyContents(LTExceptions, s.LTExceptions);
    LTExcMode = s.LTExcMode;
    pswMethod = s.pswMethod;
    // File-type groups: the seven lists and all eight records.
    for (int g = 0; g < kFTGroupCount; ++g) {
        // Exts is copied apart from AssignBlock. ftOther takes the files that no list names, so
        // its Exts is left as it stands while the rest of its record is still copied below.
        if (g != ftOther) FT[size_t(g)].Exts = s.FT[size_t(g)].Exts;
        FT[size_t(g)].AssignBlock(s.FT[size_t(g)]);
    }
    IgnoreLogout = s.IgnoreLogout;
    // URL filters.
    RSrvsBx = s.RSrvsBx;
    // A keyword list may end in a mark line, a string starting with a space that switches entries
    // off by their position. Entries and marks therefore have to be copied together and in the
    // same order.
    CopyContents(RSrvsIn, s.RSrvsIn);
    CopyContents(RSrvsEx, s.RSrvsEx);
    RPathBx = s.RPathBx;
    CopyContents(RPathIn, s.RPathIn);
    CopyContents(RPathEx, s.RPathEx);
    RFileBx = s.RFileBx;
    CopyContents(RFileIn, s.RFileIn);
    CopyContents(RFileEx, s.RFileEx);
    RProtBx = s.RProtBx;
    // The filter reads RProt only when RProtBx is 2, but the set is copied in every mode, so a
    // later switch to the custom set finds the source's choice.
    RProt = s.RProt;
    // Statistics.
    S200 = s.S200;
    S304 = s.S304;
    S400 = s.S400;
    SErr = s.SErr;
    SAbr = s.SAbr;
    SPar = s.SPar;
    SSav = s.SSav;
    SSiz = s.SSiz;
    SMdf = s.SMdf;
    SHTML = s.SHTML;
    SLast = s.SLast;
    Stopped = s.Stopped;
    Search = s.Search;
    // Archiving and further options.
    Copies = s.Copies;
    CopiesFmt = s.CopiesFmt;
    CopiesZeros = s.CopiesZeros;
    CopiesDate = s.CopiesDate;
    NoFileCheck = s.NoFileCheck;
    Flags = s.Flags;
    MSIECache = s.MSIECache;
    AdditionalOptions = s.AdditionalOptions;
    KDZTemplates = s.KDZTemplates;
    CFKeywords = s.CFKeywords;
    CFFlags = s.CFFlags;
    Descr = s.Descr;
    History = s.History;
    DHistory = s.DHistory;
    Substs = s.Substs;
    ApplyAllSubsts = s.ApplyAllSubsts;
    ImageDims = s.ImageDims;
    ExploreDirs = s.ExploreDirs;
    ExploreSSMaps = s.ExploreSSMaps;
    IgnoreErrors = s.IgnoreErrors;
    ParseComplexScripts = s.ParseComplexScripts;
    ConvertWebArchive = s.ConvertWebArchive;
    ConvertRSS = s.ConvertRSS;
    KeepAdwords = s.KeepAdwords;
    ReportErrors = s.ReportErrors;
    TPFilter = s.TPFilter;
    TPFlags = s.TPFlags;
    TPRunEvery = s.TPRunEvery;
    // The list is created only when the source has one, and it is copied by content so that the
    // two projects do not share an object. A source without patterns leaves this project's list in
    // place.
    if (s.EPatterns) {
        if (!EPatterns) EPatterns = std::make_unique<TStringList>();
        CopyContents(*EPatterns, *s.EPatterns);
    }
    EPattSkip = s.EPattSkip;
    PatternsType = s.PatternsType;
    SkipVideoBlocks = s.SkipVideoBlocks;
    SkipPDFFiles = s.SkipPDFFiles;
    ConvertFileNames = s.ConvertFileNames;
    SavedPagesCnt = s.SavedPagesCnt;
    DownloadWithBrowser = s.DownloadWithBrowser;
    SavePageScroll = s.SavePageScroll;
    SavePageScripts = s.SavePageScripts;
    ConvertWWW = s.ConvertWWW;
    MaskDownload = s.MaskDownload;
    CFRetries = s.CFRetries;
    WARCFile = s.WARCFile;
    KeepExtractedHTML = s.KeepExtractedHTML;
    ExtractedCSV = s.ExtractedCSV;
    // Settings copied from an untrusted project carry its mark; a trusted source never clears
    // the mark of this one.
    if (s.OptionsUntrusted) OptionsUntrusted = true;
    CopyContents(SkipURLs, s.SkipURLs);
    CopyContents(SkipURLs2, s.SkipURLs2);

    // The members above are copied in both modes. Schedule, protection, appearance and archive
    // data follow only for a full copy, so a partial one leaves the times at which this project
    // runs alone.
    if (!Full) return;
    When = s.When;
    Hour = s.Hour;
    Minute = s.Minute;
    Weekday = s.Weekday;
    Day = s.Day;
    Month = s.Month;
    Once = s.Once;
    CheckInet = s.CheckInet;
    SSuccDowns = s.SSuccDowns;
    SuspendFile = s.SuspendFile;
    Protection = s.Protection;
    Icon = s.Icon;
    Color = s.Color;
    LIndexed = s.LIndexed;
    IndexFiles = s.IndexFiles;
    Exported = s.Exported;
    IPAddr = s.IPAddr;
    LastPropertiesPage = s.LastPropertiesPage;
    ReportAdded = s.ReportAdded;
    ArchiveDetail = s.ArchiveDetail;
    ArchivesList = s.ArchivesList;
    PrevDD = s.PrevDD;
    MapStats = s.MapStats;
}

// Most values go straight into the project, but the connection limits and the depth-first choice
// belong to the queue and reach it through the hook. Without a queue or a hook those three values
// are dropped and the rest is still applied.
void TDClass::ApplyQueueDesc(const TQueueSettings& Desc) {
    if (Queue) {
        if (TQueueLimitsHook hook = QueueLimitsHook())
            hook(*Queue, Desc.MaxConnections, Desc.DepthFirst, Desc.MaxPerServer);
    }
    NoMovedDuplicates = Desc.NoMovedDuplicates;
    KeepPrimary = Desc.KeepPrimary;
    DoNotParseFiles = Desc.DoNotParseFiles;
    DoNotParseExisting = Desc.DoNotParseExisting;
    Pause = Desc.Pause;
    RndPause = Desc.RndPause;
    ZeroRndPause = Desc.ZeroRndPause;
    ProxyPtr = Desc.ProxyPtr;
    // The proxy list is kept as Base64 text and must be decoded before it is split into lines;
    // SkipParsingAfter below is kept as plain text.
    ProxyList.SetText(Base64Decode(Desc.Proxy));
    SkipParsingAfter.SetText(Desc.SkipParsingAfter);
    SkipParsingBefore = Desc.SkipParsingBefore;
    SkipParsingBefore2 = Desc.SkipParsingBefore2;
    ResumeParsingAfter = Desc.ResumeParsingAfter;
}

}  // namespace tw
