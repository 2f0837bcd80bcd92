// TDClass: the defaults of a new project.
#include "store/project.h"

namespace tw {

namespace {

// The lists hold one entry per line with CR LF between entries and none after the last, the form
// in which a group's Exts is stored. An extension should stand in one list only: CheckUrlFilters
// asks the groups in order and stops at the first that answers.
constexpr std::string_view kTextExts =
    "html\r\nhtm\r\nasp\r\naspx\r\njsp\r\nstm\r\nstml\r\nidc\r\nshtml\r\nhtx\r\ntxt\r\ntext\r\n"
    "xsp\r\nxml\r\nrxml\r\ncfm\r\nwml\r\nphp\r\nphp3\r\ncgi\r\n.";
constexpr std::string_view kImageExts =
    "gif\r\njpg\r\njpeg\r\ntif\r\ntiff\r\nxbm\r\nfif\r\nbmp\r\npng\r\nipx\r\njp2\r\nj2c\r\nj2k\r\n"
    "wbmp\r\nlwf\r\nwebp\r\nico\r\nsvg";
constexpr std::string_view kVideoExts =
    "mpg\r\navi\r\nani\r\nmpeg\r\nmov\r\nflv\r\nfli\r\nflc\r\nviv\r\nrm\r\nram\r\nrv\r\nasf\r\n"
    "asx\r\nwmv\r\nm1v\r\nm2v\r\nvob\r\nsmil\r\nmp4\r\nm4v\r\nogv\r\nwebm\r\nmkv\r\nm3u8";
constexpr std::string_view kAudioExts =
    "wav\r\nriff\r\nmp3\r\nmid\r\nmp2\r\nm3u\r\nra\r\nvoc\r\nwma\r\nape\r\nogg\r\nm4a\r\naif\r\n"
    "kar\r\nstream";
constexpr std::string_view kArchiveExts =
    "7z\r\nzip\r\narc\r\ngz\r\nz\r\narj\r\nlha\r\nlay\r\nlei\r\nrar\r\ncab\r\ntar\r\npak\r\nace\r\n"
    "jar\r\ntgz\r\nexe\r\niso";
constexpr std::string_view kDocExts = "doc\r\ndocx\r\nxls\r\nxlsx\r\nppt\r\npptx\r\nodf\r\npdf";
constexpr std::string_view kUDefExts =
    "js\r\naxd\r\ncss\r\nssi\r\nvbs\r\ndtd\r\nxsl\r\nswf\r\nclass\r\nent\r\njson\r\nttf\r\nwoff";

}  // namespace

// The views point at constants, so they stay valid for the whole run and callers need not copy
// them to keep them.
std::string_view DefaultExtensions(TFTGroup Group) {
    switch (Group) {
        case ftText:
            return kTextExts;
        case ftImages:
            return kImageExts;
        case ftVideo:
            return kVideoExts;
        case ftAudio:
            return kAudioExts;
        case ftArchive:
            return kArchiveExts;
        case ftDocs:
            return kDocExts;
        case ftUDef:
            return kUDefExts;
        // ftOther ends up here: it has no extensions of its own, and SetDefaults gives it an empty
        // list.
        default:
            return {};
    }
}

// Resets members in place, so it can also run on a project already in use. Caption, URL, Dir, the
// download statistics and the OptionsUntrusted mark are not touched.
void TDClass::SetDefaults() {
    // Levels and schedule.
    Lev = 1;
    // With 0, a link to a foreign server gets no levels of its own. With 2, CheckUrlFilters would
    // give the first such link Lev 1, which is 2 - 1, and set NewLev.
    OtherSrvLev = 0;
    OtherSrvDir = false;
    When = Hour = Minute = Weekday = Day = Month = 0;
    // Credentials and limits.
    User.clear();
    Psw.clear();
    LimBTSize = LimBNumber = LimBTime = false;
    // These numbers are only starting values, because the three flags above are off.
    // DescribeProject reads them as 10000 kb, 5000 files and 100 minutes.
    LimTSize = 10000;
    LimNumber = 5000;
    LimTime = 100;
    ScriptsEnabled = true;
    JavaEnabled = true;
    EnableForms = false;
    // Update runs and link translation.
    FMGroup = 0;
    LastFMGroup = 0;
    RunMode = TRunMode::ProjectOwn;
    FM3Lev = 0;
    CheckSize = SkipMedia = false;
    LTMethod = 0;
    LTNoFollow = false;
    LTExcMode = 0;
    Once = CheckInet = false;
    pswMethod = 0;
    LTExceptions.Clear();
    // File-type groups.
    for (int g = 0; g < kFTGroupCount; ++g) {
        // The fresh record wipes whatever the group held, so Exts has to be filled after it.
        FT[size_t(g)] = TFTRec{};
        FT[size_t(g)].Exts = std::string(DefaultExtensions(TFTGroup(g)));
    }
    // Must follow the loop, whose fresh records would overwrite the value. The other four groups
    // keep the default of TFTRec.
    for (TFTGroup g : {ftImages, ftVideo, ftAudio, ftUDef}) FT[size_t(g)].Location = 3;
    // URL filters.
    RSrvsBx = 1;
    // Together with RSrvsBx at 1 this keeps a new project on its starting servers, with all
    // directories and file names there open to it.
    RPathBx = 0;
    RFileBx = 0;
    // The loop goes over pointers because a braced list of the objects themselves would clear
    // copies.
    for (TStringList* l : {&RSrvsIn, &RSrvsEx, &RPathIn, &RPathEx, &RFileIn, &RFileEx}) l->Clear();
    RProtBx = 0;
    // -1 has every bit set, so the custom set starts with all protocols allowed once RProtBx
    // becomes 2.
    RProt = -1;
    // Further settings.
    Search = KeepPrimary = false;
    Copies = CopiesFmt = 0;
    CopiesZeros = false;
    CopiesDate.clear();
    NoFileCheck = false;
    Flags = 0;
    Stopped = false;
    MSIECache = false;
    AdditionalOptions.clear();
    RunBefore.clear();
    RunAfter.clear();
    RunAfterSuccess.clear();
    RunAfterFailure.clear();
    ProxyList.Clear();
    ProxyPtr = 0;
    KDZTemplates.clear();
    CFKeywords.clear();
    CFFlags = 0;
    Descr.clear();
    History = false;
    DHistory.clear();
    Substs.clear();
    ApplyAllSubsts = false;
    ImageDims = TImageDimensions{};
    PrevURL.clear();
    ExploreDirs = ExploreSSMaps = false;
    SuspendFile.clear();
    ParseComplexScripts = false;
    SkipIFrames = false;
    Protection.clear();
    // Detaches the project from its queue; from here on ApplyQueueDesc skips the queue limits.
    Queue = nullptr;
    // The release order lets a thread that reads this value with acquire also see the writes made
    // before it.
    QueueStopping.store(false, std::memory_order_release);
    ConvertWebArchive = false;
    ConvertRSS = true;
    KeepAdwords = false;
    IgnoreErrors = true;
    Icon = Color = 0;
    IPAddr = 0;
    Exported.clear();
    ReportErrors = 0;
    ReportAdded = false;
    IndexFiles = false;
    TPFilter.clear();
    TPFlags = 0;
    TPRunEvery = 1000;
    // With this on, CheckUrlFilters refuses links that look like a logout or a deletion, such as
    // one holding "signoff". Starting URLs are accepted before that test.
    IgnoreLogout = true;
    EPattSkip = false;
    PatternsType.clear();
    SkipVideoBlocks = SkipPDFFiles = false;
    SkipURLs.Clear();
    SkipURLs2.Clear();
    ArchiveDetail = 0;
    MapStats.clear();
    ConvertFileNames = DownloadWithBrowser = false;
    SavePageScroll = -10;
    SavePageScripts = ConvertWWW = MaskDownload = false;
    CFRetries = 0;
    WARCFile.clear();
    ExtractedCSV.clear();
    KeepExtractedHTML = false;
}

}  // namespace tw
