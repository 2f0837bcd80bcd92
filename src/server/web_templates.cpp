/*
 * Answers requests for the program's own pages from the templates folder. ServeTemplatePage finds
 * and reads the file; stylesheets, images and scripts go out as they are, while other files have
 * their includes expanded and their script blocks then run in page order, each replaced by what it
 * gives. The blocks of a page share one TPageHost, which holds the request's fields, the collected
 * output and the flag saying whether the request came from a confirmed form. This work runs on the
 * connection's thread, and whatever touches the project tree goes through Thread::Synchronize.
 */
#include "server/web_templates.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "foundation/encodings.h"
#include "foundation/file_util.h"
#include "foundation/safe_files.h"
#include "foundation/strsearch.h"
#include "foundation/textconv.h"
#include "foundation/datetime.h"
#include "platform/thread.h"
#include "server/index_finder.h"
#include "server/web_map.h"
#include "server/web_response.h"
#include "server/web_script.h"
#include "server/web_security.h"
#include "server/web_server.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/qb_class.h"
#include "store/url_filter_data.h"

namespace tw::web {

namespace {

// Includes expanded in one page at most (a file that includes itself stops here).
constexpr int kMaxIncludes = 64;
// The longest a script page waits for a project search; what was found by then is shown.
constexpr auto kSearchWait = std::chrono::seconds(60);

// Tells CallMember which handler takes a script's object. Only kTreeObject has a meaningful Id;
// the other two exist once per page and carry 0.
enum TObjectKind { kResponse = 1, kFolders = 2, kTreeObject = 3 };

// Folder must end in a backslash, since the name is appended as it is. The result is empty both
// for a file that cannot be opened and for one without content, so a caller that must tell them
// apart has to check the path as well.
std::string ReadTemplateFile(const std::string& Folder, std::string_view Name) {
    const FileHandle H = OpenFileBeneath(Folder, Folder + std::string(Name), BeneathAccess::Read);
    if (H == InvalidHandle) return {};
    std::string S = ReadStrFromHandle(H, std::int64_t(kMaxTemplateBytes));
    CloseFile(H);
    return S;
}

// Turns plus signs into spaces before the escapes are decoded. In the other order, a plus that
// came out of an escape would be lost as a space.
std::string DecodePairValue(std::string_view V) {
    std::string Plus(V);
    for (char& C : Plus)
        if (C == '+') C = ' ';
    return DecodeUrlEscapes(Plus);
}

// Being marked noreturn, it lets functions with a result, such as IntArg, end in it without a
// return statement.
[[noreturn]] void Raise(std::string_view Message) { throw EScriptError(std::string(Message)); }

// The page's objects: "Response" collects output, "Folders" reads the project tree (on the main
// thread, naming tree objects by their ids, so a script never holds a pointer).
class TPageHost : public TScriptHost {
public:
    // Splits the query at "&" and skips empty pieces. Names are kept as received and only values
    // are decoded; a piece without "=" becomes a name with an empty value. For example, "a=1&&b"
    // gives a with "1" and b with "".
    TPageHost(std::string_view Query, bool Confirmed) : confirmed_(Confirmed) {
        std::size_t From = 0;
        // The last piece has End at the query's size, so From becomes size + 1 and the loop ends;
        // From equal to the size is just an empty last piece.
        while (From <= Query.size()) {
            std::size_t End = Query.find('&', From);
            if (End == std::string_view::npos) End = Query.size();
            const std::string_view Pair = Query.substr(From, End - From);
            if (!Pair.empty()) {
                const std::size_t Eq = Pair.find('=');
                pairs_.emplace_back(std::string(Pair.substr(0, Eq)),
                                    Eq == std::string_view::npos ? std::string()
                                                                 : DecodePairValue(Pair.substr(Eq + 1)));
            }
            From = End + 1;
        }
    }

