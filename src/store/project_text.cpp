// TDClass: the object-text forms of a project, its run mode and its root folder.
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "platform/paths.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

// The object read from the text is only a carrier of settings: obj owns it and frees it on return.
// Text holding another class fails the cast and changes nothing here.
void TDClass::AssignFromText(std::string_view Text, bool Full) {
    InstallEngineStreamTypes();
    TStringList lines;
    lines.SetText(Text);
    TStringsStream s(lines, smRead);
    s.Types = EngineStreamObjectTypes();
    if (s.AtEnd) return;  // no "[Object]" block at all
    std::unique_ptr<TClass> obj = s.ReadNextObject();
    if (auto* p = dynamic_cast<TDClass*>(obj.get())) AssignSettings(p, Full);
}

std::string TDClass::SaveToText() {
    TStringList lines;
    SaveObjectToStrings(*this, lines);
    return lines.Text();
}

std::string TDClass::CopyToText() { return SaveToText(); }

TRunMode TDClass::GetRunMode() const {
    if (RunMode != TRunMode::ProjectOwn) return RunMode;
    // ProjectOwn defers to the number in FMGroup; one that names no mode, or names ProjectOwn
    // again, ends as ChangedAndNew, so callers get a concrete mode.
    const std::optional<TRunMode> Own = RunModeFromNumber(FMGroup);
    return Own && *Own != TRunMode::ProjectOwn ? *Own : TRunMode::ChangedAndNew;
}

std::string TDClass::GetBaseDir() const {
    // The project's own folder wins, then the parent's answer; only a project without either uses
    // PathPrefix.
    if (!Dir.empty()) return ResolveStoredDir(Dir, ProgramFolder());
    if (ParentFolder) return ParentFolder->GetBaseDir();
    return OptionsView()->PathPrefix;
}

}  // namespace tw
