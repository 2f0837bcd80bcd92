/*
 * Turns command-line arguments into actions on the project tree, makes projects from "/new="
 * items, and loads, saves and checks what the program keeps on disk. CheckStartArguments judges a
 * whole argument list without acting on it, while HandleArg takes one argument at a time, keeps
 * lasting choices in Flags and passes the rest to the host. Order matters there: a project's name
 * acts at once, with the flags set so far. Named projects go through SelectProject and
 * RunCommandLineActions to Start, which also records them in started_. The project list is saved
 * in two steps, a temporary file first and then its move into place, so that a failed write leaves
 * the old list alone.
 */
#include "engine/command_line.h"
#include "engine/list_backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "foundation/datetime.h"
#include "foundation/debug_log.h"
#include "foundation/file_mode.h"
#include "foundation/file_util.h"
#include "foundation/folder_util.h"
#include "foundation/program_options.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "net/http_client_settings.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/overflow_dirs.h"
#include "store/project.h"
#include "store/tree_file.h"

namespace tw {

namespace {

// A whole number of 0 or more (digits only, no sign, fits 31 bits); -1 otherwise.
std::int32_t WholeNumber(std::string_view S) {
    // Nine digits are the longest text that cannot overflow: 999999999 is below 2147483647.
    // "1000000000" would still fit the type but gives -1, and leading zeros count towards the
    // nine.
    if (S.empty() || S.size() > 9) return -1;
    std::int32_t V = 0;
    for (char C : S) {
        if (C < '0' || C > '9') return -1;
        V = V * 10 + (C - '0');
    }
    return V;
}

// The number at the start of S as the switches read it: not a number counts 0.
std::int64_t NumberOrZero(std::string_view S) {
    S = TrimBlanks(S);
    std::int64_t V = 0;
    // The parse has to reach the last character, so "12x" counts 0, as do "+5" and a number too
    // big for 64 bits. "-5" stays -5, so a caller that needs a range has to test both ends.
    const auto R = std::from_chars(S.data(), S.data() + S.size(), V);
    if (R.ec != std::errc() || R.ptr != S.data() + S.size()) return 0;
    return V;
}

bool EndsWithText(std::string_view S, std::string_view Suffix) {
    return S.size() >= Suffix.size() && S.substr(S.size() - Suffix.size()) == Suffix;
}

// The value of a "name=value" line among Params; Found tells whether the name was there.
std::string ParamValue(const std::vector<std::string>& Params, std::string_view Name,
                       bool* Found = nullptr) {
    // The first line with the name wins, and names are compared exactly, case included. The split
    // is at the first "=", so a value may hold more of them. Found tells "caption=" (there, but
    // empty) from no caption at all; both return an empty text.
    for (const auto& P : Params) {
        const std::size_t Eq = P.find('=');
        if (Eq == std::string::npos) continue;
        if (std::string_view(P).substr(0, Eq) == Name) {
            if (Found) *Found = true;
            return P.substr(Eq + 1);
        }
    }
    if (Found) *Found = false;
    return {};
}

// Takes CR, LF and CR LF as line ends. Blank lines are kept but a line end at the very end adds
// none: "a\r\n\r\nb\r\n" gives "a", "" and "b". An empty text gives no lines.
std::vector<std::string> SplitLines(const std::string& Text) {
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    while (Start < Text.size()) {
        std::size_t End = Text.find_first_of("\r\n", Start);
        if (End == std::string::npos) End = Text.size();
        Lines.emplace_back(Text.substr(Start, End - Start));
        Start = End + 1;
        if (End < Text.size() && Text[End] == '\r' && Start < Text.size() && Text[Start] == '\n')
            ++Start;
    }
    return Lines;
}

// A folder stands for itself and a project for the folder it is in. Null means nothing suitable is
// selected, and the caller has to find a folder elsewhere.
TDContainer* FolderOf(TQBClass* Object) {
    if (!Object) return nullptr;
    if (auto* F = dynamic_cast<TDContainer*>(Object)) return F;
    if (auto* P = dynamic_cast<TDClass*>(Object)) return P->ParentFolder;
    return nullptr;
}

// A project of Folder with the caption and URL text of Made.
TDClass* SameProjectIn(TDContainer& Folder, const TDClass& Made) {
    // Looks at the folder's direct children only and compares both texts exactly, so another
    // letter case or one more line in the URL text makes a different project.
    for (const auto& C : Folder.Children)
        if (auto* P = dynamic_cast<TDClass*>(C.get()))
            if (P->Caption == Made.Caption && P->URL == Made.URL) return P;
    return nullptr;
}

}  // namespace

// ---- Host defaults -------------------------------------------------------------------------------

bool TCommandLineHost::LoadQueueFile(const std::string& FileName, std::string& Message) {
    // False together with a filled Message is the contract for failure: HandleArg hands that text
    // to Report and goes on with the command line.
    Message = "queue files are not available yet: " + FileName + " was not loaded";
    return false;
}

bool TCommandLineHost::SaveQueueFile(const std::string& FileName, std::string& Message) {
    Message = "queue files are not available yet: " + FileName + " was not written";
    return false;
}

void TCommandLineHost::SetSpeedLevel(std::int32_t Level) {
    UpdateOptions([Level](ProgramOptions& O) { O.SpeedMode = Level; });
    ApplyOptions(false);
}

void TCommandLineHost::NotAvailable(const std::string& What) {
    Report("not available without the window: " + What);
}

// ---- Arguments -------------------------------------------------------------------------------

namespace {

// The extensions of file arguments.
constexpr std::string_view kFileArgumentExtensions[] = {".qbq", ".szq", ".zqtpl", ".zqt", ".bzq"};

bool HasFileArgumentExtension(std::string_view Lower) {
    // Lower has to be in lower case already, since the endings are compared as they stand.
    for (std::string_view Ext : kFileArgumentExtensions)
        if (EndsWithText(Lower, Ext)) return true;
    return false;
}

}  // namespace

bool IsFileArgument(std::string_view Argument, bool SwitchesEnded) {
    // A leading slash can mean a switch or an absolute path, and only the disk can tell.
    // "/suspendtofile=q.qbq" ends like a queue file, but with no file of that name it stays a
    // switch. Without the slash, or after "--", the ending alone decides and the disk is not
    // asked.
    const std::string Lower = LowerAscii(Argument);
    if (!HasFileArgumentExtension(Lower)) return false;
    if (Lower.empty() || Lower[0] != '/' || SwitchesEnded) return true;
    // An absolute path: a file argument when the file is there.
    return FileExistsNotDir(FromSystemPath(std::string(Argument)));
}

TArgKind TCommandLine::HandleArg(std::string_view Argument) {
    if (Argument.empty()) return TArgKind::Empty;
    // "--" ends the switches: what follows is a file or a project's name.
    if (Argument == "--" && !switchesEnded_) {
        // Just the first "--" is taken this way. A second one finds switchesEnded_ set, passes the
        // file test and is looked up as a project's name.
        switchesEnded_ = true;
        return TArgKind::Switch;
    }
    // Lower serves for matching only. Values are cut from Arg, so that file names, captions and
    // folders keep the letter case they were typed in.
    const std::string Lower = LowerAscii(Argument);
    const std::string Arg(Argument);
    // The value of a prefix switch, from the argument as typed.
    auto ValueAfter = [&](std::string_view Prefix) { return Arg.substr(Prefix.size()); };
    auto Is = [&](std::string_view S) { return Lower == S; };
    auto Has = [&](std::string_view P) { return Lower.compare(0, P.size(), P) == 0; };

    if (IsFileArgument(Argument, switchesEnded_)) {
        if (EndsWithText(Lower, ".qbq")) {
            std::string Message;
            if (!host_.LoadQueueFile(Arg, Message)) host_.Report(Message);
            host_.RefreshSelected();
            return TArgKind::QueueFile;
        }
        if (EndsWithText(Lower, ".szq")) {
            host_.LoadSequenceFile(Arg);
            host_.StartSequencer();
            // Remembered so that a "/close" later on the line does not stop this sequence. With
            // "/close" first, the sequencer is stopped there and started again here.
            Flags.SequenceFromCommandLine = true;
            return TArgKind::SequenceFile;
        }
        // Templates are tested for existence a second time, because a name without a leading slash
        // got here by its ending alone. If there is no such file, "x.zqt" leaves this block and
        // ends up in SelectProject as a possible project name.
        if ((EndsWithText(Lower, ".zqtpl") || EndsWithText(Lower, ".zqt")) &&
            FileExistsNotDir(FromSystemPath(Arg))) {
            host_.AddTemplateFile(Arg);
            return TArgKind::TemplateFile;
        }
        if (EndsWithText(Lower, ".bzq")) {
            host_.OpenBackupFile(Arg);
            return TArgKind::BackupFile;
        }
    }
    // Past "--" the switch tests below are skipped, so even "/close" is treated as a name.
    if (switchesEnded_) return SelectProject(Argument);

    // Is wants the whole argument, Has only its beginning, so "/1parserx" works like "/1parser".
    // The "=" inside a prefix such as "/log=" keeps it from catching "/logfilter=". A new prefix
    // must not be the beginning of a switch tested further down, or it would hide that switch.
    if (Has("/restore=")) {
        host_.RestoreBackup(ValueAfter("/restore="));
    } else if (Is("/useshutdown")) {
        ClientSettings().GracefulShutdown = true;
    } else if (Is("/close") || Is("/closenocountdown")) {
        Flags.CloseWhenDone = true;
        if (Is("/closenocountdown")) Flags.CountdownOnClose = false;
        if (!Flags.SequenceFromCommandLine) host_.StopSequencer();
    } else if (Is("/exit")) {
        Flags.ExitWithoutConfirmation = true;
        host_.CloseNow();
    } else if (Is("/minimize")) {
        Flags.MinimizeAtStart = true;
    } else if (Is("/noqueue")) {
        Flags.NoQueueDisplay = true;
    } else if (Is("/nobookmarks")) {
        Flags.NoBookmarks = true;
    } else if (Is("/nowizard") || Is("/silent")) {
        // Accepted; nothing to do.
    } else if (Is("/shutdown")) {
        Flags.ShutdownWhenDone = true;
    } else if (Is("/hangup")) {
        Flags.HangupWhenDone = true;
    } else if (Is("/browse")) {
        Flags.Browse = true;
    } else if (Is("/slowserver")) {
        Flags.SlowServer = true;
    } else if (Is("/nosavetofile")) {
        Flags.KeepFiles = true;
    } else if (Is("/nowelcomepage")) {
        Flags.NoWelcomePage = true;
    } else if (Has("/backup=")) {
        Flags.BackupTarget = ValueAfter("/backup=");
    } else if (Is("/startsequencer")) {
        host_.StartSequencer();
    } else if (Is("/nomenuimages")) {
        Flags.NoMenuImages = true;
    } else if (Has("/iid=")) {
        // An id that is not a number or belongs to no project changes nothing, and the argument
        // counts as a plain switch. A project that is found is treated just as if it had been
        // named: it is selected and the pending actions run on it.
        const std::int32_t Id = WholeNumber(TrimBlanks(ValueAfter("/iid=")));
        if (Id >= 0) {
            if (TDClass* P = FindProjectById(Id)) {
                host_.SelectObject(P);
                RunCommandLineActions();
                return TArgKind::ProjectSelected;
            }
        }
    } else if (Has("/loadandexport=")) {
        // Shares ExportParam with "/export=", so the later of the two wins. LoadAndExport then
        // tells RunCommandLineActions whether to start the project first. Either switch has to
        // come before the project's name, because the name triggers the action.
        Flags.ExportParam = ValueAfter("/loadandexport=");
        Flags.LoadAndExport = true;
    } else if (Has("/export=")) {
        Flags.ExportParam = ValueAfter("/export=");
        Flags.LoadAndExport = false;
    } else if (Has("/log=")) {
        Flags.LogFile = ValueAfter("/log=");
        if (!Flags.LogFile.empty()) ForceFileDirectories(FromSystemPath(Flags.LogFile));
    } else if (Has("/1parser")) {
        host_.SetOneParser();
    } else if (Has("/logfilter=")) {
        Flags.LogFilter = ValueAfter("/logfilter=") + std::string(29, ' ');
    } else if (Has("/maxlogsize=")) {
        Flags.MaxLogSize = LogSizeLimitFromText(ValueAfter("/maxlogsize="));
    } else if (Has("/findcontents=")) {
        host_.StartContentSearch(ValueAfter("/findcontents="));
    } else if (Has("/suspendtofile=")) {
        std::string Message;
        if (!host_.SaveQueueFile(ValueAfter("/suspendtofile="), Message)) host_.Report(Message);
        host_.RefreshSelected();
    } else if (Has("/channels=")) {
        // The range is tested on the 64-bit value, before it is narrowed, so a huge number cannot
        // wrap round into the allowed range. A value outside it leaves the current count as it is.
        const std::int64_t N = NumberOrZero(ValueAfter("/channels="));
        if (N >= kMinChannels && N <= kMaxChannels) {
            UpdateOptions([N](ProgramOptions& O) { O.HTTPCount = std::int32_t(N); });
            ApplyOptions(false);
            host_.QuickSettingsChanged();
        }
    } else if (Has("/downloadsdelay=")) {
        const DelayRange R = ParseDelayRange(ValueAfter("/downloadsdelay="));
        UpdateOptions([&R](ProgramOptions& O) {
            O.NPause = R.Upper;
            O.NRndPause = R.Lower;
            O.ZeroRndPause = R.ZeroLower;
        });
        ApplyOptions(false);
        host_.QuickSettingsChanged();
    } else if (Has("/speed=")) {
        // Text that is not a number reads as 0, which is a valid level, so "/speed=abc" sets level
        // 0. Numbers outside 0 to 3 are ignored.
        const std::int64_t N = NumberOrZero(ValueAfter("/speed="));
        if (N >= 0 && N <= 3) host_.SetSpeedLevel(std::int32_t(N));
    } else if (Has("/maximizeib")) {
        host_.MaximizeBrowser();
    } else if (Has("/logdisconnects")) {
        Flags.LogDisconnects = true;
    } else if (Has("/hwnd")) {
        // The value starts after the first "=", wherever that is; without one the window set
        // before is kept.
        const std::size_t Eq = Arg.find('=');
        if (Eq != std::string::npos) Flags.NotifyWindow = NumberOrZero(Arg.substr(Eq + 1));
    } else if (Is("/nolog")) {
        // Undoes a "/log=" given earlier, while one given later sets the file again. "/donotshow"
        // and "/forceshow" overrule each other in the same way.
        Flags.LogFile.clear();
    } else if (Is("/nomap")) {
        Engine().NoMap = true;
    } else if (Is("/skipdescr")) {
        Engine().SkipDescr = true;
    } else if (Is("/nourls")) {
        Engine().NoUrls = true;
    } else if (Is("/nodb")) {
        Engine().NoDatabase = true;
    } else if (Is("/skipovrcache")) {
        SetSkipOverflowCache(true);
    } else if (Is("/suspend")) {
        host_.SetPaused(true);
    } else if (Is("/resume")) {
        host_.SetPaused(false);
    } else if (Is("/notray")) {
        host_.HideTrayIcon();
    } else if (Is("/donotshow")) {
        Flags.NeverShow = true;
    } else if (Is("/forceshow")) {
        Flags.NeverShow = false;
        host_.ShowWindow();
    } else if (Has("/new=")) {
        // The result is NewProjects even when nothing was made, for example because the list file
        // does not exist. The new projects are started only by a "run=true" among the items.
        CreateProjectsFromParameters(SplitNewItems(ValueAfter("/new=")));
        return TArgKind::NewProjects;
    } else {
        // Anything not recognised above is tried as a selection, with or without a leading slash:
        // "3", "News/all" or "News/Daily".
        return SelectProject(Argument);
    }
    return TArgKind::Switch;
}

std::vector<std::string> SplitNewItems(std::string_view Value) {
    // Starting with one item means that an empty value gives one empty item, not none. A backslash
    // is special only right before a comma: "url=a,caption=x\,y" gives "url=a" and "caption=x,y",
    // while the backslashes of a path such as "C:\lists" stay.
    std::vector<std::string> Items(1);
    for (std::size_t I = 0; I < Value.size(); ++I) {
        if (Value[I] == '\\' && I + 1 < Value.size() && Value[I + 1] == ',') {
            Items.back() += ',';
            ++I;
        } else if (Value[I] == ',') {
            Items.emplace_back();
        } else {
            Items.back() += Value[I];
        }
    }
    return Items;
}

namespace {

// Switches HandleArg knows, and the start's own ("/instance", "/nosplash" and those the
// window's start takes): exact names, then names taken as prefixes.
constexpr std::string_view kExactSwitches[] = {
    "/useshutdown", "/close",       "/closenocountdown", "/exit",          "/minimize",
    "/noqueue",     "/nobookmarks", "/nowizard",         "/silent",        "/shutdown",
    "/hangup",      "/browse",      "/slowserver",       "/nosavetofile",  "/nowelcomepage",
    "/startsequencer", "/nomenuimages", "/nolog",        "/nomap",         "/skipdescr",
    "/nourls",      "/nodb",        "/skipovrcache",     "/suspend",       "/resume",
    "/notray",      "/donotshow",   "/forceshow",        "/instance",      "/nosplash",
    "/ie11",        "/oleinit",     "/elevated"};
// These two tables have to be kept in step with the tests in HandleArg: a switch known there but
// listed in neither is refused by CheckStartArguments. A switch tested with Has belongs here, one
// tested with Is in the table above.
constexpr std::string_view kPrefixSwitches[] = {
    "/restore=", "/backup=", "/iid=", "/loadandexport=", "/export=", "/log=", "/1parser",
    "/logfilter=", "/maxlogsize=", "/findcontents=", "/suspendtofile=", "/channels=",
    "/downloadsdelay=", "/speed=", "/maximizeib", "/logdisconnects", "/hwnd", "/new=",
    "/projectsdir="};

// Items of "/new=" by name; "url=" and "textfile=" may come more than once.
constexpr std::string_view kNewItems[] = {"url",   "textfile", "list",  "template",
                                          "folder", "caption", "name",  "referer",
                                          "level", "run",      "source"};

constexpr std::string_view kCommaHint =
    " (a comma ends a /new= item: write a comma inside a caption as \"\\,\")";

// The problem with one start address, or "". An option line ("warcfile=...", "Referer=...")
// has its "=" before any "://"; an address without "://" is a host the program completes.
std::string CheckStartAddress(const std::string& Url) {
    const std::size_t Sep = Url.find("://");
    if (Sep == std::string::npos || Url.substr(0, Sep).find('=') != std::string::npos) return {};
    const std::string Scheme = LowerAscii(Url.substr(0, Sep));
    // "whois" is a scheme the client knows but not one a project may start from, so it is sorted
    // out separately and gets the same message as an unknown scheme.
    if (IsClientScheme(Scheme) && Scheme != "whois") return {};
    return "url=" + Url + ": the scheme \"" + Url.substr(0, Sep) +
           "\" is not supported (http, https, ftp, file, mms, mmst, rtsp, pnm, bttp)";
}

std::string CheckNewItems(const std::string& Value) {
    const std::vector<std::string> Items = SplitNewItems(Value);
    bool Addresses = false, List = false, CaptionSeen = false;
    for (const std::string& Item : Items) {
        if (Item.empty()) continue;  // "url=x," ends with an empty item
        const std::size_t Eq = Item.find('=');
        // An item without "=" gets an empty name, which is not in the table, so it is reported as
        // unknown.
        const std::string Name = LowerAscii(Item.substr(0, Eq == std::string::npos ? 0 : Eq));
        const bool Known = Eq != std::string::npos &&
                           std::find(std::begin(kNewItems), std::end(kNewItems), Name) !=
                               std::end(kNewItems);
        if (!Known) {
            std::string Message = "/new=: unknown item \"" + Item + "\"";
            // An unescaped comma in a caption usually shows up here: "caption=News, sports" splits
            // into "caption=News" and " sports", and the second part is no known item. The hint is
            // added only once a caption or name has gone by.
            if (CaptionSeen) Message += kCommaHint;
            return Message;
        }
        // Keys are compared as the project maker compares them: "url=" and "textfile=" in
        // lower case, the others through ParamValue, exactly.
        const std::string Val = Item.substr(Eq + 1);
        if (Name == "caption" || Name == "name") CaptionSeen = true;
        if (Item.compare(0, 4, "url=") == 0) {
            Addresses = true;
            if (TrimBlanks(Val).empty()) return "/new=: url= names no address";
            if (std::string Problem = CheckStartAddress(std::string(TrimBlanks(Val)));
                !Problem.empty())
                return "/new=: " + Problem;
        } else if (Item.compare(0, 9, "textfile=") == 0) {
            Addresses = true;
            if (!FileExistsNotDir(FromSystemPath(Val)))
                return "/new=: textfile=" + Val + ": no such file";
        } else if (Item.compare(0, 5, "list=") == 0) {
            List = true;
            if (!FileExistsNotDir(FromSystemPath(Val)))
                return "/new=: list=" + Val + ": no such file";
        } else if (Item.compare(0, 6, "level=") == 0) {
            if (WholeNumber(TrimBlanks(Val)) < 0)
                return "/new=: level=" + Val +
                       ": not a whole number from 0 to 999999999 (1000000 or more: no limit)";
        } else if (Item.compare(0, 4, "run=") == 0) {
            const std::string L = LowerAscii(TrimBlanks(Val));
            if (L != "true" && L != "false") return "/new=: run=" + Val + ": give true or false";
        } else if (Eq != Name.size() || Item.compare(0, Eq, Name) != 0) {
            // "URL=x" gets here: its lowered name is in the table, but the exact tests above do
            // not match it. CreateProjectsFromParameters would not find it either, so it is
            // refused instead of being silently left out.
            return "/new=: write the item name \"" + Item.substr(0, Eq) + "\" in lower case";
        }
    }
    if (!Addresses && !List)
        return "/new=" + Value + ": no url= item (give url=<address>, textfile=<file> or list=<file>)";
    return {};
}

}  // namespace

std::string CheckStartArguments(const std::vector<std::string>& Arguments) {
    for (const std::string& Arg : Arguments) {
        if (Arg == "--") break;  // what follows names files or projects
        // Arguments without a leading slash are not judged here, as they may name a project or a
        // folder; those are looked up when HandleArg takes them.
        if (Arg.empty() || Arg[0] != '/') continue;
        const std::string Lower = LowerAscii(Arg);
        if (HasFileArgumentExtension(Lower)) {
            if (!FileExistsNotDir(FromSystemPath(Arg))) return Arg + ": no such file";
            continue;
        }
        if (Lower.compare(0, 5, "/new=") == 0) {
            if (std::string Problem = CheckNewItems(Arg.substr(5)); !Problem.empty())
                return Problem;
            continue;
        }
        const bool Exact = std::find(std::begin(kExactSwitches), std::end(kExactSwitches),
                                     Lower) != std::end(kExactSwitches);
        bool Prefix = false;
        for (std::string_view P : kPrefixSwitches)
            Prefix = Prefix || Lower.compare(0, P.size(), P) == 0;
        if (!Exact && !Prefix) return "unknown switch \"" + Arg + "\"";
    }
    return {};
}

TArgKind TCommandLine::SelectProject(std::string_view Argument) {
    // Only FindSelection sets All, and then Object is a folder, which is what makes the
    // static_cast below valid.
    const TSelection S = FindSelection(Argument);
    if (!S.Object) return TArgKind::NothingSelected;
    if (S.All) {
        auto* Folder = static_cast<TDContainer*>(S.Object);
        std::vector<TDClass*> Projects;
        for (const auto& C : Folder->Children)
            if (auto* P = dynamic_cast<TDClass*>(C.get())) Projects.push_back(P);
        // The projects were collected first, so the host is called without an iterator into
        // Children being held. Only direct children that are projects are started.
        for (TDClass* P : Projects) {
            host_.SelectObject(P);
            Start(*P);
        }
        // "/close" alone only states the wish; it is armed here, after the starts. It therefore
        // has to stand before the folder's name, since one that follows comes too late for this
        // line.
        if (Flags.CloseWhenDone) Flags.CloseArmed = true;
        return TArgKind::FolderStarted;
    }
    host_.SelectObject(S.Object);
    RunCommandLineActions();
    return TArgKind::ProjectSelected;
}

TSelection FindSelection(std::string_view Argument) {
    TSelection S;
    auto& Roots = RootFolders();
    const std::string Arg(Argument);
    TDContainer* Folder = nullptr;
    std::string Part;
    // A bare number means a child of the first root folder, counted from 0. Any other argument is
    // split at its last slash, so "a/b/2" is child 2 of the folder "a/b": a folder's caption may
    // hold slashes, a child's may not. A bare name without a slash, "all" included, selects
    // nothing.
    const std::int32_t N = WholeNumber(Arg);
    if (N >= 0) {
        if (Roots.empty()) return S;
        Folder = Roots.front().get();
        Part = Arg;
    } else {
        const std::size_t Slash = Arg.rfind('/');
        if (Slash == std::string::npos) return S;
        const std::string Name = LowerAscii(Arg.substr(0, Slash));
        Part = Arg.substr(Slash + 1);
        for (const auto& F : Roots)
            if (F && LowerAscii(F->Caption) == Name) {
                Folder = F.get();
                break;
            }
    }
    if (!Folder) return S;
    if (LowerAscii(Part) == "all") {
        S.Object = Folder;
        S.All = true;
        return S;
    }
    // A number is taken as a position before captions are compared, so a project whose caption is
    // "12" cannot be reached by that caption. A position past the end leaves Object null, which
    // SelectProject reports as NothingSelected.
    const std::int32_t Index = WholeNumber(Part);
    if (Index >= 0) {
        if (Index < Folder->ChildCount()) S.Object = Folder->Children[std::size_t(Index)].get();
        return S;
    }
    const std::string LowerPart = LowerAscii(Part);
    for (const auto& C : Folder->Children)
        if (C && LowerAscii(C->Caption) == LowerPart) {
            S.Object = C.get();
            break;
        }
    return S;
}

void TCommandLine::RunCommandLineActions() {
    // One kind of action runs per selection: browsing comes before a backup, and a backup before
    // an export or a start.
    TQBClass* Selected = host_.SelectedObject();
    if (Flags.Browse) {
        host_.BrowseSelected();
    } else if (!Flags.BackupTarget.empty()) {
        host_.BackupSelected(Flags.BackupTarget);
    } else {
        if (Flags.LoadAndExport && Selected) {
            if (auto* P = dynamic_cast<TDClass*>(Selected)) {
                Start(*P);
            } else if (auto* F = dynamic_cast<TDContainer*>(Selected)) {
                for (const auto& C : F->Children)
                    if (auto* Child = dynamic_cast<TDClass*>(C.get())) Start(*Child);
            }
            if (Flags.CloseWhenDone) Flags.CloseArmed = true;
        }
        if (auto* P = dynamic_cast<TDClass*>(Selected); P && !Flags.ExportParam.empty()) {
            // This replaces whatever AdditionalOptions held. With "/export=" the project is not
            // started, so its completion actions are called here, on what it already has; with
            // "/loadandexport=" it was started above and they are not called here.
            P->AdditionalOptions = "AutoExport=" + Flags.ExportParam;
            if (!Flags.LoadAndExport) host_.RunCompletionActions(*P);
        }
    }
    // Browse serves one selection only. BackupTarget and ExportParam stay set and apply to
    // projects named later on the line too.
    Flags.Browse = false;
}

void TCommandLine::Start(TDClass& Project) {
    // Entered before the host is called, so the project is already listed while StartProject runs.
    // The list holds plain pointers, so ForgetProject has to be called for a project that goes
    // away.
    started_.push_back(&Project);
    host_.StartProject(Project);
}

void TCommandLine::ForgetProject(TDClass* Project) {
    // Removes every entry for the project, as one started twice is listed twice.
    std::erase(started_, Project);
}

// ---- New projects ----------------------------------------------------------------------------

std::vector<TDClass*> TCommandLine::CreateProjectsFromParameters(
    const std::vector<std::string>& Params) {
    std::vector<TDClass*> Made;
    // Start URLs.
    std::vector<std::string> Collected;
    // Addresses lose their "url=", but "textfile=" lines keep their prefix, by which the loop
    // below knows that the project comes from a definition file.
    for (const auto& P : Params) {
        if (P.compare(0, 4, "url=") == 0)
            Collected.push_back(P.substr(4));
        else if (P.compare(0, 9, "textfile=") == 0)
            Collected.push_back(P);
    }
    std::vector<std::string> ListLines;
    // A "list=" item counts only when there is neither a "url=" nor a "textfile=" item.
    const bool ListMode = Collected.empty();
    if (ListMode) {
        const std::string List = ParamValue(Params, "list");
        // This return and the one for a list of blank lines come before a folder is looked up or
        // made, so a useless list leaves the tree as it was.
        if (List.empty() || !FileExistsNotDir(FromSystemPath(List))) return Made;
        for (auto& L : SplitLines(LoadFileToStr(FromSystemPath(List))))
            if (!TrimBlanks(L).empty()) ListLines.push_back(std::string(TrimBlanks(L)));
        if (ListLines.empty()) return Made;
    }
    // Template: the template list lives with the window; the defaults serve here.
    // Target folder.
    bool HasFolder = false;
    const std::string FolderName = ParamValue(Params, "folder", &HasFolder);
    TDContainer* Target = nullptr;
    if (HasFolder) {
        Target = FindFolderByName(LowerAscii(FolderName));
        if (Target) {
            host_.SelectObject(Target);
        } else {
            auto F = std::make_unique<TDContainer>();
            F->Caption = FolderName;
            // The pointer is taken before the move, which leaves F empty. The folder itself does
            // not move, so Target stays valid while RootFolders owns it.
            Target = F.get();
            RootFolders().push_back(std::move(F));
            host_.ObjectAdded(*Target);
        }
    } else {
        // Without a "folder=" item the projects go to the selected folder or that of the selected
        // project, else to the first root folder, else to a new default folder.
        Target = FolderOf(host_.SelectedObject());
        if (!Target && !RootFolders().empty()) Target = RootFolders().front().get();
    }
    if (!Target) Target = CreateDefaultFolder();
    // Whether the new projects start at once.
    const bool Run = LowerAscii(ParamValue(Params, "run")) == "true";
    // One project per list line, or one.
    const std::size_t Count = ListMode ? ListLines.size() : 1;
    for (std::size_t I = 0; I < Count; ++I) {
        // The project is filled in while it is still outside the tree. If it proves to be a
        // repeat, the continue below destroys it together with Owned, and neither the tree nor the
        // host has heard of it.
        auto Owned = std::make_unique<TDClass>();
        TDClass* P = Owned.get();
        P->SetDefaults();
        bool HasCaption = false;
        std::string Caption = ParamValue(Params, "caption", &HasCaption);
        // "name" counts only when there is no "caption" item at all. An empty "caption=" is still
        // a caption given: it overrides the one from a definition file, and the first line of the
        // URL text then takes its place.
        if (!HasCaption) Caption = ParamValue(Params, "name");
        P->Caption = Caption;
        std::string Url;
        if (ListMode) {
            Url = ListLines[I];
        } else if (Collected.front().compare(0, 9, "textfile=") == 0) {
            // When the first entry is a definition file, it supplies the whole text and any
            // further "url=" entries are not read.
            const std::string File = FromSystemPath(Collected.front().substr(9));
            // A definition from a file is a project from outside: its programs stay inert.
            if (FileExistsNotDir(File)) {
                P->AssignFromText(LoadFileToStr(File), true);
                P->OptionsUntrusted = true;
                if (HasCaption || !Caption.empty()) P->Caption = Caption;
            }
            Url = P->URL;
        } else {
            // Several "url=" items make one project, not several: "url=a,url=b" becomes the
            // two-line text "a\r\nb". For a project per address there is "list=".
            for (std::size_t K = 0; K < Collected.size(); ++K) {
                if (K) Url += "\r\n";
                Url += Collected[K];
            }
        }
        if (P->Caption.empty()) P->Caption = Url.substr(0, Url.find('\r'));
        bool HasReferer = false;
        const std::string Referer = ParamValue(Params, "referer", &HasReferer);
        // The referer becomes a line of the URL text, so it takes part in the comparison with
        // existing projects: the same address with another referer is a new project.
        if (HasReferer) Url += "\r\nReferer=" + Referer;
        P->URL.clear();
        P->SetUrl(Url);
        const std::string Level = ParamValue(Params, "level");
        // Without a "level=" item the text is empty and reads as -1, so the level from SetDefaults
        // or the definition file stays.
        const std::int32_t Lev = WholeNumber(TrimBlanks(Level));
        if (Lev >= 0) P->Lev = Lev;
        P->SuspendFile.clear();
        // The same command given again names the project it made before: that project runs
        // again (in its own run mode, so an update run) instead of a second copy.
        if (TDClass* Same = SameProjectIn(*Target, *P)) {
            if (Lev >= 0) Same->Lev = Lev;
            host_.SelectObject(Same);
            Made.push_back(Same);
            if (Run) Start(*Same);
            continue;
        }
        // The number is taken only now, when the project is known to be new, so a repeated command
        // uses none up. The next line empties Owned, and from then on the project is reached
        // through P. The host is told after AddChild, when the project has its place in the tree.
        P->IID = TakeNextIID();
        Target->AddChild(std::move(Owned));
        host_.ObjectAdded(*P);
        host_.SelectObject(P);
        Made.push_back(P);
        if (Run) Start(*P);
    }
    return Made;
}

// The folder belongs to RootFolders and the caller gets a plain pointer. In an empty tree it
// becomes the first root folder, the one a bare number on the command line refers to.
TDContainer* CreateDefaultFolder() {
    auto F = std::make_unique<TDContainer>();
    F->Caption = std::string(kDefaultFolderCaption);
    TDContainer* Raw = F.get();
    RootFolders().push_back(std::move(F));
    return Raw;
}

void DisableRunBeforeAfter(TDClass& Project) {
    std::vector<std::string> Lines = SplitLines(Project.URL);
    bool Changed = false;
    for (auto& L : Lines) {
        const std::string_view T = TrimBlanks(L);
        if (StartsWithLower(T, "runbefore") || StartsWithLower(T, "runafter") ||
            StartsWithLower(T, "browsebefore") || StartsWithLower(T, "dllfilter=")) {
            // The test ignores leading blanks, but the mark goes to the very start of the line. A
            // marked line no longer matches, so a second call changes nothing.
            L.insert(0, "#");
            Changed = true;
        }
    }
    // With no match the text is left exactly as it was. Otherwise it is put together anew, with CR
    // LF between all lines and none after the last.
    if (!Changed) return;
    std::string Text;
    for (std::size_t I = 0; I < Lines.size(); ++I) {
        if (I) Text += "\r\n";
        Text += Lines[I];
    }
    Project.SetUrl(Text);
}

std::int64_t LogSizeLimitFromText(std::string_view Text) {
    // The unit follows from the size of the number. "5" is multiplied twice and gives 5242880, so
    // it counts megabytes; "2000" passes the limit after one step and gives 2048000, so it counts
    // kilobytes; from 1048576 on it is a number of bytes. 0 stays 0.
    std::int64_t N = NumberOrZero(Text);
    if (N < 1048576) N *= 1024;
    if (N < 1048576) N *= 1024;
    return N;
}

// ---- Close when done -----------------------------------------------------------------------------

bool TCloseWhenDone::Tick(bool Done, bool CloseWhenDone, std::int32_t TickMs) {
    // Only unbroken idle time counts: one tick with work going on, or while not armed, starts it
    // again from 0. With a limit of 3000 and ticks of 1000, the third idle tick in a row returns
    // true. The sum is capped at the limit, so it cannot keep growing while CloseWhenDone is off.
    if (armed_ && Done) {
        idleMs_ = std::min(idleLimit_, idleMs_ + TickMs);
    } else {
        idleMs_ = 0;
    }
    if (idleMs_ < idleLimit_ || !CloseWhenDone) return false;
    // Disarming makes the answer true once; another true needs the object to be armed again.
    armed_ = false;
    idleMs_ = 0;
    return true;
}

// ---- The project list file ---------------------------------------------------------------------

namespace {

constexpr std::string_view kListBase = "quelby";
constexpr std::int64_t kPlausibleSize = 1000;
constexpr std::int64_t kMaxListLinesRead = 16;

}  // namespace

bool ProjectListLooksUsable(const std::string& FileName) {
    const std::int64_t Size = FileSize64ByName(FileName);
    if (Size < 0) return false;
    // A file of 1000 bytes or more is accepted without being opened. A smaller one needs at least
    // 3 lines and is accepted with 10 or more; with 3 to 9 lines, one that is exactly "type=32767"
    // or "text=" after the first line rules it out. "text=abc" does not.
    if (Size >= kPlausibleSize) return true;
    const std::vector<std::string> Lines = SplitLines(LoadFileToStr(FileName));
    if (Lines.size() < 3) return false;
    if (Lines.size() >= 10) return true;
    for (std::size_t I = 1; I < Lines.size() && std::int64_t(I) < kMaxListLinesRead; ++I) {
        const std::string L = LowerAscii(Lines[I]);
        if (L == "type=32767" || L == "text=") return false;
    }
    return true;
}

bool AnyProjectListFile(const std::string& DataFolder) {
    // Tests for existence only, so empty files count as well. These endings have to match those in
    // ChooseProjectListFile: when the only file is an empty ".bak", nothing can be chosen there
    // but this returns true, and LoadProjectList reports a failure instead of a first start.
    for (std::string_view Ext : {".dat", ".$$$", ".bak", ".bk1", ".bk2", ".bk3", ".bw1", ".bw2",
                                 ".bw3", ".bw4", ".bw5", ".bw6", ".bw7"})
        if (FileExistsNotDir(DataFolder + std::string(kListBase) + std::string(Ext))) return true;
    return false;
}

std::string ChooseProjectListFile(const std::string& DataFolder) {
    // The name is simply appended, so DataFolder has to end with its separator, here and in the
    // other functions for the list.
    const std::string Main = DataFolder + std::string(kListBase) + ".dat";
    if (FileExistsNotDir(Main) && ProjectListLooksUsable(Main)) return Main;
    static constexpr std::string_view kCandidates[] = {".$$$", ".bak", ".bk1", ".bk2", ".bk3",
                                                       ".bw1", ".bw2", ".bw3", ".bw4", ".bw5",
                                                       ".bw6", ".bw7"};
    std::string Best;
    std::int64_t BestSize = 0;
    for (std::string_view Ext : kCandidates) {
        const std::string Name = DataFolder + std::string(kListBase) + std::string(Ext);
        const std::int64_t Size = FileSize64ByName(Name);
        // The largest file wins, and on equal sizes the one listed earlier. Since BestSize starts
        // at 0, missing and empty files are never chosen, and the result is empty when there is
        // nothing else.
        if (Size > BestSize) {
            Best = Name;
            BestSize = Size;
        }
    }
    return Best;
}

bool LoadProjectList(const std::string& DataFolder) {
    const std::string File = ChooseProjectListFile(DataFolder);
    // No list at all is a first start, not a failure.
    if (File.empty()) return !AnyProjectListFile(DataFolder);
    try {
        LoadProjectTree(File, kDefaultFolderCaption);
    } catch (const std::exception& E) {
        WriteDebugLog(std::string("project list: reading stopped: ") + E.what(), true);
    } catch (...) {
        WriteDebugLog("project list: reading stopped", true);
    }
    // An exception is logged and goes no further. A reading that stopped halfway still counts as
    // loaded when at least one folder is in the tree.
    return !RootFolders().empty();
}

bool WriteProjectListTemporary(const std::string& DataFolder, bool LoadFailed, bool& Written,
                               std::string& Error) {
    Error.clear();
    Written = false;
    auto& Roots = RootFolders();
    std::size_t Nodes = 0;
    for (const auto& F : Roots)
        if (F) Nodes += 1 + std::size_t(F->ChildCount());
    // After a failed load, a single folder without children is not worth saving and would replace
    // a list that may still be readable. One folder with one project makes Nodes 2 and is saved.
    // Skipping returns true with Written false, as it is no error.
    if (Roots.empty() || (LoadFailed && Nodes == 1)) return true;
    const std::string Temp = DataFolder + std::string(kListBase) + ".$$$";
    ForceDirectoriesFull(DataFolder);
    bool Ok = true;
    try {
        if (!SaveProjectTree(Temp, Roots, "ZqVersion=Tarnwell 0.1.0")) {
            Error += "Error 1: the list could not be written to " + Temp + "\r\n";
            Ok = false;
        }
    } catch (const std::exception& E) {
        Error += std::string("Error 1: ") + E.what() + "\r\n";
        Ok = false;
    }
    if (!Ok) {
        // A half-written file must not stay: ChooseProjectListFile considers ".$$$" too and could
        // pick it by its size.
        DeleteFile(Temp);
        return false;
    }
    Written = true;
    return true;
}

bool PutProjectListInPlace(const std::string& DataFolder, std::string& Error) {
    Error.clear();
    const std::string Base = DataFolder + std::string(kListBase);
    const std::string Temp = Base + ".$$$";
    const std::string Main = Base + ".dat";
    // The previous list is kept (now and then older copies too) before the new one replaces it;
    // a copy that fails is reported, and the new list is written all the same.
    std::vector<std::string> CopiesFailed = RotateBackupCopies(DataFolder, kListBase, DefaultBackupDraw());
    if (!CopyListFile(DataFolder, Temp, Main)) {
        Error += "quelby.dat cannot be replaced (the previous list stays)\r\n";
        DeleteFile(Temp);
        return false;
    }
    // The temporary goes away after success as well as after failure, so it is not left as a
    // candidate for the next load.
    DeleteFile(Temp);
    const TDateTime Today = Now();
    if (!RefreshWeekdayCopy(DataFolder, kListBase, Today))
        CopiesFailed.push_back(std::string(kListBase) + ".bw" + std::to_string(DayOfWeek(Today)));
    for (const std::string& Name : CopiesFailed)
        Error += "the backup copy " + Name + " could not be written\r\n";
    // True means that the new list is in place, even if backup copies failed. Error can then still
    // hold text, so a caller has to look at both.
    return true;
}

bool SaveProjectList(const std::string& DataFolder, bool LoadFailed, std::string& Error) {
    bool Written = false;
    if (!WriteProjectListTemporary(DataFolder, LoadFailed, Written, Error)) return false;
    // When the save was skipped there is no temporary file to put in place, and the call counts as
    // a success.
    return !Written || PutProjectListInPlace(DataFolder, Error);
}

std::string CheckDownloadFolder(const std::string& Folder) {
    std::string Name = Folder;
    while (Name.size() > 1 && Name.back() == '/') Name.pop_back();
    const std::string Said = "the download folder " + Name;
    struct stat St {};
    if (stat(Name.c_str(), &St) != 0) {
        // Only a folder that does not exist is made. Any other failure, such as a parent folder
        // that may not be entered, is reported as it is.
        if (errno != ENOENT)
            return Said + " cannot be used: " + std::strerror(errno);
        std::error_code Error;
        std::filesystem::create_directories(Name, Error);
        if (Error) return Said + " does not exist and cannot be made: " + Error.message();
        // Asked again because the first call failed and left St without the data that the folder
        // test below reads.
        if (stat(Name.c_str(), &St) != 0) return Said + " cannot be used: " + std::strerror(errno);
    }
    if (!S_ISDIR(St.st_mode)) return Said + " is a file, not a folder";
    // A file made and removed again: permissions, a read-only mount and access rules all count.
    const std::string Probe = Name + (Name.back() == '/' ? "" : "/") + ".tarnwell-write-check-" +
                              std::to_string(getpid());
    // O_EXCL and O_NOFOLLOW make sure that the probe is a new file and not an existing one or the
    // target of a link. The process number keeps two running copies of the program from colliding
    // on the name.
    const int Fd = open(Probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (Fd < 0) return "cannot write to " + Said + ": " + std::strerror(errno);
    close(Fd);
    if (unlink(Probe.c_str()) != 0) return "cannot remove a file in " + Said + ": " + std::strerror(errno);
    return {};
}

}  // namespace tw
