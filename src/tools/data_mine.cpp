/*
 * Turns a selection of projects and folders into a list of file paths and prepares and starts the
 * program that is to read it. SelectionFileList walks the nodes and reads each project's URL map
 * through MapFileList; FileListText joins the paths, and WriteListFile puts that text into a new
 * file. For a program, SplitToolCommand cuts the typed command, ToolArguments puts the list file's
 * name into its parameters, and StartTool launches the result without waiting for it. Two more
 * functions convert the settings to and from bits. Nothing is kept between calls.
 */
#include "tools/data_mine.h"

#include <stdlib.h>
#include <unistd.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "foundation/file_util.h"
#include "foundation/strsearch.h"
#include "store/descr_file.h"
#include "store/folder.h"
#include "store/project.h"
#include "tools/tool_common.h"

namespace tw {

namespace {

void CollectLists(TQBClass* Node, bool TextAndHtmlOnly, std::vector<std::string>& Out) {
    if (auto* P = dynamic_cast<TDClass*>(Node)) {
        // The list is read from the map file on disk, so the project writes its map first.
        P->SaveUrlMap();
        for (std::string& Path : MapFileList(P->UrlMapFileName(), TextAndHtmlOnly))
            Out.push_back(std::move(Path));
    } else if (auto* F = dynamic_cast<TDContainer*>(Node)) {
        for (const auto& C : F->Children) CollectLists(C.get(), TextAndHtmlOnly, Out);
    }
}

}  // namespace

// The bit values are the form of the setting and have to match DataMineFlagsFromBits: TextOnly
// with NewFilter gives 1 + 8 = 9, and 9 read back sets the same two.
std::int32_t DataMineBits(const TDataMineFlags& F) {
    return (F.TextOnly ? 1 : 0) | (F.RunFilter ? 2 : 0) | (F.QuitTool ? 4 : 0) |
           (F.NewFilter ? 8 : 0) | (F.DoNotPassFiles ? 16 : 0) | (F.ExternalTextOnly ? 32 : 0) |
           (F.DeleteListAtExit ? 64 : 0) | (F.FileTextOnly ? 128 : 0);
}

TDataMineFlags DataMineFlagsFromBits(std::int32_t B) {
    TDataMineFlags F;
    F.TextOnly = B & 1;
    F.RunFilter = B & 2;
    F.QuitTool = B & 4;
    F.NewFilter = B & 8;
    F.DoNotPassFiles = B & 16;
    F.ExternalTextOnly = B & 32;
    F.DeleteListAtExit = B & 64;
    F.FileTextOnly = B & 128;
    return F;
}

std::vector<std::string> MapFileList(const std::string& MapFile, bool TextAndHtmlOnly) {
    std::vector<std::string> Out;
    ForEachMapLine(MapFile, [&](const std::string& Line) {
        const std::string Path(MapLinePath(Line));
        std::string Type(MapLineType(Line));
        // Only a line without a type is checked against the disk; a line with a type is listed
        // even when its file is gone.
        if (Type.empty()) {
            if (!FileExistsNotDir(Path)) return true;
            TDescr3Rec Rec;
            if (ReadDescrForPath(Path, Rec)) Type = std::string(TrimBlanks(Rec.MIME));
        }
        const std::string Lower = LowerAscii(Type);
        // An unknown type passes, so such a file is listed even for text and HTML only.
        // "text/html" passes, "image/gif" fails for lack of "text/", and "text/css" fails for its
        // "css".
        if (TextAndHtmlOnly && !Lower.empty() &&
            (Lower.find("text/") == std::string::npos || Lower.find("css") != std::string::npos))
            return true;
        Out.push_back(Path);
        return true;
    });
    return Out;
}

std::vector<std::string> SelectionFileList(const std::vector<TQBClass*>& Selection,
                                           bool TextAndHtmlOnly) {
    std::vector<std::string> Out;
    for (TQBClass* Node : Selection) CollectLists(Node, TextAndHtmlOnly, Out);
    return Out;
}

std::string FileListText(const std::vector<std::string>& Paths) {
    std::string S;
    for (const std::string& P : Paths) S += ToSystemPath(P) + "\r\n";
    return S;
}

std::string WriteListFile(const std::string& Folder, const std::vector<std::string>& Paths) {
    std::string Base = ToSystemPath(Folder);
    if (!Base.empty() && Base.back() != '/') Base += '/';
    std::string Template = Base + "httXXXXXX";
    // mkstemp writes the unique part over the six X in Template itself and creates the file, so
    // Template holds the real name afterwards.
    const int Fd = ::mkstemp(Template.data());
    if (Fd < 0) return {};
    const std::string Text = FileListText(Paths);
    const bool Ok = WriteExact(Fd, Text.data(), std::int64_t(Text.size()));
    // CloseFile stands first so that the descriptor is closed even after a failed write; either
    // failure removes the partial file.
    if (!CloseFile(Fd) || !Ok) {
        ::unlink(Template.c_str());
        return {};
    }
    return FromSystemPath(Template);
}

TToolCommand SplitToolCommand(std::string_view Command) {
    TToolCommand C;
    std::string_view S = TrimBlanks(Command);
    if (!S.empty() && S.front() == '"') {
        const std::size_t Close = S.find('"', 1);
        if (Close == std::string_view::npos) {
            C.Program = std::string(S.substr(1));
            return C;
        }
        C.Program = std::string(S.substr(1, Close - 1));
        C.Parameters = std::string(TrimBlanks(S.substr(Close + 1)));
        return C;
    }
    const std::size_t Blank = S.find(' ');
    C.Program = std::string(S.substr(0, Blank));
    if (Blank != std::string_view::npos) C.Parameters = std::string(TrimBlanks(S.substr(Blank + 1)));
    return C;
}

std::vector<std::string> ToolArguments(std::string_view Parameters, const std::string& ListFile) {
    std::vector<std::string> Args;
    std::string Word;
    bool InQuote = false, HaveWord = false;
    for (char C : Parameters) {
        if (C == '"') {
            InQuote = !InQuote;
            // A quote alone starts a word, so "" gives an empty argument. The quotes themselves
            // are dropped, and a"b c"d becomes the one word ab cd.
            HaveWord = true;
        } else if ((C == ' ' || C == '\t') && !InQuote) {
            if (HaveWord) Args.push_back(Word);
            Word.clear();
            HaveWord = false;
        } else {
            Word += C;
            HaveWord = true;
        }
    }
    if (HaveWord) Args.push_back(Word);
    for (std::string& A : Args) {
        // Replaced after the split, so a list path with blanks stays one argument: -f %1 -q gives
        // three arguments.
        const std::size_t At = A.find("%1");
        if (At == std::string::npos) continue;
        A.replace(At, 2, ListFile);
        return Args;
    }
    Args.push_back(ListFile);
    return Args;
}

bool StartTool(const std::string& Program, const std::vector<std::string>& Arguments) {
    if (Program.empty()) return false;
    QStringList Args;
    for (const std::string& A : Arguments) Args << QString::fromStdString(A);
    return QProcess::startDetached(QString::fromStdString(Program), Args);
}

}  // namespace tw
