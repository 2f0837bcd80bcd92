/*
 * Reads, writes, takes and deletes single registry values, and finds programs through PATH and the
 * desktop's default applications. The value routines go through WithKey, which opens a Registry
 * for one call, runs a small lambda on it and turns failure into the caller's default. The program
 * finders mostly hand a list of names to FindInstalledProgram, while the command-line helpers work
 * on plain text. Paths change spelling at the border: ToSystemPath before a program goes to the
 * desktop, FromSystemPath before a found one is returned.
 */
#include "foundation/registry_values.h"

#include <unistd.h>

#include <initializer_list>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "platform/desktop_apps.h"

namespace tw {

namespace {

// Runs Action on a handle opened on Root\Key; Default when the key cannot be opened or the
// registry raises.
template <class T, class F>
T WithKey(RegRoot Root, std::string_view Key, bool Write, T Default, F Action) {
    // Only RegistryError becomes Default; any other exception passes through to the caller. The
    // Registry object lives for this one call, so Action must not keep a reference to it.
    try {
        Registry reg(Write ? kKeyAllAccess : kKeyRead);
        reg.SetRootKey(Root);
        if (!reg.OpenKey(Key, Write)) return Default;
        return Action(reg);
    } catch (const RegistryError&) {
        return Default;
    }
}

// Shared by RegisterFileType, which refuses other characters, and SplitCommandLine, which ends an
// extension at them. A change here alters both.
bool IsExtensionChar(char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' ||
           C == '~';
}

// The first program of Names on PATH; else the program of the default browser when its file
// name is one of Names and it exists. Internal spelling; empty when none.
std::string FindInstalledProgram(std::initializer_list<std::string_view> Names) {
    // The order of Names is the order of preference: the first one found wins, even when a later
    // one is the default browser.
    for (auto name : Names) {
        auto p = FindProgramOnPath(name);
        if (!p.empty()) return FromSystemPath(p.string());
    }
    for (const char* mime : {"text/html", "x-scheme-handler/http"}) {
        std::string id = DefaultApplicationFor(mime);
        if (id.empty()) continue;
        std::string program = FirstExecArgument(DesktopEntryExec(id));
        if (program.empty()) continue;
        // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole text is the file
        // name. "/usr/bin/opera" gives "opera".
        std::string file = program.substr(program.rfind('/') + 1);
        for (auto name : Names) {
            if (file != name) continue;
            // Looked up as the desktop entry spells it, directory included, not by the bare file
            // name that matched.
            auto p = FindProgramOnPath(program);
            if (!p.empty()) return FromSystemPath(p.string());
        }
    }
    return {};
}

}  // namespace

// ---- Single values ---------------------------------------------------------------------------

std::string ReadRegString(RegRoot Root, std::string_view Key, std::string_view Name) {
    return WithKey<std::string>(Root, Key, false, {},
                                [&](Registry& reg) { return reg.ReadString(Name); });
}

std::string TakeRegString(RegRoot Root, std::string_view Key, std::string_view Name) {
    // Opened with Write false, so taking from a missing key gives the empty text and does not
    // create the key. Full access is set only afterwards, because TakeString also deletes.
    return WithKey<std::string>(Root, Key, false, {}, [&](Registry& reg) {
        reg.SetAccess(kKeyAllAccess);
        return reg.TakeString(Name).value_or(std::string());
    });
}

std::int32_t ReadRegInteger(RegRoot Root, std::string_view Key, std::string_view Name,
                            std::int32_t Default) {
    return WithKey<std::int32_t>(Root, Key, false, Default, [&](Registry& reg) {
        // A missing value is answered here; a RegistryError from ReadInteger becomes the same
        // Default in WithKey.
        return reg.ValueExists(Name) ? reg.ReadInteger(Name) : Default;
    });
}

std::int32_t ReadRegInteger64View(RegRoot Root, std::string_view Key, std::string_view Name,
                                  std::int32_t Default) {
    return ReadRegInteger(Root, Key, Name, Default);
}

std::int32_t TakeRegInteger(RegRoot Root, std::string_view Key, std::string_view Name,
                            std::int32_t Default) {
    return WithKey<std::int32_t>(Root, Key, false, Default, [&](Registry& reg) {
        reg.SetAccess(kKeyAllAccess);
        return reg.TakeInteger(Name).value_or(Default);
    });
}

bool WriteRegInteger(RegRoot Root, std::string_view Key, std::string_view Name,
                     std::int32_t Value) {
    // Write true lets OpenKey create the key. The result is true only when the write raised
    // nothing.
    return WithKey<bool>(Root, Key, true, false, [&](Registry& reg) {
        reg.WriteInteger(Name, Value);
        return true;
    });
}

bool WriteRegInteger64View(RegRoot Root, std::string_view Key, std::string_view Name,
                           std::int32_t Value) {
    return WriteRegInteger(Root, Key, Name, Value);
}

bool WriteRegBool(RegRoot Root, std::string_view Key, std::string_view Name, bool B) {
    return WriteRegInteger(Root, Key, Name, B ? 1 : 0);
}

bool WriteRegString(RegRoot Root, std::string_view Key, std::string_view Name,
                    std::string_view Value) {
    return WithKey<bool>(Root, Key, true, false, [&](Registry& reg) {
        reg.WriteString(Name, Value);
        return true;
    });
}

bool DeleteRegValue(RegRoot Root, std::string_view Key, std::string_view Name) {
    // As in the take routines, Write is false: deleting from a missing key answers false and
    // leaves no new key behind.
    return WithKey<bool>(Root, Key, false, false, [&](Registry& reg) {
        reg.SetAccess(kKeyAllAccess);
        return reg.DeleteValue(Name);
    });
}

std::string GetInprocServerPath(std::string_view) { return {}; }

// ---- Desktop and system ----------------------------------------------------------------------

bool RegisterFileType(std::string_view DocClass, std::string_view Ext, std::string_view ExePath,
                      int) {
    // Only one leading dot is dropped: ".BZQ" becomes "bzq", while "tar.gz" fails the test below
    // on its inner dot.
    std::string ext = LowerAscii(Ext.starts_with('.') ? Ext.substr(1) : Ext);
    if (ext.empty() || ExePath.empty()) return false;
    // The extension becomes part of the MIME type and of the desktop entry's name, so a "/", blank
    // or other separator must not get in.
    for (char c : ext) {
        if (!IsExtensionChar(c)) return false;
    }
    DocumentType type;
    type.extension = ext;
    type.mimeType = "application/x-tarnwell-" + ext;
    type.desktopId = "brevlin-tarnwell-" + ext + ".desktop";
    type.description = std::string(DocClass);
    type.appName = "Tarnwell";
    type.program = ToSystemPath(ExePath);
    // An extension that already has a handler keeps it.
    if (!DefaultApplicationFor(type.mimeType).empty()) return true;
    return RegisterDocumentType(type);
}

bool IsAdministrator() { return geteuid() == 0; }

// ---- Installed programs ----------------------------------------------------------------------

std::string FindIExplorerExe() { return {}; }

std::string FindNetCaptorExe() { return {}; }

std::string FindAirmosExe() { return {}; }

std::string FindSafariExe() { return {}; }

std::string FindOperaExe() { return FindInstalledProgram({"opera"}); }

std::string FindRealPlayerExe() { return FindInstalledProgram({"realplay"}); }

std::string FindAcrobatReaderExe() { return FindInstalledProgram({"acroread"}); }

std::string FindChromeExe() {
    return FindInstalledProgram(
        {"google-chrome", "google-chrome-stable", "chromium", "chromium-browser"});
}

std::string FindFirefoxExe() { return FindInstalledProgram({"firefox", "firefox-esr"}); }

TStringList ListNetscapeBrowsers() {
    TStringList lines;
    auto navigator = FindProgramOnPath("netscape");
    lines.Add("Netscape Navigator=" +
              (navigator.empty() ? std::string() : FromSystemPath(navigator.string())));
    auto seamonkey = FindProgramOnPath("seamonkey");
    if (!seamonkey.empty()) lines.Add("Mozilla SeaMonkey=" + FromSystemPath(seamonkey.string()));
    // A line goes when a later line names the same program.
    for (int i = 0; i < lines.Count(); ++i) {
        std::string path = lines.ValueFromIndex(i);
        if (path.empty()) continue;
        std::string lower = LowerAscii(path);
        for (int j = i + 1; j < lines.Count(); ++j) {
            // Compares with the whole "name=path" line, which works because the path stands at its
            // end.
            if (EndsWithLower(lines[j], lower)) {
                // The next line moves into place i, so i steps back for the loop's ++i to land on
                // it. The break is needed because path and lower belonged to the deleted line.
                lines.Delete(i--);
                break;
            }
        }
    }
    return lines;
}

std::string ExePathFromRegKey(std::string_view ClassKey) {
    std::string s = ReadRegString(HKEY_CLASSES_ROOT, ClassKey, "");
    // Drops what follows the program in a value such as "C:\a.exe,0".
    auto comma = s.find(',');
    if (comma != std::string::npos) s.resize(comma);
    s = std::string(TrimBlanks(s));
    TrimQuotes(s);
    auto exe = PosLower(".exe ", s);
    // PosLower counts from 1, with 0 for no match. In "C:\a.exe -x" it gives 5, and 5 + 3 = 8
    // characters keep "C:\a.exe".
    if (exe > 0) s.resize(static_cast<size_t>(exe) + 3);
    const std::string currentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    auto programFiles = [&](const char* first) {
        std::string dir = ReadRegString(HKEY_LOCAL_MACHINE, currentVersion, first);
        if (dir.empty())
            dir = ReadRegString(HKEY_LOCAL_MACHINE, currentVersion, "ProgramFilesPath");
        return dir;
    };
    if (StartsWithLower(s, "%programfiles(x86)%")) {
        // 19 is the length of "%programfiles(x86)%", and 14 below that of "%programfiles%". The
        // rest keeps its leading backslash, so the folder is joined without adding one.
        s = programFiles("ProgramFilesDir (x86)") + s.substr(19);
    } else if (StartsWithLower(s, "%programfiles%")) {
        s = programFiles("ProgramFilesDir") + s.substr(14);
    }
    if (s.empty() || !FileExistsNotDir(s)) return {};
    return s;
}

// CommandLine must not view the text held by Program, which is overwritten before Params is cut
// from the view.
void SplitCommandLine(std::string_view CommandLine, std::string& Params, std::string& Program) {
    const std::string_view s = CommandLine;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '.') continue;
        size_t j = i + 1;
        while (j < s.size() && IsExtensionChar(s[j])) ++j;
        // In "C:\my.dir\prog.exe /s" the run "dir" ends at a backslash, so the search goes on to
        // ".exe", which a blank follows. A dot directly before a blank does not count.
        if (j > i + 1 && j < s.size() && s[j] == ' ') {
            Program = std::string(s.substr(0, j));
            Params = std::string(TrimBlanks(s.substr(j + 1)));
            return;
        }
    }
    auto slash = s.rfind('\\');
    // For "C:\bin\run a b" this finds the blank after "run". Blanks in folder names lie before the
    // last backslash and are passed over.
    auto blank = s.find(' ', slash == std::string_view::npos ? 0 : slash);
    if (slash != std::string_view::npos && blank != std::string_view::npos) {
        Program = std::string(s.substr(0, blank));
        Params = std::string(TrimBlanks(s.substr(blank + 1)));
        return;
    }
    Program = std::string(s);
    Params.clear();
}

std::string RemovePercentArgs(std::string_view S) {
    std::string out;
    for (size_t i = 0; i < S.size(); ++i) {
        if (S[i] == '%') {
            // "%%" goes as a pair. A "%" at the very end goes alone, since i then passes the size
            // and the loop stops.
            ++i;  // the character after it goes too
            continue;
        }
        out += S[i];
    }
    return out;
}

std::string GetDefaultBrowserCommand() {
    for (const char* mime : {"text/html", "x-scheme-handler/http"}) {
        std::string id = DefaultApplicationFor(mime);
        if (id.empty()) continue;
        // Trimmed after the removal, because "firefox %u" leaves a blank at the end. An entry with
        // nothing left falls through to the next type.
        std::string command(TrimBlanks(RemovePercentArgs(DesktopEntryExec(id))));
        if (!command.empty()) return command;
    }
    return {};
}

void GetDefaultBrowserCommand(std::string& Command) { Command = GetDefaultBrowserCommand(); }

}  // namespace tw
