/*
 * Maps the names automation clients use to dispatch numbers, and supplies the shared get and put
 * behaviour behind those numbers. A client's name goes through DispIdOfName, which searches the
 * table of the object's class; the number found then comes back to that class's InvokeId, which
 * mostly answers through the property helpers here. The tables are constant, while the hooks are
 * one shared, changeable object that the program fills in. The HTML summary of a project's last
 * run is also built here, from its start time, end time and byte count.
 */
#include "store/qb_class_names.h"

#include <array>
#include <cmath>

#include "foundation/datetime.h"
#include "store/project.h"

namespace tw {

namespace {

using K = TDispKind;

// Lookups use only Name and Id. Marking a row read-only does not by itself block a put:
// TDContainer::InvokeId does that by answering through DispReadOnly, so the flag and the case must
// be changed together.
constexpr TDispMember kFolderNames[] = {
    {"COUNT", 2, K::Int, "Children.size()", true},
    {"CAPTION", 5, K::Text, "Caption", false},
    {"DIR", 6, K::Text, "Dir", true},
    {"IID", 8, K::Int64, "ObjectId()", true},
    {"TAG", 22, K::None, "", false},
    {"EXPANDED", 7, K::Bool, "Expanded", true},
    {"LIST", 3, K::Method, "the child at an index", false},
    {"ADDFOLDER", 200, K::Method, "appends a new folder", false},
    {"ADDPROJECT", 201, K::Method, "appends a new project", false},
    {"ITYPE", kDispIdIType, K::Int, "Kind", true},
};

// CAPTION is read-only here, though folders and projects let clients change it. The CHANNEL rows
// are not in number order, which does no harm because a search goes through the rows one by one.
constexpr TDispMember kQueueManagerNames[] = {
    {"CHANNELCOUNT", 1001, K::Int, "Clients.size()", true},
    {"CAPTION", 5, K::Text, "Caption", true},
    {"TAG", 22, K::None, "", false},
    {"CHANNELURL", 1000, K::Method, "a client's URL", false},
    {"CHANNELMSG", 1002, K::Method, "a client's status message", false},
    {"CHANNELREAD", 1004, K::Method, "a client's position", false},
    {"CHANNELLENGTH", 1003, K::Method, "a client's announced length", false},
    {"ITYPE", kDispIdIType, K::Int, "Kind", true},
};

// Numbers are shared between tables but not their meaning: 22 is a stored integer here and does
// nothing for a folder. PSW is not marked read-only because clients may set it, although a read
// doesn't reveal it. The row named with a single blank makes that name resolve, and its number
// then succeeds without doing anything.
constexpr TDispMember kProjectNames[] = {
    {"CAPTION", 5, K::Text, "Caption", false},
    {"IID", 8, K::Int, "IID", true},
    {"FIRSTURLLINE", 26, K::Text, "first line of URL", true},
    {"URL", 9, K::Text, "URL", false},
    {"LEVEL", 11, K::Int, "Lev", false},
    {"OTHERSRVLEVEL", 12, K::Int, "OtherSrvLev", false},
    {"TAG", 22, K::Int, "Tag", false},
    {"USR", 13, K::Text, "User", false},
    {"PSW", 14, K::Text, "Psw", false},
    {"WHEN", 15, K::Int, "When", false},
    {"HOUR", 16, K::Int, "Hour", false},
    {"MINUTE", 17, K::Int, "Minute", false},
    {"WEEKDAY", 18, K::Int, "Weekday", false},
    {"DAY", 19, K::Int, "Day", false},
    {"MONTH", 20, K::Int, "Month", false},
    {"ONCE", 21, K::Bool, "Once", false},
    {"STARTDOWNLOAD", 200, K::Method, "starts a run in the default mode", false},
    {"STOPDOWNLOAD", 201, K::Method, "stops the project", false},
    {"PAUSEDOWNLOAD", 202, K::Bool, "the project's queue is paused", false},
    {"URLFILTERSERVER", 30, K::Int, "RSrvsBx", false},
    {"URLFILTERSERVERIN", 31, K::Text, "RSrvsIn", false},
    {"URLFILTERSERVEREX", 32, K::Text, "RSrvsEx", false},
    {"URLFILTERDIR", 33, K::Int, "RPathBx", false},
    {"URLFILTERDIRIN", 34, K::Text, "RPathIn", false},
    {"URLFILTERDIREX", 35, K::Text, "RPathEx", false},
    {"URLFILTERFILE", 36, K::Int, "RFileBx", false},
    {"URLFILTERFILEIN", 37, K::Text, "RFileIn", false},
    {"URLFILTERFILEEX", 38, K::Text, "RFileEx", false},
    {"LIMITBYTOTALSIZE", 42, K::Bool, "LimBTSize", false},
    {"LIMITBYNUMBER", 43, K::Bool, "LimBNumber", false},
    {"LIMITBYTIME", 44, K::Bool, "LimBTime", false},
    {"LIMITSIZE", 45, K::Int64, "LimTSize", false},
    {"LIMITNUMBER", 46, K::Int, "LimNumber", false},
    {"LIMITTIME", 47, K::Int, "LimTime", false},
    {"ENABLESCRIPT", 48, K::Bool, "ScriptsEnabled", false},
    {"ENABLEJAVA", 49, K::Bool, "JavaEnabled", false},
    {"ENABLEFORMS", 41, K::Bool, "EnableForms", false},
    {"S200", 50, K::Int, "S200", true},
    {"S304", 51, K::Int, "S304", true},
    {"S400", 52, K::Int, "S400", true},
    {"SERRORS", 53, K::Int, "SErr", true},
    {"SABORTED", 54, K::Int, "SAbr", true},
    {"SPARSED", 55, K::Int, "SPar", true},
    {"SSAVED", 56, K::Int, "SSav", true},
    {"SSIZE", 57, K::Int64, "SSiz", true},
    {"SMODIFIED", 58, K::Int, "SMdf", true},
    {"SLASTSTATUS", 59, K::Int, "SLast", true},
    {"STOPPED", 60, K::Bool, "Stopped", true},
    {"LASTSTART", 61, K::Date, "LastStart", true},
    {"LASTEND", 62, K::Date, "LastEnd", true},
    {"LFILES", 63, K::Int, "LFiles", true},
    {"LSIZE", 64, K::Int64, "LSize", true},
    {"FMCHECK", 75, K::Int, "FMGroup", false},
    {"FMLEVEL", 76, K::Int, "FM3Lev", false},
    {"FMCHECKSIZE", 77, K::Bool, "CheckSize", false},
    {"FMSKIPMEDIA", 78, K::Bool, "SkipMedia", false},
    {"LINKSTRANSLATION", 79, K::Int, "LTMethod", false},
    {"GETFFPARAMETER", 70, K::Method, "a value of a file-type group", false},
    {"SETFFPARAMETER", 71, K::Method, "sets a value of a file-type group", false},
    {"QUEUED", 65, K::Int, "records in the project's queue", true},
    {"DOWNLOADING", 66, K::Bool, "QueuedCount or ParsePendingCount above 0", true},
    {"ASSIGNSETTINGS", 23, K::Method, "copies the settings of a project in object text", false},
    {"PLAINDIR", 24, K::Bool, "PlainDir", false},
    {"SETEXTRACTIONPATTERNS", 25, K::Method, "replaces EPatterns", false},
    {"SEARCHCONTENTS", 300, K::Method, "starts a content search", false},
    {"SEARCHRESULTCOMPLETE", 301, K::Method, "a search's completed value", false},
    {"SEARCHRESULTCOUNT", 302, K::Method, "a search's number of items", false},
    {"SEARCHRESULT", 303, K::Method, "an item of a search", false},
    {"EXPLOREDIRS", 80, K::Bool, "ExploreDirs", false},
    {"GETOFFLINEURL", 81, K::Text, "GetStartPagePath(true)", true},
    {"OWNER", 10, K::Object, "ParentFolder", true},
    {"DOWNLOADSTATS", 82, K::Method, "the last run as HTML (at most one argument)", false},
    {" ", 1000000, K::None, "", false},
    {"ITYPE", kDispIdIType, K::Int, "Kind", true},
};

// Called after the put, once the no-argument case has returned. One argument is fine; with two the
// error is reported although the first may already have been stored.
THResult ExtraArgs(const TDispArgs& Args) { return Args.Count() > 1 ? DISP_E_BADPARAMCOUNT : S_OK; }

// Pads on the left, so 7 becomes 07 while 12 stays as it is. Callers pass hours, minutes and
// seconds, which are not negative here.
std::string TwoDigits(int V) {
    std::string s = std::to_string(V);
    return s.size() < 2 ? "0" + s : s;
}

}  // namespace

// The spans view constant arrays that last as long as the program, so callers may keep them and
// the row pointers found in them.
std::span<const TDispMember> FolderDispNames() { return kFolderNames; }
std::span<const TDispMember> QueueManagerDispNames() { return kQueueManagerNames; }
std::span<const TDispMember> ProjectDispNames() { return kProjectNames; }

// Searches in table order and stops at the first match, so a repeated name would hide the later
// row.
const TDispMember* FindDispMember(std::span<const TDispMember> Table, std::string_view Name) {
    for (const TDispMember& m : Table)
        if (SameDispName(m.Name, Name)) return &m;
    return nullptr;
}

// The caller must pass the table of the right class, since 200 is ADDFOLDER in one and
// STARTDOWNLOAD in another.
const TDispMember* FindDispMemberById(std::span<const TDispMember> Table, std::int32_t Id) {
    for (const TDispMember& m : Table)
        if (m.Id == Id) return &m;
    return nullptr;
}

// Id is written only on success; for an unknown name the caller's value stays as it was.
THResult DispIdOfName(std::span<const TDispMember> Table, std::string_view Name,
                      std::int32_t& Id) {
    const TDispMember* m = FindDispMember(Table, Name);
    if (!m) return DISP_E_UNKNOWNNAME;
    Id = m->Id;
    return S_OK;
}

THResult DispIntProperty(const TDispArgs& Args, TVariant& Result, std::int32_t Value,
                         const std::function<void(std::int32_t)>& Set) {
    if (Args.Count() == 0) {
        Result = TVariant::I4(Value);
        return S_OK;
    }
    // The type is tested before conversion, so an unsuitable argument never reaches Set. Result is
    // not touched on a put.
    if (DispIsIntegerType(Args.Arg(0))) Set(DispArgAsInteger(Args.Arg(0)));
    return ExtraArgs(Args);
}

THResult DispBoolProperty(const TDispArgs& Args, TVariant& Result, bool Value,
                          const std::function<void(bool)>& Set) {
    if (Args.Count() == 0) {
        Result = TVariant::Bool(Value);
        return S_OK;
    }
    if (DispIsBoolType(Args.Arg(0))) Set(DispArgAsBool(Args.Arg(0)));
    return ExtraArgs(Args);
}

// Value may be a view of the very string that Set replaces, as with the project's text fields. It
// is therefore read only on the path that never calls Set. Set receives a string of its own, which
// it can move into the field.
THResult DispTextProperty(const TDispArgs& Args, TVariant& Result, std::string_view Value,
                          const std::function<void(std::string)>& Set) {
    if (Args.Count() == 0) {
        Result = TVariant::Ansi(Value);
        return S_OK;
    }
    if (DispIsStringType(Args.Arg(0))) Set(DispArgAsString(Args.Arg(0)));
    return ExtraArgs(Args);
}

THResult DispReadOnly(const TDispArgs& Args, TVariant& Result, TVariant Value) {
    // Result is filled before the count is checked, so it holds the value even when the call
    // answers an error.
    Result = std::move(Value);
    return Args.Count() > 0 ? DISP_E_BADPARAMCOUNT : S_OK;
}

// Created on first use and shared by all callers. It is returned by reference, so a hook assigned
// through it is seen by every later call. Hooks start out empty and must be tested before use.
TDispatchHooks& DispatchHooks() {
    static TDispatchHooks hooks;
    return hooks;
}

std::string DownloadStatsHtml(const TDClass& Project) {
    // A start time of 0 stands for a project that has never run.
    if (Project.LastStart == 0) return "<b>Project was not downloaded.</b>";
    std::string s = "<b>Download last time started:</b> " + FormatDateTimeText(Project.LastStart) +
                    "<br>";
    // An end time counts only if it is later than the start. When a new run has moved LastStart
    // past the previous LastEnd, the old end is ignored and the project is shown as still
    // downloading.
    if (Project.LastEnd > Project.LastStart) {
        s += "<b>Finished:</b> " + FormatDateTimeText(Project.LastEnd) + "<br>";
        // Whole seconds of the run, counted from the two times rounded to the second.
        const double span = (Project.LastEnd - Project.LastStart) * 86400.0;
        // The times are in days, so their difference in seconds can fall just short of a whole
        // number. A span of 59.9999995 would be cut to 59; with 1e-6 added it passes 60 and gives
        // 60.
        const std::int64_t seconds = std::int64_t(std::floor(span + 1e-6));
        // For example, 93784 seconds are 1 day with 7384 left over, which the next lines split
        // into 2 hours, 3 minutes and 4 seconds, shown as "1 days 02:03:04".
        const std::int64_t days = seconds / 86400, rest = seconds % 86400;
        s += "<b>Elapsed time:</b> " + std::to_string(days) + " days " +
             TwoDigits(int(rest / 3600)) + ":" + TwoDigits(int(rest / 60 % 60)) + ":" +
             TwoDigits(int(rest % 60));
        // Requiring at least one second keeps the division from dividing by zero. The division
        // drops the fraction, so 1000 bytes in 3 seconds are shown as 333 bytes/sec.
        if (Project.SSiz > 0 && seconds >= 1)
            s += "<br><b>Average speed:</b> " + std::to_string(Project.SSiz / seconds) +
                 " bytes/sec";
        s += ".";
    } else {
        s += "<b>Still downloading...</b>";
    }
    return s;
}

}  // namespace tw
