// A compiled HTML Help file written without the help compiler: the exported files, the string
// table, the system and window definitions, the topic tables, the object instance data, the
// full-text index and, for the variant with contents, a table of contents in the sitemap form.
//
// TChmFile owns the container (chm_container.h) and a header TChmHeader with the window and
// system data. The order of use: make it (the file must not exist yet), set the header, call
// BeginWrite (starts the string table), add files and topics (and index pages), then Finish,
// which writes the internal files and puts the container in place. A file that is abandoned or
// freed before Finish leaves nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/chm/chm_container.h"
#include "tools/chm/chm_support.h"

namespace tw::chm {

class TChmFile;

// Errors of the writer (a file that cannot be added, the container that cannot be written).
class TChmError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Window properties and fields of the HTML Help window definition.
inline constexpr std::uint32_t HHWIN_PROP_TAB_SEARCH = 0x400;
inline constexpr std::uint32_t HHWIN_PROP_TAB_FAVORITES = 0x1000;
inline constexpr std::uint32_t HHWIN_PROP_NO_TOOLBAR = 0x8000;
inline constexpr std::uint32_t HHWIN_PROP_USER_POS = 0x40000;
inline constexpr std::uint32_t HHWIN_PARAM_TB_FLAGS = 0x100;

// The toolbar buttons by member number of a button set.
inline constexpr std::uint32_t kToolbarButtonValues[14] = {
    0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x800, 0x1000, 0x2000, 0x40000, 0x80000, 0x100000, 0x200000, 0x400000};

class TChmHeader {
public:
    TChmHeader();

    void SetShowToolbar(bool B);
    void SetFavoritesTab(bool B);
    void SetSearchTab(bool B);
    void SetUserPosition(bool B);
    void SetMaximized(bool B);
    void SetLanguage(std::uint32_t Lcid);
    void SetDefaultTopic(std::string_view S);
    // Set is a bit set of button member numbers (bit n = member n).
    void SetToolbarButtons(std::uint32_t Set);

    std::uint32_t ValidFields = 0x2442, Properties = 0x2120, Style = 0, ExStyle = 0;
    std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    std::uint32_t ShowState = 1, NavWidth = 0, ToolbarFlags = 0;
    std::uint32_t NavClosed = 0, DefaultTab = 0, TabPosition = 0;
    std::string DefaultTopic, ContentsFile, IndexFile, HomePage, Title;
    std::string Spare1, Spare2, Spare3;
    bool KeepContents = false, KeepIndex = false, FullTextSearch = false;
    std::string Generator = "Tarnwell";
    std::uint32_t Language = 1033;
    std::uint32_t CodePage = 1252;
    std::uint64_t CreationTime = 0;  // FILETIME of the UTC time at construction
    std::string WindowName = "Main";

    // Offsets in #STRINGS, set by BeginWrite.
    std::uint32_t WindowNameOffset = 0, TitleOffset = 0, ContentsOffset = 0, IndexOffset = 0,
                  DefaultOffset = 0, HomeOffset = 0, Spare1Offset = 0, Spare2Offset = 0;
};

// The string table "#STRINGS": a zero byte first; each string followed by a zero byte at the
// offset returned for it; a string never crosses a 4096-byte boundary (the rest of a block
// that is too short is filled with the string's leading bytes first). An empty string, or one
// of 4096 bytes or more, is not stored: its offset is 0.
class TStringTable {
public:
    TStringTable() : bytes_(1, '\0') {}
    std::uint32_t Add(std::string_view S);
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class TChmFile {
public:
    // The file Path (inside the folder Root, internal spelling). Throws TChmError when the file
    // exists already or its scratch file cannot be made.
    TChmFile(std::string Root, std::string Path);
    virtual ~TChmFile();
    TChmFile(const TChmFile&) = delete;
    TChmFile& operator=(const TChmFile&) = delete;

    TChmHeader& Header() { return header_; }
    void SetFullText(bool On) { fullText_ = On; }
    bool FullText() const { return fullText_; }

    void BeginWrite();
    // Adds a file under its internal name (backslashes become "/", a leading "/" is added).
    // Throws TChmError when the source cannot be read or the container fails.
    void AddFile(std::string_view Name, std::string_view LocalFile);
    void AddBuffer(std::string_view Name, std::string_view Bytes);
    void AddTopic(std::string_view Title, std::string_view Url);
    std::size_t TopicCount() const { return titles_.size(); }

    // The full-text index (chm_index.cpp).
    void AddWord(std::string_view Word, bool Title);
    void IndexPageFile(std::string_view Path);
    void IndexPageText(std::string_view Page, std::string_view Charset = {});
    // The word tree's key count (title words counted apart).
    std::size_t UniqueWords() const { return words_.Count(); }
    // The word keys in index order (title words end with " t").
    std::vector<std::string> WordKeys();
    std::string FtsIndex();

    // Writes the internal files and the container; throws TChmError on failure.
    virtual void Finish();
    void Abandon();

    // The internal files, as Finish stores them (for tests).
    std::string SystemFile();
    std::string WindowsFile() const;
    std::string IdxHdrFile() const;
    void TopicFiles(std::string& Topics, std::string& UrlStr, std::string& UrlTbl);
    std::string ObjInstFile() const;
    const TStringTable& Strings() const { return strings_; }

protected:
    std::string InternalName(std::string_view Name) const;
    TChmContainer container_;
    TChmHeader header_;
    TStringTable strings_;
    std::string chmName_;  // the file's name without folder and extension
    std::vector<std::string> titles_, urls_;
    TStringRedBlackTree<TIntList> words_{true};
    // The tree's keys (views of them) with their lists: a word met again, as most are, is
    // found by its hash instead of a walk down the tree.
    std::unordered_map<std::string_view, TIntList*> wordLists_;
    std::string wordKey_;  // the key being looked up
    bool fullText_ = false;
    std::int32_t location_ = 0;
    std::uint32_t totalWords_ = 0, uniqueWords_ = 0, longestWord_ = 0;
    std::uint64_t totalLength_ = 0, uniqueLength_ = 0;
    bool begun_ = false, finished_ = false;
};

// With a table of contents in the sitemap form, stored at FinishToc under its own name.
class TChmFileWithTOC : public TChmFile {
public:
    using TChmFile::TChmFile;
    void SetTocFile(std::string_view Name) { tocName_ = std::string(Name); }
    void AddTocFolder(std::string_view Title, std::string_view Local);
    void AddTocItem(std::string_view Title, std::string_view Local);
    void CloseTocFolder();
    void FinishToc();
    const std::string& TocText() const { return toc_; }

private:
    void TocStart();
    void TocObject(std::string_view Title, std::string_view Local);
    std::string tocName_ = "toc.hhc";
    std::string toc_;
};

// The language identifier of an export by its start address's host ("*.ru" 1049 ...; 1033).
std::uint32_t LanguageOfHost(std::string_view LowerHost);

}  // namespace tw::chm