    std::string Output;       // the Response output of the current block
    std::string ContentType;  // set by Response.MIME
    std::string RedirectTo;   // set by Response.REDIRECT
    std::size_t Total = 0;    // output of the whole page

    bool GlobalObject(std::string_view Name, TScriptObject& Out) override {
        if (SameDispName(Name, "response")) {
            Out = {kResponse, 0};
            return true;
        }
        if (SameDispName(Name, "folders")) {
            Out = {kFolders, 0};
            return true;
        }
        return false;
    }

    // The first pair with exactly this name wins, letter case included. A missing field and an
    // empty one look the same to the script.
    std::string RequestValue(std::string_view Name) override {
        for (const auto& [N, V] : pairs_)
            if (N == Name) return V;
        return {};
    }

    // Tree objects are passed on by id alone, so each call looks its object up again in CallTree.
    TScriptValue CallMember(const TScriptObject& Object, std::string_view Member,
                            const std::vector<TScriptValue>& Args, bool Put) override {
        switch (Object.Kind) {
            case kResponse: return CallResponse(Member, Args, Put);
            case kFolders: return CallFolders(Member, Args, Put);
            default: return CallTree(Object.Id, Member, Args, Put);
        }
    }

private:
    static void NeedArgs(std::string_view Member, const std::vector<TScriptValue>& Args, std::size_t N) {
        if (Args.size() != N)
            Raise("Wrong number of arguments or invalid property assignment: '" + std::string(Member) + "'");
    }
    // The index values used in this class are TScriptValue's alternatives: 2 is a bool, 3 a 64-bit
    // integer, 4 a double, 5 a string and 6 an object. An object has no text form here and raises.
    static std::string TextArg(const TScriptValue& V) {
        if (V.index() == 6) Raise("Type mismatch");
        return ScriptToText(V);
    }
    // Converts an argument to 32 bits. True counts as -1, the Automation convention, and values at
    // index 0 or 1 raise a type mismatch.
    static std::int32_t IntArg(const TScriptValue& V) {
        if (V.index() == 3) {
            const std::int64_t I = std::get<std::int64_t>(V);
            if (I < INT32_MIN || I > INT32_MAX) Raise("Overflow");
            return std::int32_t(I);
        }
        if (V.index() == 4) return std::int32_t(std::get<double>(V));
        if (V.index() == 2) return std::get<bool>(V) ? -1 : 0;
        if (V.index() == 5) {
            const std::string S(TrimBlanks(std::get<std::string>(V)));
            std::int32_t N = 0;
            const auto [End, Err] = std::from_chars(S.data(), S.data() + S.size(), N);
            // The whole trimmed text must be a decimal number: " 12 " gives 12, while "12a", an
            // empty string and a number too large for 32 bits raise.
            if (S.empty() || Err != std::errc() || End != S.data() + S.size()) Raise("Type mismatch");
            return N;
        }
        Raise("Type mismatch");
    }
    // Total is raised before the check and never goes down, while Output is cleared for each
    // block. Once a page has passed the limit, every later write in it raises too.
    void Append(std::string_view S) {
        Total += S.size();
        if (Total > kMaxOutputBytes) Raise("The page's output is too long");
        Output.append(S);
    }

