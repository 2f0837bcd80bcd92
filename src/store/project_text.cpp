// TDClass: the object-text forms of a project, its run mode and its root folder.
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "platform/paths.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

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

std::int32_t TDClass::GetRunMode() const {
    switch (RunMode) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 7:
            return RunMode;
        default:
            return FMGroup;
    }
}

std::string TDClass::GetBaseDir() const {
    if (!Dir.empty()) return ResolveStoredDir(Dir, ProgramFolder());
    if (ParentFolder) return ParentFolder->GetBaseDir();
    return OptionsView()->PathPrefix;
}

}  // namespace tw
