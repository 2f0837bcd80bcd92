/*
 * Two constant tables answer the lookups: one turns a window's help context number into a topic
 * name, the other a topic name into a page anchor. An address is the base page with the anchor put
 * straight behind it. The tables are kept apart and overlap only in "miFNew" and "Export", so the
 * other context topics lead to the base page alone.
 */
#include "ui/shell/help_topics.h"

#include <utility>

namespace tw {

namespace {

// The numbers have gaps: 513, for one, has no row, so it gives an empty name.
constexpr std::pair<int, std::string_view> kContexts[] = {
    {501, "miFile"},         {502, "miFNew"},        {503, "miFFav"},        {504, "Templates"},
    {505, "miEdit"},         {506, "miView"},        {507, "miVToolbar"},    {508, "ProjectMapTabs"},
    {509, "miVMessages"},    {510, "miDownload"},    {511, "miHelp"},        {512, "miVSchedMan"},
    {514, "miTools"},        {590, "DownloadStatus"}, {591, "miVExplorer"},  {592, "Export"},
    {593, "DataMining"},     {596, "StatusBar"},     {597, "SuspendToFile"}, {598, "QuickLaunchBar"},
    {599, "IB"},
};

// Names are compared exactly, case included. Each anchor carries its own "#", because nothing is
// put between it and the base address. Two names may share an anchor, as "PropPassword" and
// "Password" do.
constexpr std::pair<std::string_view, std::string_view> kAnchors[] = {
    {"Options", "#the-options-window"},
    {"PropProject", "#project-properties"},
    {"PropFT", "#setting-file-filters"},
    {"URLFilters", "#skip-downloading-specific-urls"},
    {"PropFilters", "#setting-url-filters"},
    {"PropContent", "#setting-content-filters"},
    {"PropAdv", "#parsing-settings"},
    {"PropLinks", "#converting-links-to-file-system-paths"},
    {"PropSchedule", "#setting-the-scheduler"},
    {"PropPassword", "#downloading-password-protected-websites"},
    {"Password", "#downloading-password-protected-websites"},
    {"PropCopies", "#saving-older-copies-of-files-from-a-downloaded-wesbite"},
    {"PropDataMine", "#project-properties"},
    {"PropLimits", "#setting-download-limits"},
    {"Macros", "#using-url-macros-to-specify-the-starting-url"},
    {"Substitutes", "#creating-url-substitution-rules"},
    {"miFNew", "#create-a-project-with-the-project-properties-dialog-box"},
    {"InternetConnection", "#defining-download-settings"},
    {"miInternet", "#defining-download-settings"},
    {"ToolsList", "#viewing-downloaded-content-in-a-web-browser"},
    {"ToolsListE", "#editing-downloaded-content"},
    {"miFTemplates", "#create-a-project-using-templates"},
    {"Export", "#converting-downloaded-files-to-different-file-formats"},
    {"ExportFTP", "#uploading-downloaded-files-to-ftp-servers"},
};

}  // namespace

std::string_view HelpTopicOfContext(int Context) {
    for (const auto& [Number, Name] : kContexts)
        if (Number == Context) return Name;
    return {};
}

std::string_view HelpAnchorOfTopic(std::string_view Name) {
    for (const auto& [Topic, Anchor] : kAnchors)
        if (Topic == Name) return Anchor;
    // An empty view is the answer for a missing name; the others view string literals, so they
    // stay valid for the whole run.
    return {};
}

std::string HelpAddressOfTopic(std::string_view Name) {
    return std::string(kHelpBaseAddress) + std::string(HelpAnchorOfTopic(Name));
}

}  // namespace tw