    // Members here either add to Output, hand a converted text back to the script (Unicode,
    // HtmlEncode), or just record a value for ServeTemplatePage to pick up after the block (MIME,
    // Redirect). Assignments are refused.
    TScriptValue CallResponse(std::string_view M, const std::vector<TScriptValue>& A, bool Put) {
        if (Put) Raise("Object doesn't support this property or method: 'Response." + std::string(M) + "'");
        if (SameDispName(M, "write")) {
            NeedArgs(M, A, 1);
            Append(TextArg(A[0]));
        } else if (SameDispName(M, "writeln")) {
            NeedArgs(M, A, 1);
            Append(TextArg(A[0]) + "\r\n");
        } else if (SameDispName(M, "unicode")) {
            NeedArgs(M, A, 1);
            return TextArg(A[0]);
        } else if (SameDispName(M, "mime")) {
            NeedArgs(M, A, 1);
            ContentType = TextArg(A[0]);
        } else if (SameDispName(M, "writebinary")) {
            NeedArgs(M, A, 2);
            const std::u16string W = AnsiToWide(TextArg(A[0]));
            const std::int32_t Count = IntArg(A[1]);
            std::string Bytes;
            // Keeps the low byte of each 16-bit unit, so 0x0141 is written as 0x41. The shorter of
            // the text and Count decides the length; a Count of zero or less writes nothing.
            for (std::size_t I = 0; I < W.size() && std::int64_t(I) < Count; ++I) Bytes += char(W[I] & 0xFF);
            Append(Bytes);
        } else if (SameDispName(M, "writebase64")) {
            NeedArgs(M, A, 1);
            Append(Base64Decode(TextArg(A[0])));
        } else if (SameDispName(M, "htmlencode")) {
            NeedArgs(M, A, 1);
            return HtmlEncode(TextArg(A[0]));
        } else if (SameDispName(M, "redirect")) {
            NeedArgs(M, A, 1);
            // Only notes the address: the script runs on, and a later call replaces it.
            RedirectTo = TextArg(A[0]);
        } else {
            Raise("Object doesn't support this property or method: 'Response." + std::string(M) + "'");
        }
        return TScriptEmpty{};
    }

