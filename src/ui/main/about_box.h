// The About box and the system information report behind its "Information" button. The report
// is built from the machine's own description files (os-release, the kernel's cpuinfo, meminfo
// and the process's status) and statvfs; every file is read with a size bound and every number
// taken only when it is one, so a strange or hostile file gives an empty value, never a crash.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/dialogs/dialog_table.h"

namespace tw {

// The most read of any one description file.
inline constexpr std::size_t kMaxSystemFileBytes = 256 * 1024;

// What the report says, read once.
struct TSystemFacts {
    std::string OsName;       // os-release's PRETTY_NAME (else NAME)
    std::string Kernel;       // uname: system, release, machine
    std::string ComputerName;
    std::string User;
    std::string Language;
    std::string CpuIdentifier;  // cpuinfo's "model name"
    std::string CpuVendor;      // cpuinfo's "vendor_id"
    std::string CpuMHz;         // cpuinfo's "cpu MHz", to the nearest whole number; empty when none
    // meminfo, bytes; -1 when the line is missing or no number.
    std::int64_t MemTotal = -1, MemAvailable = -1, SwapTotal = -1, SwapFree = -1;
    std::int64_t VirtualSize = -1;  // the process's address space (status "VmSize"), bytes
    struct TDrive {
        std::string Path;
        std::int64_t Total = -1, Free = -1;  // bytes; -1 when statvfs failed
    };
    std::vector<TDrive> Drives;
    std::string ProgramFolder, DataFolder;
};

// Reads the facts. Root is put in front of every description file's path ("/" on a real
// machine; a test's folder); Folders are the folders whose file systems are measured (internal
// names or system paths; each drive line names its system path).
TSystemFacts ReadSystemFacts(const std::string& Root, const std::vector<std::string>& Folders);
// Reads one description file's name = value lines ("NAME=..." or "name : value").
std::string SystemFileValue(const std::string& Text, std::string_view Name, char Separator);

// One file system's line: total and free MB and the free share; "size unknown" when the size
// could not be read or is zero.
std::string DriveText(std::int64_t Total, std::int64_t Free);
// The report: name=value lines ended by CR LF, empty lines between groups.
std::string SystemInformationText(const TSystemFacts& Facts);

inline constexpr TDialogControl kAboutControls[] = {
    {"Label1", TControlKind::Label, "Tarnwell", ""},
    {"VerLabel", TControlKind::Label, "", ""},
    {"lblDescr", TControlKind::Label,
     "Tarnwell allows you to quickly copy web sites and then view them offline using an internal or external "
     "browser, or publish them on your Web server.", ""},
    {"lblVCopyright", TControlKind::Label, "Copyright \xc2\xa9 Brevlin. All rights reserved.", ""},
    {"lblSiteInfo", TControlKind::Label, "For the latest information, visit our Web site at:", ""},
    {"lblSiteURL", TControlKind::Label, "", ""},
    {"Label4", TControlKind::Label, "Please feel free to write us if you have questions:", ""},
    {"lblFeedback", TControlKind::Label, "", ""},
    {"btnSysInfo", TControlKind::Button, "&Information", ""},
    {"btnClose", TControlKind::Button, "&Close", ""},
};
// The maker's pages the box links to.
inline constexpr const char* kMakerSiteUrl = "https://www.brevlin.com/";
inline constexpr const char* kMakerFeedbackUrl = "https://www.brevlin.com/support/";

class TdlgAbout : public QDialog {
    Q_OBJECT
public:
    explicit TdlgAbout(QWidget* Parent = nullptr);
    // The system information window over the report (F12 and "Information" open it).
    void ShowSystemInformation();
    // Where the report's facts come from (tests point it at a folder of their own).
    std::string FactsRoot = "/";
    // The program's data folder, named and measured in the report.
    std::string DataFolder;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
};

// The system information window: the report in a read-only box with Copy and Close.
class TSystemInfoViewer : public QDialog {
    Q_OBJECT
public:
    TSystemInfoViewer(const QString& Text, QWidget* Parent = nullptr);
};

}  // namespace tw
