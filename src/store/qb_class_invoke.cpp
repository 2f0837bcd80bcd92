// What the names of folders and projects do (their tables are in qb_class_names.cpp).
#include <memory>

#include "foundation/textconv.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_filter.h"
#include "store/qb_class_names.h"

namespace tw {

// The client's number picks an entry of kGroups, and that entry is the index into Project.FT, so
// the numbers clients use don't depend on the order of the ft constants. For example, 2 leads to
// the ftVideo record, while -1 and 7 fail the range check and give null. The pointer leads into
// the project's own FT, so a write through it changes the project directly.
TFTRec* ClientFileGroup(TDClass& Project, std::int32_t Number) {
    static constexpr int kGroups[] = {ftText,    ftImages, ftVideo, ftAudio,
                                      ftArchive, ftUDef,   ftOther};
    if (Number < 0 || Number >= std::int32_t(std::size(kGroups))) return nullptr;
    return &Project.FT[size_t(kGroups[Number])];
}

namespace {

// CAPTION of a folder or project: read as its UTF-8 bytes; a rename is reported. A caption is
// one line (of the tree, the project list file and the deleted-projects store): line breaks
// become blanks.
THResult CaptionProperty(TQBClass& Node, const TDispArgs& Args, TVariant& Result) {
    // The read is answered here because it converts the caption, which DispTextProperty would not
    // do.
    if (Args.Count() == 0) {
        Result = TVariant::Ansi(AnsiToUtf8(Node.Caption));
        return S_OK;
    }
    // Only puts get this far, so the caption passed as the value is never answered. The helper
    // supplies the put rules: an argument that isn't text renames nothing, and a second argument
    // still lets the rename happen before the error is returned.
    return DispTextProperty(Args, Result, Node.Caption, [&](std::string V) {
        // Each break character is replaced by itself, so CR LF becomes two blanks and the length
        // stays the same.
        for (char& c : V)
            if (c == '\r' || c == '\n') c = ' ';
        Node.Caption = std::move(V);
        // The notice comes after the caption is stored, so the hook finds the new name in the
        // node.
        if (DispatchHooks().NodeRenamed) DispatchHooks().NodeRenamed(Node);
    });
}

// A list of the project kept as text (CR LF between lines).
THResult ListProperty(TDClass& P, TStringList& List, const TDispArgs& Args, TVariant& Result) {
    // Used by the six URL filter lists. The setter runs only for a text argument, so other calls
    // neither take the lock nor drop the filter lists.
    return DispTextProperty(Args, Result, List.Text(), [&](std::string V) {
        {
            // The inner braces end the lock before FreeFilterLists is called; that call comes
            // second so that it finds the new text in place.
            CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
            List.SetText(V);
        }
        FreeFilterLists(P);
    });
}

// Takes a group number and a parameter number. For example, (1, 4) answers MinSize of the images
// group. An unknown group and an unknown parameter both answer DISP_E_BADVARTYPE and leave Result
// as it was.
THResult GetFFParameter(TDClass& P, const TDispArgs& Args, TVariant& Result) {
    if (Args.Count() != 2) return DISP_E_BADPARAMCOUNT;
    TFTRec* g = ClientFileGroup(P, DispArgAsInteger(Args.Arg(0)));
    if (!g) return DISP_E_BADVARTYPE;
    switch (DispArgAsInteger(Args.Arg(1))) {
        case 0: Result = TVariant::Bool(g->Skip); return S_OK;
        // These two answer a constant 1 whatever the group holds, and SetFFParameter refuses them.
        case 1:
        case 2: Result = TVariant::I4(1); return S_OK;
        case 3: Result = TVariant::Bool(g->MinSizeOn); return S_OK;
        case 4: Result = TVariant::I4(g->MinSize); return S_OK;
        case 5: Result = TVariant::Bool(g->MaxSizeOn); return S_OK;
        case 6: Result = TVariant::I4(g->MaxSize); return S_OK;
        case 7: Result = TVariant::I4(g->Location); return S_OK;
        case 8: Result = TVariant::Bool(g->HandOver); return S_OK;
        default: return DISP_E_BADVARTYPE;
    }
}

// The parameter numbers must stay in step with GetFFParameter, so that a client reads back from a
// number what it wrote to it. The third argument is converted to the type of the field chosen,
// without a type test of its own.
THResult SetFFParameter(TDClass& P, const TDispArgs& Args) {
    if (Args.Count() != 3) return DISP_E_BADPARAMCOUNT;
    TFTRec* g = ClientFileGroup(P, DispArgAsInteger(Args.Arg(0)));
    if (!g) return DISP_E_BADVARTYPE;
    const TVariant& v = Args.Arg(2);
    // Taken once the group is known to exist and held until return, so each case writes its field
    // under the lock.
    CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
    switch (DispArgAsInteger(Args.Arg(1))) {
        case 0: g->Skip = DispArgAsBool(v); return S_OK;
        case 3: g->MinSizeOn = DispArgAsBool(v); return S_OK;
        case 4: g->MinSize = DispArgAsInteger(v); return S_OK;
        case 5: g->MaxSizeOn = DispArgAsBool(v); return S_OK;
        case 6: g->MaxSize = DispArgAsInteger(v); return S_OK;
        case 7: g->Location = DispArgAsInteger(v); return S_OK;
        case 8: g->HandOver = DispArgAsBool(v); return S_OK;
        default: return DISP_E_BADVARTYPE;  // 1 and 2 can't be set
    }
}

// Option lines from an automation client are marked as from outside and the lines that run
// or load code or write elsewhere are turned off.
void DistrustOutsideLines(TDClass& P) {
    // The mark is set even when no hook is installed. Callers come here after storing the new
    // text, because the hook works on the project as it then stands.
    P.OptionsUntrusted = true;
    if (DispatchHooks().DisableOutsideLines) DispatchHooks().DisableOutsideLines(P);
}

// The search methods: exactly one integer index (two for SEARCHRESULT).
THResult SearchMethod(std::int32_t Id, const TDispArgs& Args, TVariant& Result) {
    // Expects only the numbers 301, 302 and 303: whatever isn't 301 or 302 is handled as an item
    // request.
    const TDispatchHooks& h = DispatchHooks();
    const int wanted = Id == 303 ? 2 : 1;
    if (Args.Count() != wanted) return DISP_E_BADPARAMCOUNT;
    // Types are tested before any conversion, so an argument that isn't an integer is refused
    // instead of being turned into some index.
    for (int i = 0; i < wanted; ++i)
        if (!DispIsIntegerType(Args.Arg(i))) return DISP_E_BADVARTYPE;
    const std::int32_t index = DispArgAsInteger(Args.Arg(0));
    std::int32_t n = 0;
    if (Id == 301) {
        // A hook that isn't set counts as an unknown index. The test must come first, since
        // calling an empty std::function throws.
        if (!h.SearchComplete || !h.SearchComplete(index, n)) return DISP_E_BADINDEX;
        Result = TVariant::I4(n);
        return S_OK;
    }
    if (Id == 302) {
        if (!h.SearchCount || !h.SearchCount(index, n)) return DISP_E_BADINDEX;
        Result = TVariant::I4(n);
        return S_OK;
    }
    std::string text;
    bool itemOk = false;
    // There are two ways to fail: the hook answers false when the index names no search, and
    // itemOk stays false when the search has no such item. Both answer DISP_E_BADINDEX.
    if (!h.SearchItem || !h.SearchItem(index, DispArgAsInteger(Args.Arg(1)), text, itemOk) ||
        !itemOk)
        return DISP_E_BADINDEX;
    Result = TVariant::Ansi(text);
    return S_OK;
}

}  // namespace

// ---- Folders --------------------------------------------------------------------------------

THResult TDContainer::GetIDOfName(std::string_view Name, std::int32_t& Id) {
    return DispIdOfName(FolderDispNames(), Name, Id);
}

// The numbers are those of kFolderNames and have a meaning only within this class: 200 adds a
// folder here but starts a run in TDClass. A new table row needs a case here, or its number goes
// on to TQBClass.
THResult TDContainer::InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args,
                               TVariant& Result, std::uint32_t* ArgErr) {
    // Counting, indexing and appending all depend on the real child list, so it must be complete
    // before the switch. ChildrenReady is only tested here, not set.
    if (Id == 2 || Id == 3 || Id == 200 || Id == 201) {
        // A folder whose children are loaded on demand is filled first.
        if (OnBeforeList && !ChildrenReady) OnBeforeList(*this);
    }
    switch (Id) {
        case 2:
            return DispReadOnly(Args, Result, TVariant::I4(ChildCount()));
        case 5:
            return CaptionProperty(*this, Args, Result);
        case 6:
            return DispReadOnly(Args, Result, TVariant::Ansi(Dir));
        case 8:
            return DispReadOnly(Args, Result, TVariant::I8(std::int64_t(ObjectId())));
        case 22:
            // A client may read or write TAG on a folder without an error, but nothing is stored
            // and Result is left alone.
            return S_OK;
        case 7:
            return DispReadOnly(Args, Result, TVariant::Bool(Expanded));
        case 3: {
            if (Args.Count() != 1 || !DispIsIntegerType(Args.Arg(0))) return DISP_E_BADVARTYPE;
            const std::int32_t i = DispArgAsInteger(Args.Arg(0));
            // Valid indexes run from 0 to ChildCount() - 1, so an empty folder refuses every
            // index. The check must precede the cast to size_t, which would turn -1 into a huge
            // index.
            if (i < 0 || i >= ChildCount()) return DISP_E_BADVARTYPE;
            // The folder goes on owning the child through Children; only the plain pointer is
            // handed to Result.
            Result = TVariant::Dispatch(Children[size_t(i)].get());
            return S_OK;
        }
        case 200:
        case 201: {
            // Checked before anything is created, so a refused call adds no node and uses up no
            // IID.
            if (Args.Count() != 0) return DISP_E_BADPARAMCOUNT;
            std::unique_ptr<TQBClass> node;
            if (Id == 200) {
                node = std::make_unique<TDContainer>();
            } else {
                auto p = std::make_unique<TDClass>();
                // The number is given before the project joins the tree, so the NodeAdded hook
                // already sees it.
                p->IID = TakeNextIID();
                node = std::move(p);
            }
            // Ownership moves to the folder, and added is just a pointer to the node for the hook
            // and the result. The hook is skipped when AddChild answers null.
            TQBClass* added = AddChild(std::move(node));
            if (added && DispatchHooks().NodeAdded) DispatchHooks().NodeAdded(*this, *added);
            Result = TVariant::Dispatch(added);
            return S_OK;
        }
        default:
            return TQBClass::InvokeId(Id, Flags, Args, Result, ArgErr);
    }
}