    // Arguments are converted before Synchronize is entered, so that a bad one raises on this
    // thread and not inside the block on the main thread. A lookup that finds nothing leaves
    // Result at index 0, which the check at the end turns into a script error.
    TScriptValue CallFolders(std::string_view M, const std::vector<TScriptValue>& A, bool Put) {
        if (Put) Raise("Object doesn't support this property or method: 'Folders." + std::string(M) + "'");
        auto Unavailable = [&] { Raise("Folders." + std::string(M) + " is not available"); };
        if (SameDispName(M, "productname")) {
            NeedArgs(M, A, 0);
            return std::string(kProductName);
        }
        if (SameDispName(M, "templatespath")) {
            NeedArgs(M, A, 0);
            return TemplatesFolder();
        }
        if (SameDispName(M, "extobject") || SameDispName(M, "queue") || SameDispName(M, "createobject"))
            Unavailable();
        TScriptValue Result;
        if (SameDispName(M, "count")) {
            NeedArgs(M, A, 0);
            // A count of 0 is still an integer value, so it passes the final check as a valid
            // result.
            Thread::Synchronize([&] { Result = std::int64_t(RootFolders().size()); });
        } else if (SameDispName(M, "list")) {
            NeedArgs(M, A, 1);
            const std::int32_t I = IntArg(A[0]);
            Thread::Synchronize([&] {
                if (I >= 0 && std::size_t(I) < RootFolders().size())
                    Result = TScriptObject{kTreeObject, RootFolders()[std::size_t(I)]->ObjectId()};
            });
        } else if (SameDispName(M, "projectbyiid")) {
            NeedArgs(M, A, 1);
            const std::int32_t IID = IntArg(A[0]);
            Thread::Synchronize([&] {
                if (TDClass* P = FindProjectById(IID)) Result = TScriptObject{kTreeObject, P->ObjectId()};
            });
        } else if (SameDispName(M, "folderbyiid")) {
            NeedArgs(M, A, 1);
            const std::int32_t Id = IntArg(A[0]);
            Thread::Synchronize([&] {
                // Searches depth first and stops at the first container with the id; children that
                // are not containers are passed over. It is a std::function because the lambda has
                // to call itself.
                std::function<TDContainer*(TDContainer&)> Find = [&](TDContainer& F) -> TDContainer* {
                    if (F.IID == Id) return &F;
                    for (const auto& C : F.Children)
                        if (auto* Sub = dynamic_cast<TDContainer*>(C.get()))
                            if (TDContainer* Hit = Find(*Sub)) return Hit;
                    return nullptr;
                };
                for (const auto& F : RootFolders())
                    if (TDContainer* Hit = Find(*F)) {
                        Result = TScriptObject{kTreeObject, Hit->ObjectId()};
                        // Leaves only the synchronized block; CallFolders goes on to its final
                        // check.
                        return;
                    }
            });
        } else if (SameDispName(M, "searchproject")) {
            // The project search of the search page: the list items of the files that hold the
            // words, each linking to its stored page with the words highlighted.
            NeedArgs(M, A, 2);
            const std::int32_t IID = IntArg(A[0]);
            const std::string Words = TextArg(A[1]);
            std::shared_ptr<TStringListSearch> Search;
            // Only the start of the search needs the main thread. The waiting below is done on the
            // connection's thread, so the program stays responsive meanwhile.
            Thread::Synchronize([&] {
                if (TDClass* P = FindProjectById(IID)) Search = StartProjectSearch(*P, Words);
            });
            if (!Search) Raise("There is no project with the number " + std::to_string(IID));
            const auto Until = std::chrono::steady_clock::now() + kSearchWait;
            // Polls every 20 ms until the search ends or kSearchWait is over. A search still
            // running then is cancelled, and the items it has found so far are used.
            while (!Search->Finished() && std::chrono::steady_clock::now() < Until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!Search->Finished()) Search->Cancel();
            std::string Items;
            for (const std::string& Item : Search->Items()) Items += SearchResultItem(Item, Words) + "\r\n";
            Result = Items;
            return Result;
        } else if (SameDispName(M, "addfolder")) {
            NeedArgs(M, A, 0);
            // Checked before anything is touched, so a refused call leaves the tree as it was.
            if (!confirmed_) Raise("Permission denied: Folders.AddFolder needs a confirmed form");
            Thread::Synchronize([&] {
                auto F = std::make_unique<TDContainer>();
                // Taken before the move below. The move hands over the pointer, not the folder
                // itself, so the reference stays valid afterwards.
                TDContainer& Ref = *F;
                RootFolders().push_back(std::move(F));
                // Must follow the push_back, so that the published tree already contains the
                // folder when the owner's hook hears of it.
                PublishWebTree();
                if (auto H = ServerHooks(); H->NodeAdded) H->NodeAdded(Ref);
                Result = TScriptObject{kTreeObject, Ref.ObjectId()};
            });
        } else {
            Raise("Object doesn't support this property or method: 'Folders." + std::string(M) + "'");
        }
        if (Result.index() == 0) Raise("Invalid procedure call or argument: 'Folders." + std::string(M) + "'");
        return Result;
    }

