// Backups: the projects and folders selected in the project tree, with every downloaded file
// their URL maps list, packed into one ZIP archive (".bzq") that a restore reads back.
//
// Archive layout (entry names below with "\" between parts; the archive stores "/"). N is the
// number of a base directory in "paths", IID a project id, R a path below its base directory as
// the map spells it. For each project backed up, in the order visited:
//   IID.mpx   a copy of the project's URL map file (when it exists)
//   IID.png   the project's screenshot (when it exists)
//   IID.sqlite  the project's saved-pages database (when it exists)
//   dirN\R    each mapped file below the base directory, stored once for the whole archive,
//             followed by R.primary when that companion exists, and, the first time the
//             project meets a folder F (lower case), dirN\F\Descr.QB3 and dirN\F\%&Ovrl.tmp
//   IID.map   the map text: "dirN\R" and the rest of the map line from its TAB, one line per
//             map line whose file exists, sorted and without duplicates (ASCII case folded)
// then "paths" (line 0 the download root as configured, then each base directory met, lower
// case, "\"-terminated, in order of first use) and "quelby.dat" (the selected objects as object
// text, without header lines). Files carry their own modification time.
//
// The archive is written under a temporary name and takes its final name only when complete,
// so an earlier archive of that name stays whole until then. It is readable by the user only:
// the object text keeps the projects' stored passwords.
//
// The backup runs on a worker (TBackuper) over a job taken on the main thread: the selection's
// object text, each project's map file, folders and ids. The worker reads only files.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message.h"
#include "platform/thread.h"

namespace tw {

class TDClass;
class TQBClass;

// What the backup reads of one project.
struct TBackupProject {
    std::int32_t IID = 0;
    std::string Caption;
    std::string MapFile;     // the URL map file
    std::string Screenshot;  // download folder + IID + ".png"
    std::string Database;    // data folder + IID + ".sqlite"
};

// One node of the selection: a project with the base directory its files are taken from, or a
// folder with its base directory and its children in order.
struct TBackupNode {
    bool IsFolder = false;
    std::string BaseDir;  // as configured, "\"-terminated; compared without regard to case
    TBackupProject Project;
    std::vector<TBackupNode> Children;
};

struct TBackupJob {
    std::string Archive;
    std::string DownloadRoot;  // "PathPrefix", "\"-terminated
    std::vector<TBackupNode> Nodes;
    std::string ObjectText;  // "quelby.dat"
};

// The job for the selected nodes in selection order (projects, and folders with everything
// below them); with Preset, that project alone, its files taken from its download folder.
// Call on the main thread.
TBackupJob BackupJobOf(const std::vector<TQBClass*>& Selection, TDClass* Preset,
                       const std::string& Archive);

enum class TBackupSignal {
    Scale,     // Count steps follow (a project starts)
    Status,    // Text says what is being backed up
    Position,  // Position of the steps reached
    Warning,   // Text: a project's files could not all be stored
    Finished,  // Ok, or Text says why the archive could not be written
};
struct TBackupEvent {
    TBackupSignal Signal = TBackupSignal::Position;
    std::int64_t Position = 0, Count = 0;
    std::string Text;
    bool Ok = false;
    bool Stopped = false;
};

struct TBackupResult {
    bool Ok = false;
    std::string Error;
    std::int64_t Files = 0;  // downloaded files stored
    bool Stopped = false;
};

// Writes the archive. A stop request ends the files early; the archive is still completed
// ("paths" and "quelby.dat" hold every selected object). Report gets the events (on the
// calling thread).
TBackupResult RunBackup(const TBackupJob& Job, const std::atomic<bool>& Stop,
                        const std::function<void(TBackupEvent)>& Report);

// The backup worker: runs RunBackup and posts its events to Report; frees itself.
class TBackuper : public Thread {
public:
    TBackuper(TBackupJob Job, WindowHandle Report);
    ~TBackuper() override;
    void Stop();

protected:
    void Execute() override;

private:
    TBackupJob job_;
    WindowHandle report_;
    std::atomic<bool> stop_{false};
};

// The map text line of a map line whose path lies below BaseDir (lower case): "dir" + N + "\"
// + the path below BaseDir + the rest from the TAB on.
std::string BackupMapTextLine(std::string_view MapLine, std::size_t BaseDirLength, std::size_t N);

}  // namespace tw
