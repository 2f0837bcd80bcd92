// The stored form of a download record: one block of the object streams, class code 2.
//
// Keys are written in a fixed order, most of them only when set (see SaveTo). Every text goes
// through the stream's WriteString, which stores CR and LF as the bytes 2 and 1, so a value
// holding a line break, "[Object]" or "IID=" stays inside its own line; reading turns the two
// bytes back. Records written before every text was encoded load the same way (their texts had
// no line breaks, their "Header" had the older encodings too, which DecodeLineBreaks reads).
//
// The credentials of a URL (URLPsw) are never written; a URLPsw found in an older file is
// still read.
#include "engine/get_rec.h"
#include "foundation/textconv.h"
#include "store/engine_streams.h"
#include "store/folder.h"
#include "store/project.h"

namespace tw {

namespace {

constexpr std::string_view kGroupNames[kFTGroupCount] = {"Text", "Images", "Video", "Audio",
                                                         "Archive", "Docs", "UDef", "Other"};

// The bytes 1 and 2 of a stored value back to LF and CR (only those: an older value may hold
// "[1]" as text, which is not a line break there).
std::string DecodeStoredBreaks(std::string S) {
    for (char& C : S) {
        if (C == '\x01')
            C = '\n';
        else if (C == '\x02')
            C = '\r';
    }
    return S;
}

std::string ReadText(TAnStream& S, std::string_view Key) {
    return DecodeStoredBreaks(S.ReadString(Key));
}

// Set while a record is read by ReadUnboundRecords: LoadFrom notes its project there instead
// of looking it up.
thread_local TUnboundRecord* tUnbound = nullptr;

int GroupIndexOf(const TGetRec& Rec) {
    if (!Rec.ContentGroup || !Rec.Project) return ftOther;
    const TFTRec* First = &Rec.Project->FT[0];
    const std::ptrdiff_t I = Rec.ContentGroup - First;
    return I >= 0 && I < kFTGroupCount ? int(I) : ftOther;
}

}  // namespace

std::string_view GroupStoredName(int Group) {
    return Group >= 0 && Group < kFTGroupCount ? kGroupNames[Group] : kGroupNames[ftOther];
}

void TGetRec::SaveTo(TAnStream& S) {
    const TGetRecWork& W = Ext();
    S.WriteInteger("IID", Project ? Project->IID : -1);
    S.WriteString("URL", URL);
    S.WriteBoolTrue("Img", Img);
    S.WriteIntegerNZ("Lev", Lev);
    S.WriteIntegerNZ("AbsLev", AbsLev);
    S.WriteBoolTrue("NewLev", NewLev);
    S.WriteString("FName", FName);
    S.WriteString("LName", LName);
    S.WriteString("Temp", W.Temp);
    S.WriteString("Path", Path);
    S.WriteString("RFile", RFile);
    S.WriteStringNE("InitWay", InitWay);
    S.WriteBoolTrue("JavaClass", JavaClass);
    S.WriteStringNE("ClassBase", ClassBase);
    S.WriteIntegerNZ("Depth", Depth);
    S.WriteBoolTrue("IsImage", IsImage);
    S.WriteBoolTrue("NotHTML", NotHTML);
    // URLPsw: never stored.
    S.WriteStringNE("Referer", Referer);
    // A body with a password stays in memory only; the mark tells a reader the record is
    // incomplete.
    if (SecretBody) S.WriteBoolTrue("SecretBody", true);
    else S.WriteStringNE("PostData", PostData);
    S.WriteBoolTrue("ProjectPost", ProjectPost);
    S.WriteIntegerNZ("Retries", Retries);
    S.WriteStringNE("MovedFrom", MovedFrom);
    S.WriteStringNE("MovedTo", MovedTo);
    if (!Data.Empty()) S.WriteString("Data", Data.View());
    S.WriteString("PFT", GroupStoredName(GroupIndexOf(*this)));
    S.WriteStringNE("MIMEType", MIMEType);
    S.WriteStringNE("thrS", W.ParseSource);
    S.WriteStringNE("thrD", W.ParseTarget);
    S.WriteBoolTrue("Writable", Writable);
    S.WriteBoolTrue("DeleteTemp", DeleteTemp);
    S.WriteBoolTrue("ToOnNewFile", ToOnNewFile);
    S.WriteIntegerNZ("MaxSize", MaxSize);
    S.WriteStringNE("AskRealm", W.AskRealm);
    S.WriteStringNE("LastSignature", W.LastSignature);
    S.WriteStringNE("CopyFrom", W.CopyFrom);
    S.WriteStringNE("CopyTo", W.CopyTo);
    S.WriteStringNE("WaitFor", W.WaitFor);
    S.WriteStringNE("Header", W.Header);
    S.WriteStringNE("Cookie", Cookie);
    S.WriteBoolTrue("Automatic", Automatic);
    S.WriteBoolTrue("KeywordsNotFound", KeywordsNotFound);
    S.WriteBoolTrue("GZipped", Coding == ContentCoding::Gzip);
    // A deflate body waiting in a spilled parse backlog: written only when set, so records of
    // every other coding read as before.
    S.WriteBoolTrue("Deflated", Coding == ContentCoding::Deflate);
    S.WriteBoolTrue("ScriptFile", ScriptFile);
    S.WriteBoolTrue("StartingURL", StartingURL);
    S.WriteStringNE("RTSPProxy", RTSPProxy);
    S.WriteBoolTrue("RFileExists", RFileExists);
    S.WriteBoolTrue("FNameFromPost", FNameFromPost);
    S.WriteBoolTrue("UseRefererForXML", UseRefererForXML);
    S.WriteIntegerNZ("LinkKind", std::int32_t(LinkKind));
    S.WriteBoolTrue("Restored", Restored);
    if (Restored) {
        S.WriteBoolTrue("SubD", SubD);
        S.WriteString("Modf", Modf);
        S.WriteInteger("OLen", OLen);
        S.WriteBool("NeedPrimary", NeedPrimary);
    }
}

void TGetRec::LoadFrom(TAnStream& S) {
    // The project: none for a record deleted in place ("DID") or an unknown id. The tree is
    // searched for every record: a pointer kept from an earlier read could name a project that
    // has been freed since.
    Project = nullptr;
    const bool Live = !S.ValueExists("DID") && S.ValueExists("IID");
    if (TUnboundRecord* U = tUnbound) {
        U->Live = Live;
        U->ProjectId = Live ? S.ReadIntegerDef("IID", -1) : -1;
    } else if (Live) {
        Project = FindProjectById(S.ReadIntegerDef("IID", -1));
    }

    URL = ReadText(S, "URL");
    Img = S.ReadBool("Img");
    Lev = S.ReadInteger("Lev");
    AbsLev = S.ReadInteger("AbsLev");
    NewLev = S.ReadBool("NewLev");
    FName = ReadText(S, "FName");
    LName = ReadText(S, "LName");
    std::string Temp = ReadText(S, "Temp");
    Path = ReadText(S, "Path");
    RFile = ReadText(S, "RFile");
    InitWay = ReadText(S, "InitWay");
    JavaClass = S.ReadBool("JavaClass");
    ClassBase = ReadText(S, "ClassBase");
    Depth = S.ReadInteger("Depth");
    IsImage = S.ReadBool("IsImage");
    NotHTML = S.ReadBool("NotHTML");
    URLPsw = ReadText(S, "URLPsw");  // older files only
    Referer = ReadText(S, "Referer");
    SecretBody = S.ReadBool("SecretBody");
    PostData = SecretBody ? std::string() : ReadText(S, "PostData");
    ProjectPost = S.ReadBool("ProjectPost");
    Retries = S.ReadInteger("Retries");
    MovedFrom = ReadText(S, "MovedFrom");
    MovedTo = ReadText(S, "MovedTo");

    Data.Clear();
    {
        const std::string Body = S.ReadString("Data");
        if (Body.size() > 10) Data.Assign(DecodeStoredBreaks(Body), 10);
    }

    ContentGroup = nullptr;
    if (Project || (tUnbound && tUnbound->Live)) {
        const std::string G = S.ReadString("PFT");
        for (int I = 0; I < kFTGroupCount; ++I)
            if (G == kGroupNames[I]) {
                if (Project) ContentGroup = &Project->FT[I];
                else tUnbound->Group = std::int8_t(I);
                break;
            }
    }
    MIMEType = ReadText(S, "MIMEType");
    std::string ParseSource = ReadText(S, "thrS");
    std::string ParseTarget = ReadText(S, "thrD");
    Writable = S.ReadBool("Writable");
    DeleteTemp = S.ReadBool("DeleteTemp");
    ToOnNewFile = S.ReadBool("ToOnNewFile");
    MaxSize = S.ReadInteger("MaxSize");
    std::string AskRealm = ReadText(S, "AskRealm");
    std::string LastSignature = ReadText(S, "LastSignature");
    std::string CopyFrom = ReadText(S, "CopyFrom");
    std::string CopyTo = ReadText(S, "CopyTo");
    std::string WaitFor = ReadText(S, "WaitFor");
    std::string Header = DecodeLineBreaks(S.ReadString("Header"));
    Cookie = ReadText(S, "Cookie");
    Automatic = S.ReadBool("Automatic");
    KeywordsNotFound = S.ReadBool("KeywordsNotFound");
    Coding = S.ReadBool("GZipped") ? ContentCoding::Gzip : ContentCoding::Identity;
    if (S.ReadBool("Deflated")) Coding = ContentCoding::Deflate;
    ScriptFile = S.ReadBool("ScriptFile");
    StartingURL = S.ReadBool("StartingURL");
    RTSPProxy = ReadText(S, "RTSPProxy");
    RFileExists = S.ReadBool("RFileExists");
    FNameFromPost = S.ReadBool("FNameFromPost");
    UseRefererForXML = S.ReadBool("UseRefererForXML");
    // A stored number that names no kind reads as a record without one.
    LinkKind = LinkKindFromNumber(S.ReadInteger("LinkKind")).value_or(TLinkKind::lkComment);
    Restored = S.ReadBool("Restored");
    if (Restored) {
        SubD = S.ReadBool("SubD");
        Modf = ReadText(S, "Modf");
        OLen = S.ReadInteger("OLen");
        NeedPrimary = S.ReadBool("NeedPrimary");
    } else {
        SubD = false;
        Modf.clear();
        OLen = 0;
        NeedPrimary = false;
    }

    // The working part only when the record carries any of its texts.
    if (!Temp.empty() || !ParseSource.empty() || !ParseTarget.empty() || !AskRealm.empty() ||
        !LastSignature.empty() || !CopyFrom.empty() || !CopyTo.empty() || !WaitFor.empty() ||
        !Header.empty() || HasWork()) {
        TGetRecWork& W = Work();
        W.Temp = std::move(Temp);
        W.ParseSource = std::move(ParseSource);
        W.ParseTarget = std::move(ParseTarget);
        W.AskRealm = std::move(AskRealm);
        W.LastSignature = std::move(LastSignature);
        W.CopyFrom = std::move(CopyFrom);
        W.CopyTo = std::move(CopyTo);
        W.WaitFor = std::move(WaitFor);
        W.Header = std::move(Header);
    }
}

void RegisterGetRecStreamClass() {
    RegisterEngineStreamClass(
        sotGetRec, [] { return std::make_unique<TGetRec>(); },
        [](const TClass& Obj) { return dynamic_cast<const TGetRec*>(&Obj) != nullptr; });
}

TGetRec* ReadQueuedRecord(TAnStream& In) {
    while (!In.AtEnd) {
        std::unique_ptr<TClass> Obj;
        In.ReadObject(Obj);
        auto* Rec = dynamic_cast<TGetRec*>(Obj.get());
        if (!Rec) continue;
        Obj.release();
        // A record whose secret body was left out cannot be requested again.
        if (Rec->Project && !Rec->SecretBody) return Rec;
        ReleaseGetRec(Rec);
    }
    return nullptr;
}

std::vector<TUnboundRecord> ReadUnboundRecords(TAnStream& In) {
    std::vector<TUnboundRecord> Read;
    while (!In.AtEnd) {
        TUnboundRecord U;
        std::unique_ptr<TClass> Obj;
        {
            struct Noting {
                explicit Noting(TUnboundRecord& R) { tUnbound = &R; }
                ~Noting() { tUnbound = nullptr; }
            } During(U);
            In.ReadObject(Obj);
        }
        auto* Rec = dynamic_cast<TGetRec*>(Obj.get());
        if (!Rec) continue;
        Obj.release();
        U.Rec = Rec;
        Read.push_back(U);
    }
    return Read;
}

TGetRec* BindQueuedRecord(const TUnboundRecord& Read) {
    TGetRec* Rec = Read.Rec;
    if (!Rec) return nullptr;
    Rec->Project = Read.Live ? FindProjectById(Read.ProjectId) : nullptr;
    Rec->ContentGroup = nullptr;
    if (Rec->Project && Read.Group >= 0 && Read.Group < kFTGroupCount)
        Rec->ContentGroup = &Rec->Project->FT[Read.Group];
    if (Rec->Project && !Rec->SecretBody) return Rec;
    ReleaseGetRec(Rec);
    return nullptr;
}

}  // namespace tw