    // Calls a member of a tree object the way an Automation client would: name to dispatch id,
    // arguments to variants, Invoke, and the result back to a script value. Failures inside the
    // block are stored in Error and raised only after Synchronize has returned.
    TScriptValue CallTree(std::uint64_t Id, std::string_view M, const std::vector<TScriptValue>& A, bool Put) {
        if (Put && !confirmed_) Raise("Permission denied: properties change only from a confirmed form");
        TScriptValue Result;
        std::string Error;
        Thread::Synchronize([&] {
            // The object may have been deleted since the script got its id. Looking it up in the
            // same synchronized block as the call keeps the pointer from outliving the object, as
            // long as the tree changes on the main thread only.
            TQBClass* Obj = TQBClass::FindLiveObject(Id);
            if (!Obj) {
                Error = "The object is gone";
                return;
            }
            std::int32_t DispId = 0;
            if (Obj->GetIDOfName(M, DispId) != S_OK) {
                Error = "Object doesn't support this property or method: '" + std::string(M) + "'";
                return;
            }
            // Automation takes arguments last first: a call with (1, 2) is passed as {2, 1}.
            std::vector<TVariant> Reversed;
            for (auto It = A.rbegin(); It != A.rend(); ++It) {
                const TScriptValue& V = *It;
                switch (V.index()) {
                    case 0: case 1: Reversed.push_back(TVariant::Empty()); break;
                    case 2: Reversed.push_back(TVariant::Bool(std::get<bool>(V))); break;
                    case 3: {
                        const std::int64_t I = std::get<std::int64_t>(V);
                        // Integers that fit go as 32-bit values and larger ones as 64-bit: 5
                        // becomes I4, 3000000000 becomes I8.
                        Reversed.push_back(I >= INT32_MIN && I <= INT32_MAX ? TVariant::I4(std::int32_t(I))
                                                                           : TVariant::I8(I));
                        break;
                    }
                    case 4: Reversed.push_back(TVariant::R8(std::get<double>(V))); break;
                    case 5: Reversed.push_back(TVariant::Ansi(std::get<std::string>(V))); break;
                    default: {
                        const TScriptObject& O = std::get<TScriptObject>(V);
                        // Only a live tree object can be an argument. Response, Folders or an
                        // object deleted meanwhile gives a type mismatch.
                        TQBClass* Arg = O.Kind == kTreeObject ? TQBClass::FindLiveObject(O.Id) : nullptr;
                        if (!Arg) {
                            Error = "Type mismatch";
                            return;
                        }
                        Reversed.push_back(TVariant::Dispatch(Arg));
                    }
                }
            }
            TVariant R;
            // A script's call says only whether it is an assignment, not whether it means a method
            // or a property, so a confirmed page asks for both. An unconfirmed page asks for
            // property reads only. Put gets here only when confirmed, because of the check at the
            // top.
            const std::uint16_t Flags =
                Put ? DISPATCH_PROPERTYPUT
                    : confirmed_ ? std::uint16_t(DISPATCH_METHOD | DISPATCH_PROPERTYGET) : DISPATCH_PROPERTYGET;
            const THResult H = Obj->Invoke(DispId, Flags, Reversed, R);
            if (H != S_OK) {
                char Code[16];
                std::snprintf(Code, sizeof Code, "%08X", static_cast<unsigned>(H));
                Error = "Error 0x" + std::string(Code) + " calling '" + std::string(M) + "'";
                return;
            }
            // The result may refer to another variant; the loop follows the references to the one
            // that holds the value and stops at a null one.
            const TVariant* V = &R;
            while (V->IsByRef() && V->Ref) V = V->Ref;
            switch (V->BaseType()) {
                case VT_EMPTY: case VT_NULL: break;
                case VT_BOOL: Result = V->Int != 0; break;
                case VT_R4: case VT_R8: case VT_CY: Result = V->Real; break;
                // Dates reach the script as formatted text, not as numbers.
                case VT_DATE: Result = FormatStoredDateTime(V->Real); break;
                case VT_BSTR: Result = WideToAnsi(V->Str); break;
                case VT_DISPATCH:
                    // The script gets the object's id, never its pointer. A null object leaves the
                    // result empty, which is no error here, unlike in CallFolders.
                    if (V->Obj) Result = TScriptObject{kTreeObject, V->Obj->ObjectId()};
                    break;
                default: Result = V->Int; break;
            }
        });
        if (!Error.empty()) Raise(Error);
        return Result;
    }

