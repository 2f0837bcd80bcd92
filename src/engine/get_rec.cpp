#include "engine/get_rec.h"

#include <chrono>
#include <cstring>

#include "engine/receive_files.h"
#include "foundation/file_util.h"
#include "foundation/program_options.h"
#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "platform/paths.h"
#include "platform/thread.h"
#include "store/local_path.h"
#include "store/project.h"

namespace tw {

// ---- Body
// ---------------------------------------------------------------------------------------------

namespace {

// What the bodies being written keep mapped between them at most, and for how long: the bodies
// of the connections of a crawl of large files, which a writer frees a few milliseconds after
// the main thread made them.
constexpr std::size_t kKeptBodyMappingBytes = std::size_t(2) * 1024 * 1024;
constexpr std::chrono::milliseconds kKeptBodyMappingFor{10};

TKeptMappings& KeptBodyMappings() {
    // Never destroyed: a body freed after the program's static objects still finds it.
    static TKeptMappings* const Kept =
        new TKeptMappings(kKeptBodyMappingBytes, kKeptBodyMappingFor, UnmapKeptMapping);
    return *Kept;
}

}  // namespace

KeptBuffer MakeBodyBuffer(std::size_t Bytes, TBufferFill Fill) {
    return MakeKeptBuffer(Bytes, KeptBodyMappings(), Fill);
}

void ReleaseKeptBodyBuffers() { KeptBodyMappings().Drain(); }

void TRecBody::Assign(std::string_view Src, std::size_t Extra) {
    Capacity = Src.size() + Extra;
    Bytes = MakeBodyBuffer(Capacity, TBufferFill::Whole);
    if (!Src.empty()) std::memcpy(Bytes.get(), Src.data(), Src.size());
    if (Extra > 0) std::memset(Bytes.get() + Src.size(), 0, Extra);
    Length = Src.size();
}

void TRecBody::Clear() {
    Bytes.reset();
    Length = 0;
    Capacity = 0;
}

// ---- Working part
// -------------------------------------------------------------------------------------

TGetRecWork::TGetRecWork() = default;
TGetRecWork::~TGetRecWork() = default;

namespace {

const TGetRecWork& EmptyWork() {
    static const TGetRecWork kEmpty;
    return kEmpty;
}

// The copy source of the parse step lies in the project's download folder or a temporary
// folder.
bool MayDeleteCopySource(const TGetRec& Rec, std::string_view Name) {
    if (LocalPathStaysInside(Name, ReceiveFolder())) return true;
    if (!Rec.Project) return false;
    const std::string& Dd = Rec.Project->DownloadDir;
    if (!Dd.empty() && LocalPathStaysInside(Name, Dd)) return true;
    const std::string Base = Rec.Project->GetBaseDir();
    return !Base.empty() && LocalPathStaysInside(Name, Base);
}

}  // namespace

// ---- Record
// ------------------------------------------------------------------------------------------

TGetRec::TGetRec() {
    const std::int32_t R = OptionsView()->Retries;
    Retries = R < 0 ? 0 : R;
}

TGetRec::~TGetRec() {
    if (FileHandle != -1) CloseFile(FileHandle);
    if (Work_) {
        const TGetRecWork& W = *Work_;
        if (!W.Temp.empty() && IsReceiveFile(W.Temp)) DeleteFile(W.Temp);
        if (!W.CopyFrom.empty() && !W.CopyTo.empty() && MayDeleteCopySource(*this, W.CopyFrom))
            DeleteFile(W.CopyFrom);
    }
    if (DoneEvent) DoneEvent->Set();
    for (const auto& Waiter : MoreDoneEvents)
        if (Waiter) Waiter->Set();
}

void TGetRec::AddDoneEvent(std::shared_ptr<Event> Waiter) {
    if (!Waiter) return;
    if (!DoneEvent)
        DoneEvent = std::move(Waiter);
    else
        MoreDoneEvents.push_back(std::move(Waiter));
}

TGetRecWork& TGetRec::Work() {
    if (!Work_) Work_ = std::make_unique<TGetRecWork>();
    return *Work_;
}

const TGetRecWork& TGetRec::Ext() const { return Work_ ? *Work_ : EmptyWork(); }

void TGetRec::Assign(const TGetRec& S) {
    FNameFromPost = S.FNameFromPost;
    SecretBody = S.SecretBody;
    ProjectPost = S.ProjectPost;
    URL = S.URL;
    InitWay = S.InitWay;
    URLPsw = S.URLPsw;
    Referer = S.Referer;
    Project = S.Project;
    NewLev = S.NewLev;
    Cookie = S.Cookie;
    ScriptFile = S.ScriptFile;
    StartingURL = S.StartingURL;
    Lev = S.Lev;
    AbsLev = S.AbsLev;
    JavaClass = S.JavaClass;
    ClassBase = S.ClassBase;
    Img = S.Img;
    IsImage = S.IsImage;
    PostData = S.PostData;
    FName = S.FName;
    MIMEType = S.MIMEType;
}

void TGetRec::BeginPreparing() { PrepState_.fetch_or(kPreparing, std::memory_order_acq_rel); }

bool TGetRec::Preparing() const {
    return (PrepState_.load(std::memory_order_acquire) & kPreparing) != 0;
}

bool TGetRec::FreeWhenPrepared() const {
    return (PrepState_.load(std::memory_order_acquire) & kFreeWhenPrepared) != 0;
}

bool TGetRec::FinishPreparing(TGetRec* Rec) {
    if (!Rec) return false;
    // Clearing Preparing and reading the release mark is one step: a ReleaseGetRec that saw
    // Preparing has already left its mark, and one that comes later frees the record itself.
    const std::uint8_t Old = Rec->PrepState_.fetch_and(std::uint8_t(~kPreparing),
                                                       std::memory_order_acq_rel);
    if (Old & kFreeWhenPrepared) {
        delete Rec;
        return true;
    }
    return false;
}

void ReleaseGetRec(TGetRec* Rec) {
    if (!Rec) return;
    std::uint8_t State = Rec->PrepState_.load(std::memory_order_acquire);
    while (State & TGetRec::kPreparing) {
        if (Rec->PrepState_.compare_exchange_weak(State, State | TGetRec::kFreeWhenPrepared,
                                                  std::memory_order_acq_rel))
            return;  // FinishPreparing frees it
    }
    delete Rec;
}

std::string Utf8ToAnsiOrKeep(std::string_view Text) {
    std::string S = Utf8ToAnsi(Text);
    return S.empty() ? std::string(Text) : S;
}

}  // namespace tw