// ---- Projects -------------------------------------------------------------------------------

THResult TDClass::GetIDOfName(std::string_view Name, std::int32_t& Id) {
    return DispIdOfName(ProjectDispNames(), Name, Id);
}

// Most cases pair a number from kProjectNames with a field through the small helpers below. Cases
// with side effects, such as a new URL or pasted settings, spell out their steps. The numbers must
// match the table, since GetIDOfName hands them to clients from there.
THResult TDClass::InvokeId(std::int32_t Id, std::uint16_t Flags, const TDispArgs& Args,
                           TVariant& Result, std::uint32_t* ArgErr) {
    // The field is passed twice: its present value for a read, and by reference to the setter for
    // a put. The lambdas refer to this call's arguments and must not outlive it.
    auto intField = [&](std::int32_t& F) {
        return DispIntProperty(Args, Result, F, [&](std::int32_t V) { F = V; });
    };
    auto boolField = [&](bool& F) {
        return DispBoolProperty(Args, Result, F, [&](bool V) { F = V; });
    };
    auto textField = [&](std::string& F) {
        return DispTextProperty(Args, Result, F, [&](std::string V) { F = std::move(V); });
    };
    auto readOnly = [&](TVariant V) { return DispReadOnly(Args, Result, std::move(V)); };
    const TDispatchHooks& h = DispatchHooks();

    switch (Id) {
        case 5: return CaptionProperty(*this, Args, Result);
        case 8: return readOnly(TVariant::I4(IID));
        case 26: return readOnly(TVariant::Ansi(FirstLine(URL)));
        case 9:
            // The steps run only when a text argument arrives. The URL is stored first, so that
            // both the check for outside lines and the dropping of filter lists apply to the new
            // text.
            return DispTextProperty(Args, Result, URL, [&](std::string V) {
                SetUrl(V);
                DistrustOutsideLines(*this);
                FreeFilterLists(*this);
            });
        case 11: return intField(Lev);
        case 12: return intField(OtherSrvLev);
        case 22: return intField(Tag);
        case 13: return textField(User);
        case 14:
            // The password is never read back by a client; it can still be set.
            return DispTextProperty(Args, Result, {}, [&](std::string V) { Psw = std::move(V); });
        case 15: return intField(When);
        case 16: return intField(Hour);
        case 17: return intField(Minute);
        case 18: return intField(Weekday);
        case 19: return intField(Day);
        case 20: return intField(Month);
        case 21: return boolField(Once);
        case 200:
            if (h.StartProject) h.StartProject(*this);
            return Args.Count() ? DISP_E_BADPARAMCOUNT : S_OK;
        case 201:
            if (h.StopProject) h.StopProject(*this);
            return S_OK;
        case 202:
            // The paused state is asked for on puts as well, because it is an argument of the
            // helper. Without a hook it reads as false and a put does nothing.
            return DispBoolProperty(Args, Result, h.ProjectPaused && h.ProjectPaused(*this),
                                    [&](bool V) {
                                        if (h.PauseProject) h.PauseProject(*this, V);
                                    });
        case 30: return intField(RSrvsBx);
        case 31: return ListProperty(*this, RSrvsIn, Args, Result);
        case 32: return ListProperty(*this, RSrvsEx, Args, Result);
        case 33: return intField(RPathBx);
        case 34: return ListProperty(*this, RPathIn, Args, Result);
        case 35: return ListProperty(*this, RPathEx, Args, Result);
        case 36: return intField(RFileBx);
        case 37: return ListProperty(*this, RFileIn, Args, Result);
        case 38: return ListProperty(*this, RFileEx, Args, Result);
        case 42: return boolField(LimBTSize);
        case 43: return boolField(LimBNumber);
        case 44: return boolField(LimBTime);
        case 45:
            // LimTSize is answered as 64 bits, which DispIntProperty can't carry. The 0 passed to
            // it below is never answered, as reads have already returned.
            if (Args.Count() == 0) {
                Result = TVariant::I8(LimTSize);
                return S_OK;
            }
            return DispIntProperty(Args, Result, 0, [&](std::int32_t V) { LimTSize = V; });
        case 46: return intField(LimNumber);
        case 47: return intField(LimTime);
        case 48: return boolField(ScriptsEnabled);
        case 49: return boolField(JavaEnabled);
        case 41: return boolField(EnableForms);
        case 50: return readOnly(TVariant::I4(S200));
        case 51: return readOnly(TVariant::I4(S304));
        case 52: return readOnly(TVariant::I4(S400));
        case 53: return readOnly(TVariant::I4(SErr));
        case 54: return readOnly(TVariant::I4(SAbr));
        case 55: return readOnly(TVariant::I4(SPar));
        case 56: return readOnly(TVariant::I4(SSav));
        case 57: return readOnly(TVariant::I8(SSiz));
        case 58: return readOnly(TVariant::I4(SMdf));
        case 59: return readOnly(TVariant::I4(SLast));
        case 60: return readOnly(TVariant::Bool(Stopped));
        case 61: return readOnly(TVariant::Date(LastStart));
        case 62: return readOnly(TVariant::Date(LastEnd));
        case 63: return readOnly(TVariant::I4(LFiles.load()));
        case 64: return readOnly(TVariant::I8(LSize));
        case 75: return intField(FMGroup);
        case 76: return intField(FM3Lev);
        case 77: return boolField(CheckSize);
        case 78: return boolField(SkipMedia);
        case 79: return intField(LTMethod);
        case 70: return GetFFParameter(*this, Args, Result);
        case 71: return SetFFParameter(*this, Args);
        // Without the hook the project reports no queued records.
        case 65: return readOnly(TVariant::I4(h.QueuedRecords ? h.QueuedRecords(*this) : 0));
        case 66:
            // Either counter is enough: with nothing queued and one document still waiting to be
            // parsed, the answer is true.
            return readOnly(TVariant::Bool(QueuedCount.load() > 0 || ParsePendingCount.load() > 0));
        case 23: {
            if (Args.Count() != 1) return DISP_E_BADPARAMCOUNT;
            AssignFromText(DispArgAsString(Args.Arg(0)), true);
            DistrustOutsideLines(*this);
            FreeFilterLists(*this);
            return S_OK;
        }
        case 24: return boolField(PlainDir);
        case 25: {
            if (Args.Count() != 1) return DISP_E_BADPARAMCOUNT;
            // The list is built before the lock is taken, which keeps the locked part down to the
            // replacement. EPatterns is replaced whole, not edited line by line.
            auto list = std::make_unique<TStringList>();
            list->SetText(DispArgAsString(Args.Arg(0)));
            CriticalSectionGuard guard(EngineLocks().ProjectSettingsLock);
            EPatterns = std::move(list);
            return S_OK;
        }
        case 300: {
            if (Args.Count() != 1) return DISP_E_BADPARAMCOUNT;
            // A missing hook gives -1, the same as a hook that can't search, and both end in
            // E_NOTIMPL. An index of 0 or more is what the client passes to 301, 302 and 303.
            const std::int32_t index =
                h.StartSearch ? h.StartSearch(*this, DispArgAsString(Args.Arg(0))) : -1;
            if (index < 0) return E_NOTIMPL;
            Result = TVariant::I4(index);
            return S_OK;
        }
        case 301:
        case 302:
        case 303: return SearchMethod(Id, Args, Result);
        case 80: return boolField(ExploreDirs);
        case 81: return readOnly(TVariant::Ansi(GetStartPagePath(true)));
        case 10: return readOnly(TVariant::Dispatch(ParentFolder));
        case 82:
            // A single argument is accepted and ignored. With two or more the text is still placed
            // in Result, but the call answers an error.
            Result = TVariant::Ansi(DownloadStatsHtml(*this));
            return Args.Count() > 1 ? DISP_E_BADPARAMCOUNT : S_OK;
        case 1000000: return S_OK;
        // Numbers without a case, ITYPE among them, are left to the base class.
        default: return TQBClass::InvokeId(Id, Flags, Args, Result, ArgErr);
    }
}

}  // namespace tw
