// Single registry values outside the settings store, document types registered with the
// desktop, installed browsers and players, the default browser, and the administrator test.
//
// Every registry routine opens and closes its key itself on the program's registry and reports
// failure through its result; none raises. Program paths are returned in the internal spelling.
//
// Finders that only make sense on Windows (Internet Explorer, NetCaptor, Spry Mosaic, Safari)
// and the lookup of in-process COM servers answer "not found" (the empty text).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/string_list.h"
#include "platform/registry.h"

namespace tw {

// The predefined root keys under their registry names.
inline constexpr RegRoot HKEY_CLASSES_ROOT = RegRoot::ClassesRoot;
inline constexpr RegRoot HKEY_CURRENT_USER = RegRoot::CurrentUser;
inline constexpr RegRoot HKEY_LOCAL_MACHINE = RegRoot::LocalMachine;

// ---- Single values ---------------------------------------------------------------------------

// The string value; empty when the key or value is missing or holds another type.
std::string ReadRegString(RegRoot Root, std::string_view Key, std::string_view Name);
// As ReadRegString, and the value is deleted in the same step (a read-once value); empty when
// missing.
std::string TakeRegString(RegRoot Root, std::string_view Key, std::string_view Name);
// The DWORD value; Default when the key or value is missing or holds another type.
std::int32_t ReadRegInteger(RegRoot Root, std::string_view Key, std::string_view Name,
                            std::int32_t Default);
// The same in the 64-bit view (this registry has one view).
std::int32_t ReadRegInteger64View(RegRoot Root, std::string_view Key, std::string_view Name,
                                  std::int32_t Default);
// As ReadRegInteger, and the value is deleted in the same step.
std::int32_t TakeRegInteger(RegRoot Root, std::string_view Key, std::string_view Name,
                            std::int32_t Default);
// Creates the key when needed and writes a DWORD value; true on success.
bool WriteRegInteger(RegRoot Root, std::string_view Key, std::string_view Name, std::int32_t Value);
bool WriteRegInteger64View(RegRoot Root, std::string_view Key, std::string_view Name,
                           std::int32_t Value);
// Writes 1 or 0 as a DWORD value; true on success.
bool WriteRegBool(RegRoot Root, std::string_view Key, std::string_view Name, bool B);
// Creates the key when needed and writes a string value; true on success.
bool WriteRegString(RegRoot Root, std::string_view Key, std::string_view Name,
                    std::string_view Value);
// Deletes one value; true when it was deleted.
bool DeleteRegValue(RegRoot Root, std::string_view Key, std::string_view Name);
// The in-process server file of a COM class: there are no COM servers here, so always empty.
std::string GetInprocServerPath(std::string_view ProgId);

// ---- Desktop and system ----------------------------------------------------------------------

// Registers the document type DocClass (such as "Tarnwell Backup file") for the extension Ext
// (such as ".bzq") with the desktop, opened by the program ExePath (internal spelling): a MIME
// type "application/x-tarnwell-<ext>", a per-user desktop entry whose Exec quotes the program
// and passes %f, and the default association. An extension whose MIME type already has a
// default application is left alone. IconIndex has no meaning here. True when the type is
// registered afterwards; false for an unusable extension or when a file could not be written.
bool RegisterFileType(std::string_view DocClass, std::string_view Ext, std::string_view ExePath,
                      int IconIndex);
// True when the process runs with the rights of the system administrator (effective user 0).
bool IsAdministrator();

// ---- Installed programs (program path, or empty when none is found) ---------------------------

std::string FindIExplorerExe();  // Windows only: always empty
std::string FindNetCaptorExe();  // Windows only: always empty
std::string FindAirmosExe();     // Windows only: always empty
std::string FindSafariExe();     // Windows only: always empty
// "opera" on PATH, else the desktop's default browser when it is Opera.
std::string FindOperaExe();
// "realplay" on PATH.
std::string FindRealPlayerExe();
// "acroread" on PATH.
std::string FindAcrobatReaderExe();
// "google-chrome", "google-chrome-stable", "chromium" or "chromium-browser" on PATH, else the
// desktop's default browser when it is one of them.
std::string FindChromeExe();
// "firefox" or "firefox-esr" on PATH, else the desktop's default browser when it is one of
// them.
std::string FindFirefoxExe();
// Lines "name=path" of the Netscape family: always "Netscape Navigator=" with the path of
// "netscape" on PATH (empty when missing), then "Mozilla SeaMonkey=" with the path of
// "seamonkey" when installed. A line is dropped when a later line ends with the same path
// (ASCII case ignored); lines with an empty path are never dropped.
TStringList ListNetscapeBrowsers();

// The program named by the default value of a HKEY_CLASSES_ROOT key: cut before its first
// ",", trimmed, quotes removed, cut after ".exe" when ".exe " occurs, a leading
// "%programfiles%" or "%programfiles(x86)%" replaced from HKEY_LOCAL_MACHINE
// "SOFTWARE\Microsoft\Windows\CurrentVersion"; empty unless that file exists.
std::string ExePathFromRegKey(std::string_view ClassKey);
// Splits a stored command line into Program and Params: the program ends at the first blank
// that follows a "." and a run of letters, digits, "_" or "~" (a file extension); else at the
// first blank after the last "\"; else Program is the whole text and Params empty. Params is
// trimmed.
void SplitCommandLine(std::string_view CommandLine, std::string& Params, std::string& Program);

// The command of the desktop's default web browser (the default application of "text/html",
// else of "x-scheme-handler/http"), as its desktop entry's Exec gives it with every "%" and
// the character after it removed, trimmed; empty when none is registered.
std::string GetDefaultBrowserCommand();
void GetDefaultBrowserCommand(std::string& Command);
// S with every "%" and the character after it removed.
std::string RemovePercentArgs(std::string_view S);

}  // namespace tw
