// The project templates: complete sets of project settings without starting addresses, from
// which new projects are made. One list for the whole process, kept in the data folder as
// "Templates.dat" (an object stream: the "DTemplate" header value, then one folder object per
// group with its templates as nested project objects).
//
//   group 7000  "Single Page Templates"   built-ins 7001, 7002, 7007
//   group 7001  "General Templates"       built-ins 7000, 7003..7006, 7008
//   group 7002  "Specific Sites"          built-ins 7009..7011
//   group 7003  "User Defined"            the user's templates (8001 and up)
//
// Callers name templates by their flat index: counted from 0, group by group in list order and
// within a group in child order. The twelve built-in templates always exist: one missing from
// the file is made again at load. The file is hostile input: it is read whole up to
// kMaxTemplatesFileBytes and at most kMaxTemplates templates in kMaxTemplateGroups groups are
// kept. It is written atomically (temporary, flush, rename), so a failed save keeps the
// previous file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TDClass;
class TDContainer;

// Numbers of the groups and the built-in templates; user templates are numbered from
// kFirstUserTemplateId + 1 on.
inline constexpr std::int32_t kGroupSinglePage = 7000;
inline constexpr std::int32_t kGroupGeneral = 7001;
inline constexpr std::int32_t kGroupSpecific = 7002;
inline constexpr std::int32_t kGroupUser = 7003;
inline constexpr std::int32_t kFirstBuiltInTemplate = 7000;
inline constexpr std::int32_t kLastBuiltInTemplate = 7011;
inline constexpr std::int32_t kFirstUserTemplateId = 8000;

// Bounds on what a template file may make the program keep.
inline constexpr std::size_t kMaxTemplatesFileBytes = 16u << 20;
inline constexpr std::size_t kMaxTemplates = 10000;
inline constexpr std::size_t kMaxTemplateGroups = 256;

// The names of the built-in templates and the group captions, by position (entries 0..10 name
// templates 7001..7011, 11..14 the groups 7000..7003, 15 template 7000). The user interface
// passes them translated; kDefaultTemplateNames is the English text.
inline constexpr std::size_t kTemplateNameCount = 16;
using TTemplateNames = std::array<std::string, kTemplateNameCount>;
extern const std::array<std::string_view, kTemplateNameCount> kDefaultTemplateNames;
TTemplateNames DefaultTemplateNames();
// The names the program shows: the main window's translated list once it set them, the English
// text before. Main thread.
const TTemplateNames& TemplateNames();
void SetTemplateNames(TTemplateNames Names);

// The file names in the data folder, in the order the load looks for them.
inline constexpr std::array<std::string_view, 4> kTemplateFileNames = {
    "Templates.dat", "Templates.$$$", "Template.dat", "Template.$$$"};

// What reading one template file gave.
struct TTemplatesText {
    // "DTemplate" of the header; 0 when missing or no number.
    std::int32_t DefaultIndex = 0;
    // Groups in file order, each holding only projects. Templates of the older form (projects
    // at the top level) are put into groups by number.
    std::vector<std::unique_ptr<TDContainer>> Groups;
    // The highest number of a template read outside any group; kFirstUserTemplateId when none.
    std::int32_t HighestLooseId = kFirstUserTemplateId;
    // Objects read (groups and top-level projects, before the bounds dropped any).
    std::size_t ObjectsRead = 0;
    // Templates or groups dropped by the bounds.
    bool Truncated = false;
};

// Reads the object text of a template file. Never throws; garbage reads as no objects. At most
// MaxTemplates templates are kept (tests lower the bound).
TTemplatesText ParseTemplatesText(std::string_view Text, const TTemplateNames& Names,
                                  std::size_t MaxTemplates = kMaxTemplates);

class TTemplatesList {
public:
    TTemplatesList();
    ~TTemplatesList();
    TTemplatesList(const TTemplatesList&) = delete;
    TTemplatesList& operator=(const TTemplatesList&) = delete;