    // Set once for the whole page. It gates property assignments, the method flag in CallTree and
    // Folders.AddFolder.
    bool confirmed_;
    std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace

// Points the first link of a result item at the stored files' host and adds the search words,
// which RewriteTarget later takes off the target again. With the words "a b", a link to "/p/x.htm"
// ends in "/p/x.htm?highlight=a%20b". An item without such a link is returned unchanged.
std::string SearchResultItem(std::string_view Item, std::string_view Words) {
    // The finder's links are paths of this server: they go to the stored files' host, with the
    // words to highlight.
    constexpr std::string_view kHref = "<a href=\"/";
    const std::size_t At = Item.find(kHref);
    if (At == std::string_view::npos) return std::string(Item);
    const std::size_t End = Item.find('"', At + kHref.size());
    if (End == std::string_view::npos) return std::string(Item);
    std::string Highlight;
    static const char* const kHex = "0123456789ABCDEF";
    // Escaping all other bytes keeps a quote or an ampersand in the words from ending the
    // attribute or the parameter. The unsigned type matters for bytes from 0x80 up: a negative
    // char would give a wrong index into kHex and is not allowed for isalnum.
    for (unsigned char C : Words) {
        if (std::isalnum(C) || C == '-' || C == '.' || C == '_')
            Highlight += char(C);
        else
            Highlight.append("%").append(1, kHex[C >> 4]).append(1, kHex[C & 15]);
    }
    std::string Out(Item.substr(0, At));
    Out += "<a href=\"" + StoreOrigin(WebServerPort()) + "/";
    Out.append(Item.substr(At + kHref.size(), End - At - kHref.size()));
    if (!Highlight.empty()) Out += "?highlight=" + Highlight;
    Out.append(Item.substr(End));
    return Out;
}

namespace {

// Expands the include directives, each file read beneath the templates folder.
void ExpandIncludes(std::string& Text, const std::string& Folder) {
    // Each round removes the first directive, puts the file's content in its place and searches
    // again from the start, which is how includes inside included files get expanded. Every round
    // takes one directive out and at most kMaxIncludes rounds put text in, so the loop ends.
    int Count = 0;
    for (;;) {
        const std::ptrdiff_t At = PosLower("<!--#include file=\"", Text);
        if (At <= 0) return;
        // PosLower counts from 1 and gives 0 for no match, hence the step back to a string index.
        const std::size_t Start = std::size_t(At - 1);
        const std::size_t Q1 = Text.find('"', Start);
        const std::size_t Q2 = Q1 == std::string::npos ? Q1 : Text.find('"', Q1 + 1);
        std::string Name = Q2 == std::string::npos ? std::string() : Text.substr(Q1 + 1, Q2 - Q1 - 1);
        // The search for the end starts at the closing quote, so a ">" within the name does not
        // cut the directive short. If there is none at all, the rest of the text is removed.
        std::size_t End = Text.find('>', Q2 == std::string::npos ? Start : Q2);
        End = End == std::string::npos ? Text.size() : End + 1;
        Text.erase(Start, End - Start);
        // The directive is already gone at this point, so one past the limit or without a name
        // simply vanishes from the page.
        if (++Count > kMaxIncludes || Name.empty()) continue;
        for (char& C : Name)
            if (C == '/') C = '\\';
        const std::string Content = ReadTemplateFile(Folder, Name);
        // Keeps the expanded page within the size limit. A file that would exceed it is left out,
        // and smaller ones after it may still fit.
        if (Content.empty() || Text.size() + Content.size() > kMaxTemplateBytes) continue;
        Text.insert(Start, Content);
    }
}

// An empty result has a meaning for ServeTemplatePage: the file is a page whose includes and
// script blocks are to be processed. A type means it is sent untouched.
std::string ContentTypeOf(std::string_view Name) {
    const std::string L = LowerAscii(Name);
    if (EndsWith(L, ".css")) return "text/css";
    if (EndsWith(L, ".gif")) return "image/gif";
    if (EndsWith(L, ".png")) return "image/png";
    if (EndsWith(L, ".jpg")) return "image/jpg";
    if (EndsWith(L, ".js")) return "application/x-javascript";
    return {};
}

}  // namespace

// Locates the folder by its default page and cuts the file name off, which leaves the trailing
// backslash that ReadTemplateFile relies on. Empty when the page is not found.
std::string TemplatesFolder() {
    const std::string P = FindDataFile("Templates7\\default.htm");
    return P.empty() ? std::string() : P.substr(0, P.size() - std::string_view("default.htm").size());
}

TTemplateAnswer ServeTemplatePage(std::string_view Target, std::string_view PostBody, bool Confirmed) {
    TTemplateAnswer A;
    const std::string Folder = TemplatesFolder();
    if (Folder.empty()) return A;
    // Drops the first 11 characters without looking at them, so the caller must pass a target with
    // a prefix of that length. The min keeps substr from throwing on a shorter one, which then
    // ends up at default.htm.
    std::string_view Rest = Target.substr(std::min<std::size_t>(11, Target.size()));
    std::string Query;
    if (const std::size_t Q = Rest.find('?'); Q != std::string_view::npos) {
        Query = std::string(Rest.substr(Q + 1));
        Rest = Rest.substr(0, Q);
    }
    // The body goes after the query of the address. As RequestValue takes the first match, the
    // address wins: "a=1" with a body of "a=2" reads as "1".
    if (!PostBody.empty()) Query = Query.empty() ? std::string(PostBody) : Query + "&" + std::string(PostBody);
    std::string Name = DecodeUrlEscapes(Rest);
    // Tested after decoding, since an escape can produce the zero byte, at which system calls
    // would end the name.
    if (Name.find('\0') != std::string::npos) return A;
    for (char& C : Name)
        if (C == '/') C = '\\';
    // A target that names a folder gets its default page: "sub/" becomes "sub\default.htm".
    if (Name.empty() || Name.back() == '\\') Name += "default.htm";
    std::string Text = ReadTemplateFile(Folder, Name);
    // Empty text alone does not mean a missing file: an existing empty one is still answered with
    // status 200.
    if (Text.empty() && PathKindBeneath(Folder, Folder + Name) != TPathKind::File) return A;
    A.Status = "200";
    if (const std::string Type = ContentTypeOf(Name); !Type.empty()) {
        A.ContentType = Type;
        A.Page = std::move(Text);
        return A;
    }
    ExpandIncludes(Text, Folder);
    // Tested after the includes are in, so blocks from included files count and run as well. A
    // page without blocks needs no engine.
    if (Text.find("<%") != std::string::npos) {
        TPageHost Host(Query, Confirmed);
        TScriptEngine Engine(Host);
        // Scripts can read the whole query here, undecoded, besides the single decoded fields from
        // RequestValue.
        Engine.SetGlobal("RequestStr", Query);
        std::size_t From = 0;
        for (;;) {
            const std::size_t Open = Text.find("<%", From);
            if (Open == std::string::npos) break;
            // A block that is never closed takes the rest of the page as its code.
            const std::size_t Close = Text.find("%>", Open + 2);
            const std::string Code =
                Text.substr(Open + 2, Close == std::string::npos ? std::string::npos : Close - Open - 2);
            Text.erase(Open, Close == std::string::npos ? std::string::npos : Close + 2 - Open);
            Host.Output.clear();
            bool Failed = false;
            std::string Result = Engine.Run(Code, &Failed);
            // The error text is encoded because it may quote parts of the script or request.
            // Output written before the failure is still shown after it, and the following blocks
            // run as usual.
            if (Failed) Result = "<b>" + HtmlEncode(Result) + "</b>";
            const std::string Insert = Result + Host.Output;
            if (Text.size() + Insert.size() > kMaxTemplateBytes) {
                Text.insert(Open, "<b>The page is too long.</b>");
                break;
            }
            Text.insert(Open, Insert);
            // Continues behind the inserted text, so a block's output is never run as script, even
            // if it contains the opening mark of a block.
            From = Open + Insert.size();
            // Copied after each block: a later block's value replaces an earlier one, and blocks
            // that set nothing leave it alone.
            if (!Host.ContentType.empty()) A.ContentType = Host.ContentType;
            if (!Host.RedirectTo.empty()) A.Redirect = Host.RedirectTo;
        }
    }
    // Done last, so that forms from included files and from script output get the token too. Files
    // sent with a type of their own have returned above and keep the placeholder text.
    A.Page = FastStringReplace(Text, "%TOKEN%", RunToken(), rfReplaceAll);
    return A;
}

}  // namespace tw::web
