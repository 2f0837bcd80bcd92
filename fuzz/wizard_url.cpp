// The new-project notebook on pasted text: the address helpers and the project the answers
// make. Besides running clean: the normalised address ends with the text and normalising twice
// changes nothing; the server and directory parts are prefixes of the address; an archived
// site has a host without "/" and a directory that is empty or a "/.../" path; and the
// project's URL text holds the address line and at most the one option line of its task.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/project.h"
#include "ui/shell/wizard_project.h"
#include "ui/shell/wizard_url.h"

namespace {

// Cuts the next field of the input, separated by NUL bytes.
std::string Next(std::string_view& In) {
    const std::size_t Nul = In.find('\0');
    std::string Field(In.substr(0, Nul));
    In = Nul == std::string_view::npos ? std::string_view() : In.substr(Nul + 1);
    return Field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size > 4096) return 0;
    std::string_view In(reinterpret_cast<const char*>(Data), Size);
    const std::uint8_t Flags = Size > 0 ? Data[0] : 0;
    if (!In.empty()) In.remove_prefix(1);
    const std::string Url = Next(In);

    const std::string Normal = tw::NormalizeWizardURL(Url);
    if (!std::string_view(Normal).ends_with(Url)) std::abort();
    if (tw::NormalizeWizardURL(Normal) != Normal) std::abort();
    (void)tw::IsWizardClipboardURL(Url);
    (void)tw::IsAlbumAddress(Url);
    for (const std::string& Part : {tw::UrlServerPart(Normal), tw::UrlDirectoryPart(Normal)})
        if (!std::string_view(Normal).starts_with(Part)) std::abort();
    const tw::TArchivedSite Site = tw::SplitArchiveURL(Normal);
    if (Site.Host.empty() && !Site.Dir.empty()) std::abort();
    if (Site.Host.find('/') != std::string::npos) std::abort();
    if (!Site.Dir.empty() && (Site.Dir.front() != '/' || Site.Dir.back() != '/')) std::abort();

    static constexpr tw::TWizardTask kTasks[] = {
        tw::TWizardTask::Regular,       tw::TWizardTask::Social,        tw::TWizardTask::WebArchive,
        tw::TWizardTask::PhotoAlbum,    tw::TWizardTask::AccountPhotos, tw::TWizardTask::SearchWords,
        tw::TWizardTask::CollectEMails, tw::TWizardTask::ExportCHM,     tw::TWizardTask::ExportMAFF};
    tw::TWizardAnswers A;
    A.Task = kTasks[Flags % std::size(kTasks)];
    A.Url = Url;
    A.Name = Next(In);
    A.Level = Next(In);
    A.Extensions = Next(In);
    A.ExportPath = Next(In);
    A.Keywords = Next(In);
    A.Folder = Next(In);
    A.LevelLimit = Flags & 0x10;
    A.Files = static_cast<tw::TWizardFiles>((Flags >> 5) % 3);
    A.OnlyExtensions = true;
    A.OnlyElements = Flags & 0x80;
    A.Location = static_cast<tw::TWizardLocation>((Flags >> 1) % 3);
    const auto P = tw::CreateWizardProject(A, nullptr);
    std::size_t Lines = 0;
    for (char C : P->URL)
        if (C == '\n') ++Lines;
    if (Lines > 1) std::abort();
    return 0;
}