    // Flat index of the default template ("DTemplate"); -1 until the list is loaded, valid after.
    std::int32_t DefaultTemplateIndex = -1;
    // The highest template number handed out; new templates take the next one.
    std::int32_t LastTemplateId = kFirstUserTemplateId;
    // Set by every load (and by the manager when shown); the start page clears it after
    // building its tiles.
    bool TemplatesChanged = false;

    // Number of templates over all groups.
    int GetCount() const;
    // The template at a flat index; null when out of range.
    TDClass* GetTemplate(int Index) const;
    // The template at DefaultTemplateIndex; null when that is out of range.
    TDClass* GetDefaultTemplate() const;
    // Flat index of Template; -1 when it is not in the list.
    int IndexOf(const TDClass* Template) const;
    // Group number of the template at a flat index; 0 when out of range.
    std::int32_t GroupOf(int Index) const;
    const std::vector<std::unique_ptr<TDContainer>>& Groups() const { return groups_; }

    // Sets the default; false (and nothing changed) when Index is not a valid flat index.
    bool SetDefaultIndex(int Index);
    // Appends Template to the group numbered Group, which is made (captioned from Names) and
    // appended first when missing. Answers the template.
    TDClass* AddToGroup(std::unique_ptr<TDClass> Template, std::int32_t Group, const TTemplateNames& Names);
    TDClass* AddUserTemplate(std::unique_ptr<TDClass> Template, const TTemplateNames& Names);
    // Takes the template at a flat index out of its group and hands it back; null when out of
    // range. The default index is the caller's to adjust.
    std::unique_ptr<TDClass> Delete(int Index);
    // Removes and frees the template at Index when at least two exist; the default index keeps
    // pointing at a template (the same index, or one less when the last was removed, or one
    // less when a template before it went). False when nothing was removed.
    bool Remove(int Index);
    // Makes built-in template Number (7000..7011) and adds it to its group.
    TDClass* CreateBuiltIn(std::int32_t Number, const TTemplateNames& Names);
    // A new template with every setting of the default template, named Caption and numbered
    // LastTemplateId + 1 (which is raised). The caller owns it until it is added.
    std::unique_ptr<TDClass> NewUserTemplate(std::string_view Caption);
    // Puts a template from outside (the clipboard, a text file) through the import resets and
    // adds it to the user group: no run state, statistics or suspension, no URL text, option
    // lines untrusted, a number above LastTemplateId. Answers the template.
    TDClass* Import(std::unique_ptr<TDClass> Template, const TTemplateNames& Names);

    // Replaces the list by what Text holds plus every missing built-in; the default index is
    // made valid. Answers false with Error set when the text held no object at all although it
    // was not empty, or when objects were dropped by the bounds.
    bool LoadFromText(std::string_view Text, const TTemplateNames& Names, std::string& Error);
    // Loads the first template file of the data folder (DataFolder ends with the folder
    // separator); without one, the built-ins alone. A file that is too large or holds nothing
    // readable is set aside as "<name>.bad" (so that the next save cannot lose it) and Error
    // says so; false then.
    bool LoadFromFile(const std::string& DataFolder, const TTemplateNames& Names, std::string& Error);
    // The object text of the list ("Stream 1.2 File", "DTemplate=", the groups).
    std::string SaveToText() const;
    // Replaces "Templates.dat" in the data folder atomically, then refreshes the backups
    // "Templates.bk1" (1 in 10 saves), "Templates.bk2" and "Templates.bk3" (2 in 100 each).
    // Draw(n) answers a number from 0 to n - 1 (tests replace it). False with Error set when
    // the file could not be replaced; the previous file then stays.
    bool SaveToFile(const std::string& DataFolder, std::string& Error);
    std::function<int(int)> Draw;

    // Frees every group and template; the default index goes back to -1.
    void Clear();

private:
    std::vector<std::unique_ptr<TDContainer>> groups_;
};

// The program's one list (made empty on first use).
TTemplatesList& ProjectTemplates();

}  // namespace tw
