#include "ui/shell/remembered_links.h"

#include <exception>

#include "foundation/file_util.h"
#include "foundation/settings_store.h"
#include "foundation/textconv.h"

namespace tw {

namespace {

// The next line of Text from At (CR LF, or a lone LF or CR, ends it); past the end an empty
// line, as reading past the end of the file gives.
std::string_view NextLine(std::string_view Text, std::size_t& At) {
    if (At >= Text.size()) return {};
    const std::size_t End = Text.find_first_of("\r\n", At);
    if (End == std::string_view::npos) {
        const std::string_view L = Text.substr(At);
        At = Text.size();
        return L;
    }
    const std::string_view L = Text.substr(At, End - At);
    At = End + 1;
    if (Text[End] == '\r' && At < Text.size() && Text[At] == '\n') ++At;
    return L;
}

void WriteLevel(const std::vector<TRememberedLink>& Links, std::string& Out) {
    for (const TRememberedLink& L : Links) {
        if (L.Folder) {
            Out += "<Folder>\r\n" + L.Caption + "\r\n";
            WriteLevel(L.Children, Out);
            Out += "</Folder>\r\n";
        } else {
            Out += "<Item>\r\n" + L.Caption + "\r\n" + L.Url + "\r\n" + EncodeLineBreaks(L.Description) +
                   "\r\n</Item>\r\n";
        }
    }
}

// Captions and URLs are one line each: a line break in them would start another entry.
std::string OneLine(const std::string& S) {
    std::string Out = S;
    for (char& C : Out)
        if (C == '\r' || C == '\n') C = ' ';
    return Out;
}

std::vector<TRememberedLink> OneLineFields(const std::vector<TRememberedLink>& Links) {
    std::vector<TRememberedLink> Out = Links;
    for (TRememberedLink& L : Out) {
        L.Caption = OneLine(L.Caption);
        L.Url = OneLine(L.Url);
        L.Children = OneLineFields(L.Children);
    }
    return Out;
}

}  // namespace

std::vector<TRememberedLink> ReadRememberedLinks(std::string_view Text) {
    std::vector<TRememberedLink> Top;
    // The open folders, outermost first; entries go into the innermost. A stack of pointers
    // into the tree: a level is appended to only while it is the innermost, so no pointer
    // moves under another.
    std::vector<std::vector<TRememberedLink>*> Open{&Top};
    std::size_t Entries = 0;
    // Folders opened beyond the depth limit: their closing lines close nothing.
    std::size_t Flattened = 0;
    std::size_t At = 0;
    while (At < Text.size() && Entries < kMaxLinkEntries) {
        const std::string_view Line = NextLine(Text, At);
        std::vector<TRememberedLink>& Level = *Open.back();
        if (Line == "<Item>") {
            TRememberedLink L;
            L.Caption = NextLine(Text, At);
            L.Url = NextLine(Text, At);
            L.Description = DecodeLineBreaks(NextLine(Text, At));
            Level.push_back(std::move(L));
            ++Entries;
        } else if (Line == "<Folder>") {
            TRememberedLink F;
            F.Folder = true;
            F.Caption = NextLine(Text, At);
            Level.push_back(std::move(F));
            ++Entries;
            // Beyond the depth limit a folder's entries stay on the deepest level.
            if (int(Open.size()) <= kMaxLinkDepth)
                Open.push_back(&Level.back().Children);
            else
                ++Flattened;
        } else if (Line == "</Folder>") {
            if (Flattened > 0)
                --Flattened;
            else if (Open.size() > 1)
                Open.pop_back();
        }
        // Any other line ("</Item>" included) is ignored.
    }
    return Top;
}

std::string WriteRememberedLinks(const std::vector<TRememberedLink>& Links) {
    std::string Out;
    WriteLevel(OneLineFields(Links), Out);
    return Out;
}

std::vector<TRememberedLink> LoadRememberedLinks(const std::string& DataFolder) {
    const std::string Name = DataFolder + std::string(kLinksFileName);
    if (!FileExistsNotDir(Name)) return {};
    return ReadRememberedLinks(LoadFileToStr(Name));
}

bool SaveRememberedLinks(const std::string& DataFolder, const std::vector<TRememberedLink>& Links,
                         std::string& Error) {
    const std::string Name = DataFolder + std::string(kLinksFileName);
    const std::string Temp = Name + ".tmp";
    const std::string Text = WriteRememberedLinks(Links);
    DeleteFile(Temp);  // a temporary a killed save left
    const FileHandle H = CreateNewPrivateFile(Temp);
    bool Ok = H != InvalidHandle;
    if (Ok) {
        Ok = WriteExact(H, Text.data(), std::int64_t(Text.size()));
        Ok = CloseFile(H) && Ok;
    }
    if (Ok) Ok = RenameFile(Temp, Name, true);
    if (!Ok) {
        DeleteFile(Temp);
        Error = "the remembered links could not be written to " + Name;
    }
    return Ok;
}

std::vector<std::string> LoadTypedUrls() {
    std::vector<std::string> Urls;
    try {
        TRegistryE Store;
        if (!Store.KeyExists(kTypedUrlsKey) || !Store.OpenKey(kTypedUrlsKey, false)) return Urls;
        // A damaged or edited store may hold any number of values: no more are read than the
        // history keeps.
        for (int N = 1; N <= kMaxTypedUrls; ++N) {
            const std::string Value = "url" + std::to_string(N);
            if (!Store.ValueExists(Value)) break;
            Urls.push_back(Store.ReadString(Value));
        }
    } catch (const std::exception&) {
        // An unreadable store leaves the history as far as it was read.
    }
    return Urls;
}

void SaveTypedUrls(const std::vector<std::string>& Urls) {
    try {
        TRegistryE Store;
        if (!Store.OpenKey(kTypedUrlsKey, true)) return;
        for (std::size_t I = 0; I < Urls.size() && I < std::size_t(kMaxTypedUrls); ++I)
            Store.WriteString("url" + std::to_string(I + 1), Urls[I]);
    } catch (const std::exception&) {
        // The history is not essential: the address box keeps its list for this run.
    }
}

}  // namespace tw
