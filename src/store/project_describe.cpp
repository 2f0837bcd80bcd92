/*
 * Turns a project's settings into a short summary, as HTML or as plain text. DescribeProject walks
 * through the settings once, in a fixed order from starting URLs to parsing options, and a Writer
 * made for the chosen form shapes the key words, the user's texts and the line ends, so both forms
 * share the same wording. Settings that add nothing, such as empty keyword lists or limits that
 * are off, leave no line. The project is only read and no lock is taken here, so it must not
 * change during the call.
 */
#include "store/project_describe.h"

#include <string_view>
#include <vector>

#include "foundation/string_list.h"
#include "foundation/strsearch.h"
#include "store/project.h"
#include "store/url_filter_data.h"

namespace tw {

namespace {

// W and U return pieces for the caller to put together; only Add and Line extend the summary, and
// they append their text as given. A user's text must therefore pass through U first, while the
// result of W must not, or its link would be escaped.
class Writer {
public:
    // Any form other than kDescribeHtml gives plain text.
    explicit Writer(int Form) : Html_(Form == kDescribeHtml) {}

    // A key word: in HTML a link whose target is the word and whose text is the word with its
    // first letter in upper case.
    std::string W(std::string_view Word) const {
        if (!Html_) return std::string(Word);
        std::string Shown(Word);
        // Only a to z is raised, whatever the locale. "level" is shown as "Level" and "URL" stays
        // as it is; the link target keeps the word as passed.
        if (!Shown.empty() && Shown[0] >= 'a' && Shown[0] <= 'z') Shown[0] = Shown[0] - 'a' + 'A';
        return "<a href=\"" + std::string(Word) + "\">" + Shown + "</a>";
    }
    // A text of the user's.
    std::string U(std::string_view S) const {
        if (!Html_) return std::string(S);
        std::string Out;
        // A single pass over the source, so the ampersands written here are not escaped again, as
        // they could be with one replacement after another. Bytes outside ASCII pass unchanged,
        // which keeps UTF-8 text whole.
        for (char C : S) {
            switch (C) {
                case '&':
                    Out += "&amp;";
                    break;
                case '<':
                    Out += "&lt;";
                    break;
                case '>':
                    Out += "&gt;";
                    break;
                case '"':
                    Out += "&quot;";
                    break;
                default:
                    Out.push_back(C);
            }
        }
        return Out;
    }
    void Add(std::string_view S) { Text_.append(S); }
    void Line(std::string_view S = {}) {
        Text_.append(S);
        Text_.append(Html_ ? "<br>" : "\r\n");
    }
    // Not const, so that DescribeProject can move the finished text out; the Writer is spent after
    // that.
    std::string& Text() { return Text_; }

private:
    bool Html_;
    std::string Text_;
};

std::string Join(const std::vector<std::string>& Parts) {
    std::string Out;
    for (const std::string& P : Parts) {
        // The comma depends on what has been written so far, not on the position, so empty parts
        // at the front leave no stray separator.
        if (!Out.empty()) Out += ", ";
        Out += P;
    }
    return Out;
}

// The entries of a keyword list that are not switched off ("o" or "O" in the mark line).
std::vector<std::string> EnabledEntries(const TStringList& List) {
    int Count = List.Count();
    std::string Marks;
    // The last string is the mark line only if it starts with a space; otherwise it is a normal
    // entry, and with no marks all entries count as enabled.
    if (Count > 0 && List[Count - 1].starts_with(' ')) {
        Marks = List[Count - 1];
        --Count;
    }
    std::vector<std::string> Out;
    for (int K = 0; K < Count; ++K) {
        const std::size_t At = static_cast<std::size_t>(K) + 1;
        // The leading space shifts the marks by one, so entry K is judged by character K + 1. For
        // "ads", "news" and the mark line " o-", entry 0 meets "o" and is dropped, entry 1 meets
        // "-" and stays. Entries past the end of the marks are enabled.
        if (At < Marks.size() && (Marks[At] == 'o' || Marks[At] == 'O')) continue;
        Out.push_back(List[K]);
    }
    return Out;
}

constexpr std::string_view kListedSchemes[] = {"http://", "https://", "ftp://", "mms://",
                                               "mmst://", "rtsp://",  "pnm://"};

}  // namespace

// Text is replaced, not extended, and only at the very end, so an exception on the way leaves it
// as it was.
void DescribeProject(const TDClass& P, int Form, std::string& Text) {
    Writer O(Form);

    // Starting URLs.
    O.Line("Download from the following " + O.W("URL") + "(s):");
    std::vector<std::string> StartProtocols;
    TStringList Lines;
    Lines.SetText(P.URL);
    for (const auto& Item : Lines) {
        const std::string& L = Item.str;
        bool Listed = false;
        for (std::string_view S : kListedSchemes) Listed = Listed || StartsWithLower(L, S);
        if (!Listed) continue;
        // Passwords are taken out before the address is shown, and U comes last so that it escapes
        // the final text.
        O.Line(O.U(WithoutUrlPasswords(L)));
        StartProtocols.push_back(UpperAscii(L.substr(0, L.find(':'))));
    }
    O.Line();

    // Level.
    O.Line("Limit " + O.W("level") + " to " +
           (P.Lev >= 1000000 ? std::string("(unlimited)") : std::to_string(P.Lev)));

    // File types, named in this order by their groups.
    struct Group {
        int Index;
        std::string_view Name;
    };
    // The order here is that of the summary, and Index ties each name to its record in FT. ftOther
    // has no name because the others are measured against it.
    static constexpr Group kGroups[] = {{ftText, "text"},
                                        {ftImages, "images"},
                                        {ftAudio, "audio"},
                                        {ftVideo, "video"},
                                        {ftArchive, "archives"},
                                        {ftDocs, "documents"},
                                        {ftUDef, "scripts, Flash, styles"}};
    bool AnyOff = false;
    for (const TFTRec& G : P.FT) AnyOff = AnyOff || G.Skip;
    if (!AnyOff) {
        // Add and not Line, so that the sentence about protocols follows on the same line.
        O.Add("All " + O.W("file types") + ". ");
    } else {
        // ftOther decides which way the sentence is put, and the groups that differ from it are
        // named. With only ftVideo off, the text is "all except" video; with ftOther off, the
        // groups still on are listed after "Only file types".
        const bool OtherOff = P.FT[ftOther].Skip;
        std::vector<std::string> Names;
        for (const Group& G : kGroups)
            if (P.FT[static_cast<std::size_t>(G.Index)].Skip != OtherOff)
                Names.push_back(O.W(G.Name));
        O.Line((OtherOff ? "Only file types: " : "File types: all except ") + Join(Names) + ".");
    }

    // Protocols.
    static constexpr std::string_view kProtocolNames[] = {"HTTP", "FTP",  "FILE", "HTTPS",
                                                          "MMS",  "RTSP", "PNM",  "BITTORRENT"};
    if (P.RProtBx == 0) {
        O.Line("All " + O.W("protocols") + ". ");
    } else if (P.RProtBx == 1) {
        O.Line("Starting " + O.W("protocols") + ": " + Join(StartProtocols));
    } else if (P.RProtBx == 2) {
        std::vector<std::string> Names;
        // A name's position is its bit number, matching kProtocolBits in project_filter.cpp, so
        // the two tables must change together. RProt 9 is 1 + 8 and gives HTTP and HTTPS; -1 gives
        // all eight.
        for (int Bit = 0; Bit < 8; ++Bit)
            if (P.RProt & (1 << Bit)) Names.emplace_back(kProtocolNames[Bit]);
        O.Line(O.W("Protocols") + ": " + Join(Names));
    }

    // Servers, directories, file names.
    std::string S, D, F, Other;
    // 0 and 2 read alike because CheckUrlFilters tests the starting servers or domains only for 1
    // and 3.
    switch (P.RSrvsBx) {
        case 0:
        case 2:
            S = "all " + O.W("servers");
            break;
        case 1:
            S = "starting " + O.W("server");
            break;
        case 3:
            S = "starting " + O.W("domain");
            break;
        default:
            break;
    }
    // OtherSrvLev has an effect in the filter only in these two modes, so it is mentioned only
    // there.
    if ((P.RSrvsBx == 1 || P.RSrvsBx == 3) && P.OtherSrvLev > 0)
        Other = " (and up to " + std::to_string(P.OtherSrvLev) + " links from other " +
                O.W("servers") + ")";
    if (P.RPathBx == 0) D = "all " + O.W("directories");
    if (P.RPathBx == 1) D = "starting " + O.W("directory");
    if (P.RFileBx == 0) F = "all " + O.W("filenames");
    if (P.RFileBx == 1) F = "starting " + O.W("filename");
    O.Line("Download from " + S + Other + ", " + D + ", " + F + ".");

    // Keyword lists.
    const auto Keywords = [&](const TStringList& List, const std::string& Lead) {
        std::vector<std::string> Entries = EnabledEntries(List);
        // No line is written when the list is empty or all its entries are switched off.
        if (Entries.empty()) return;
        // Entries are escaped one by one before joining; Lead already holds a link from W and must
        // stay as it is.
        for (std::string& E : Entries) E = O.U(E);
        O.Line(Lead + Join(Entries));
    };
    Keywords(P.RSrvsIn, "Only from " + O.W("servers") + " containing: ");
    Keywords(P.RSrvsEx, "Excluding " + O.W("servers") + " containing: ");
    Keywords(P.RPathIn, "Only with URL " + O.W("paths") + " containing: ");
    Keywords(P.RPathEx, "Excluding URL " + O.W("paths") + " containing: ");
    Keywords(P.RFileIn, "Only with URL " + O.W("filename") + " containing: ");
    Keywords(P.RFileEx, "Excluding URL " + O.W("filename") + " containing: ");

    // Link conversion.
    switch (P.LinkTranslation()) {
        case TLinkTranslation::Offline:
            O.Line("Translate all " + O.W("links") + " for offline browsing.");
            break;
        case TLinkTranslation::Online:
            O.Line("Translate loaded " + O.W("links") +
                   " for offline browsing, others - to point online" +
                   (P.LTNoFollow ? " (mark them as \"nofollow\")" : "") + ".");
            break;
        case TLinkTranslation::NoConversion:
            O.Line("Keep all files and " + O.W("links") +
                   " intact. Not suitable for offline browsing.");
            break;
        case TLinkTranslation::Mixed:
            O.Line("Translate loaded " + O.W("links") +
                   " for offline browsing, others - keep intact.");
            break;
    }

    // Limits.
    if (P.LimBTSize)
        O.Line("Stop downloading a Website if the total size of the Website exceeds " +
               std::to_string(P.LimTSize) + " kb.");
    if (P.LimBNumber)
        O.Line("Stop downloading a Website if the total number of downloaded files exceeds " +
               std::to_string(P.LimNumber) + ".");
    if (P.LimBTime)
        O.Line("Stop downloading a Website if the download time exceeds " +
               std::to_string(P.LimTime) + " minutes.");

    // Parsing options.
    std::vector<std::string> Parsing;
    // This flag is stored as a negative, so the option is listed when it is off.
    if (!P.NoFileCheck) Parsing.emplace_back("Check files integrity");
    if (P.ExploreDirs) Parsing.emplace_back("Explore all possible subdirectories");
    if (P.ExploreSSMaps) Parsing.emplace_back("Load server-side image maps");
    if (P.ConvertRSS) Parsing.emplace_back("Convert RSS feeds to HTML");
    if (P.KeepAdwords) Parsing.emplace_back("Keep Adwords and analytics scripts");
    if (P.IgnoreErrors) Parsing.emplace_back("Suppress Web site errors");
    if (P.EnableForms) Parsing.emplace_back("Explore HTML Forms");
    if (P.ParseComplexScripts) Parsing.emplace_back("Evaluate script calculations");
    if (P.ConvertWebArchive)
        Parsing.push_back("Reconstruct site from " + O.U(CurrentHostTables()->WebArchiveHost));
    if (!Parsing.empty()) O.Line("Parsing options: " + Join(Parsing) + ".");

    // The text is moved and not copied, so O must not be used after this.
    Text = std::move(O.Text());
}

std::string DescribeProject(const TDClass& Project, int Form) {
    std::string Text;
    DescribeProject(Project, Form, Text);
    return Text;
}

}  // namespace tw
