// The URL editor's lexer, completion lists and command templates.
#include "ui/shell/url_editor_lexer.h"

#include <algorithm>
#include <array>

#include "foundation/strsearch.h"
#include "store/project_options.h"

namespace tw {

namespace {

// The states of a line. A line always begins in Normal; a macro is lexed where it starts and
// the line goes on in the state it interrupted.
enum class State {
    Normal,      // plain text between addresses: words, blanks, delimiters
    Comment1,    // from "#" or "originalurl=" to the end of the line
    // The macro kinds from here to MacroRoman are values of LexMacro's local Kind. The state
    // variable in Run does not take them, which is how a line resumes where the macro broke in.
    Macro,       // a macro's "{:" and "}", a macro word or variable name
    Macro1,      // the value of a word that takes one ("file=", "fileurlencode=")
    Macro2,      // the value of "setdate=" (date+N, time-N)
    MacroEnum,   // a range or list: 1..10|2, A..Z, a,b,c
    MacroDiez,   // a "#" item: #label, #ShortMonths:...
    MacroRoman,  // "roman:" and its range
    Addit,       // the switches of an "additional=" line, each ended by ";"
    UrlBody,     // an address's path
    Server,      // an address's server, with a user name before "@"
    Quest,       // the query after "?" (also a "post=" body): names, "=" values, "&"
};

// Indexed by the numeric value of TUrlToken, so the order here must follow that enum; UrlTokenName
// does the lookup.
constexpr const char* kTokenNames[kUrlTokenCount] = {
    "tnone", "tcomment", "tmacro", "tmacroenum", "tmacrodiez", "tresword", "turlbody",
    "twhitespace", "taddit", "tprotocol", "tserver", "tusername", "tquestion", "tparam"};

constexpr std::string_view kSchemes[] = {"http://", "https://", "ftp://", "mms://",
                                         "mmst://", "rtsp://", "file://", "pnm://"};

// The switches of an "additional=" line (the run tests for them by name in ParseProjectFlags).
constexpr std::string_view kAdditWords[] = {
    "autoexport=", "disablescripts", "deleteoldfiles", "moveoldfiles=", "countcrc", "printupdatedonly",
    "printwhenupdated", "print", "collectemails=", "deleteprojectfiles", "deleteprojectsettings",
    "deletefilesbeforedownload", "suspendtofileonlimit=", "finalizeallfilesonstop", "parsecomplexscripts",
    "disablejava", "skipiframes", "depthfirst", "keepprimary", "reuseftp", "convertposttofilename",
    "nomovedduplicates", "donotparseexistingfiles", "addoriginalurl", "parseincludedscripts", "donotparsefiles",
    "nomap", "skipdisposition", "keepcurrenturls", "skipformduplicates", "allowformduplicates", "keepamp",
    "stoponcertificateerrors", "setfilemodificationdate", "reparseexistingfiles", "useie", "usechrome",
    "nomoveblock", "convertwebarchive"};

bool IsBlank(char16_t C) { return C == u' ' || C == u'\t'; }

// Folds just A to Z, by adding 32 ('A' 65 becomes 'a' 97). Other characters pass unchanged, so
// matching does not depend on the locale.
char16_t Lower(char16_t C) { return C >= u'A' && C <= u'Z' ? char16_t(C + 32) : C; }

// Line from At begins with Word (ASCII, lower case), ignoring the case of ASCII letters.
bool At(std::u16string_view Line, std::size_t Pos, std::string_view Word) {
    // Pos must not exceed Line.size(): the subtraction is unsigned and would wrap to a huge
    // number. Pos equal to the size is fine and simply fails to match.
    if (Line.size() - Pos < Word.size()) return false;
    // Only the line's side is folded, so a Word containing a capital could never match.
    for (std::size_t I = 0; I < Word.size(); ++I)
        if (Lower(Line[Pos + I]) != char16_t(static_cast<unsigned char>(Word[I]))) return false;
    return true;
}

bool IsDelimiter(char16_t C) {
    return std::u16string_view(u";,'\"[]()?!@#$%^&*-+|\\/=").find(C) != std::u16string_view::npos;
}

bool IsLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

// Lexes one line by painting a token on each character and then collecting equal neighbours into
// spans. Painting allows a later decision to repaint earlier characters, as the "@" of a user name
// does. Call Run before Spans; until then the characters are all None.
class Lexer {
public:
    // Text beyond kMaxLexedLine is cut off and gets no spans, which bounds the work per line. The
    // lexer keeps a view, so the caller's text must outlive it.
    explicit Lexer(std::u16string_view Line)
        : line_(Line.substr(0, std::min(Line.size(), kMaxLexedLine))), marks_(line_.size(), TUrlToken::None) {}

    void Run() {
        std::size_t I = 0;
        while (I < line_.size() && IsBlank(line_[I])) Mark(I, 1, TUrlToken::WhiteSpace), ++I;
        State S = State::Normal;
        if (I < line_.size()) {
            // The keyword of an option line: the option code decides on the line's beginning.
            std::string Head;
            // Narrows at most 40 characters for the option code. A non-ASCII character becomes the
            // single byte 0x7f, so one byte still stands for one position and the keyword's length
            // can be used as a distance in the line.
            for (std::size_t J = I; J < line_.size() && J < I + 40; ++J)
                Head.push_back(line_[J] < 0x80 ? char(line_[J]) : '\x7f');
            // Head is declared outside this condition so that it is still alive if Keyword is a
            // view into it.
            if (const std::string_view Keyword = OptionLineKeyword(Head); !Keyword.empty()) {
                Mark(I, Keyword.size(), TUrlToken::ResWord);
                I += Keyword.size();
                // Option lines other than these go on in Normal, so an address in their value is
                // still found and coloured.
                if (Keyword == "post=") S = State::Quest;
                if (Keyword == "additional=" || Keyword == "add=") S = State::Addit;
            }
        }
        bool SegmentStart = true;  // Addit and Quest: at the start of a switch or a parameter
        // Separates the first "=" of a parameter from those inside its value: in "a=b=c" just "a"
        // is the name.
        bool InValue = false;      // Quest: after a parameter's "="
        // Where the server part began, kept so that a later "@" can turn all that was read since
        // into a user name.
        std::size_t ServerStart = 0;
        while (I < line_.size()) {
            const char16_t C = line_[I];
            if (C == u'{' && I + 1 < line_.size() && line_[I + 1] == u':') {
                I = LexMacro(I);
                continue;
            }
            switch (S) {
                case State::Normal:
                    if (IsBlank(C)) {
                        Mark(I++, 1, TUrlToken::WhiteSpace);
                    } else if (C == u'#' || At(line_, I, "originalurl=")) {
                        Mark(I, line_.size() - I, TUrlToken::Comment);
                        I = line_.size();
                    } else if (const std::size_t N = AddressPrefix(I); N > 0) {
                        // N tells the kinds apart: 2 is a share, 3 a drive such as "c:\", and the
                        // schemes are 6 characters or longer.
                        Mark(I, N, TUrlToken::Protocol);
                        // A drive is followed by its path; a scheme or a share by a server.
                        S = N == 3 && line_[I + 1] == u':' ? State::UrlBody : State::Server;
                        I += N;
                        ServerStart = I;
                    } else {
                        // Plain text keeps the token None and so produces no span.
                        ++I;
                    }
                    break;
                case State::Server:
                    if (IsBlank(C)) {
                        // The blank is not consumed here; Normal marks it as white space on the
                        // next turn.
                        S = State::Normal;
                    } else if (C == u'/' || C == u'\\') {
                        // The slash is left for UrlBody, so it is coloured as the first character
                        // of the path.
                        S = State::UrlBody;
                    } else if (C == u'?') {
                        Mark(I++, 1, TUrlToken::Question);
                        S = State::Quest, SegmentStart = true, InValue = false;
                    } else {
                        // What came before "@" was a user name (and password).
                        if (C == u'@') Mark(ServerStart, I + 1 - ServerStart, TUrlToken::UserName);
                        else Mark(I, 1, TUrlToken::Server);
                        ++I;
                    }
                    break;
                case State::UrlBody:
                    if (IsBlank(C)) {
                        // A blank ends the address, so several addresses can share a line; Normal
                        // then consumes the blank. A path containing spaces is therefore coloured
                        // only up to the first one.
                        S = State::Normal;
                    } else if (C == u'?') {
                        Mark(I++, 1, TUrlToken::Question);
                        S = State::Quest, SegmentStart = true, InValue = false;
                    } else {
                        Mark(I++, 1, TUrlToken::UrlBody);
                    }
                    break;
                case State::Quest:
                    // There is no test for blanks in this state, so a query or "post=" body runs
                    // to the end of the line. For "?a=1&b=2" the signs "?" and "&" become
                    // Question, "a" and "b" Param, and "=1" and "=2" stay plain.
                    if (C == u'&' || C == u'?') {
                        Mark(I++, 1, TUrlToken::Question);
                        SegmentStart = true, InValue = false;
                    } else if (C == u'=' && !InValue) {
                        ++I;
                        InValue = true;
                    } else {
                        if (!InValue) Mark(I, 1, TUrlToken::Param);
                        ++I;
                    }
                    break;
                case State::Addit:
                    // The ";" itself stays plain; it just allows the next word to be tried as a
                    // switch.
                    if (C == u';') {
                        ++I;
                        SegmentStart = true;
                        break;
                    }
                    if (SegmentStart) {
                        std::size_t J = I;
                        while (J < line_.size() && IsBlank(line_[J])) ++J;
                        if (const std::size_t N = AdditWord(J); N > 0) {
                            Mark(J, N, TUrlToken::Addit);
                            I = J + N;
                            // Whatever follows up to the next ";" is the switch's value. In
                            // "AutoExport=c:\x\;101;Print" the path stays plain, "101" is tried
                            // and is no switch, and "Print" is coloured.
                            SegmentStart = false;
                            break;
                        }
                        // One attempt per segment: without this, a switch name in the middle of an
                        // unknown word would be tried at each following character.
                        SegmentStart = false;
                    }
                    ++I;
                    break;
                // S holds only Normal, Server, UrlBody, Quest or Addit here; stepping on keeps the
                // loop finite for the other values.
                default: ++I; break;
            }
        }
    }

    // Start positions count from the beginning of the line and come out in ascending order without
    // overlap. Neighbouring pieces with the same token merge: "{:DD}{:IID}" gives one Macro span
    // at 0 of length 11. Out is emptied first, so a caller can reuse its vector.
    void Spans(std::vector<TUrlTokenSpan>& Out) const {
        Out.clear();
        for (std::size_t I = 0; I < marks_.size();) {
            std::size_t J = I + 1;
            while (J < marks_.size() && marks_[J] == marks_[I]) ++J;
            if (marks_[I] != TUrlToken::None) Out.push_back({int(I), int(J - I), marks_[I]});
            I = J;
        }
    }

private:
    // Count is clipped to the end of the line, but From must not exceed the line's size, since
    // that subtraction is unsigned. A later call overwrites an earlier one.
    void Mark(std::size_t From, std::size_t Count, TUrlToken T) {
        std::fill_n(marks_.begin() + std::ptrdiff_t(From), std::min(Count, marks_.size() - From), T);
    }

    // The length of the scheme, drive or share that starts an address at Pos; 0 for none. An
    // address starts a word.
    std::size_t AddressPrefix(std::size_t Pos) const {
        if (Pos > 0 && !IsBlank(line_[Pos - 1]) && !IsDelimiter(line_[Pos - 1])) return 0;
        for (std::string_view Scheme : kSchemes)
            if (At(line_, Pos, Scheme)) return Scheme.size();
        if (line_.size() - Pos >= 3 && IsLetter(line_[Pos]) && line_[Pos + 1] == u':' && line_[Pos + 2] == u'\\')
            return 3;
        // A third backslash rules out a share at this position, so the two marked characters are
        // directly followed by a name.
        if (line_.size() - Pos >= 3 && line_[Pos] == u'\\' && line_[Pos + 1] == u'\\' && line_[Pos + 2] != u'\\')
            return 2;
        return 0;
    }

    // The length of the switch at Pos when it is one: a word that takes a value ends with "=",
    // the others end at ";" or the end of the line.
    std::size_t AdditWord(std::size_t Pos) const {
        for (std::string_view W : kAdditWords) {
            if (!At(line_, Pos, W)) continue;
            const std::size_t End = Pos + W.size();
            // The end test keeps "print" from matching the front of a longer word: "printer"
            // yields 0. It also makes the order of kAdditWords irrelevant where one switch begins
            // another, such as "print" and "printupdatedonly". A word with "=" needs no such test
            // because the "=" already ends its name.
            if (W.back() == '=' || End == line_.size() || line_[End] == u';') return W.size();
        }
        return 0;
    }

    // A macro from "{:" at Pos to its "}" (or the end of the line); answers the position after
    // it. The body's beginning decides its kind.
    std::size_t LexMacro(std::size_t Pos) {
        const std::size_t BodyStart = Pos + 2;
        // The first "}" closes the macro; there is no nesting. Searching from BodyStart is valid
        // even when "{:" ends the line.
        std::size_t Close = line_.find(u'}', BodyStart);
        const bool Closed = Close != std::u16string_view::npos;
        // An unclosed macro, as while the user is still typing, takes the rest of the line.
        if (!Closed) Close = line_.size();
        Mark(Pos, 2, TUrlToken::Macro);
        if (Closed) Mark(Close, 1, TUrlToken::Macro);
        const std::u16string_view Body = line_.substr(BodyStart, Close - BodyStart);
        State Kind = State::Macro;
        std::size_t ValueAt = 0;  // where the value of Macro1, Macro2 or MacroRoman begins
        // The order of these tests matters. "#ShortMonths:jan,feb" contains commas and
        // "roman:4..19" contains "..", so both would pass for a range or list if that test came
        // first. The words tested contain no "}", so a match on the whole line cannot reach beyond
        // the body.
        if (!Body.empty() && Body.front() == u'#') {
            Kind = State::MacroDiez;
        } else if (At(line_, BodyStart, "roman:")) {
            Kind = State::MacroRoman, ValueAt = 6;
        } else if (At(line_, BodyStart, "setdate=")) {
            Kind = State::Macro2, ValueAt = 8;
        } else if (At(line_, BodyStart, "file=") || At(line_, BodyStart, "fileurlencode=")) {
            // The position after "=" is 5 for "file=" and 14 for "fileurlencode=", so one
            // expression serves both words.
            Kind = State::Macro1, ValueAt = Body.find(u'=') + 1;
        } else if (Body.find(u"..") != std::u16string_view::npos || Body.find(u',') != std::u16string_view::npos) {
            Kind = State::MacroEnum;
        }
        switch (Kind) {
            case State::MacroDiez: Mark(BodyStart, Body.size(), TUrlToken::MacroDiez); break;
            case State::MacroEnum: {
                // A range or list may end with its "#label".
                const std::size_t Label = std::min(Body.find(u'#'), Body.size());
                // With no "#" Label equals the body's length and the second mark covers nothing.
                // For "1..10#a" Label is 5: "1..10" becomes MacroEnum and "#a" MacroDiez.
                Mark(BodyStart, Label, TUrlToken::MacroEnum);
                Mark(BodyStart + Label, Body.size() - Label, TUrlToken::MacroDiez);
                break;
            }
            case State::MacroRoman:
                Mark(BodyStart, ValueAt, TUrlToken::Macro);
                Mark(BodyStart + ValueAt, Body.size() - ValueAt, TUrlToken::MacroEnum);
                break;
            case State::Macro1:
                Mark(BodyStart, ValueAt, TUrlToken::Macro);  // the file name is plain text
                break;
            default: Mark(BodyStart, Body.size(), TUrlToken::Macro); break;  // words, setdate= and its value
        }
        // The result is at least two past Pos, so Run moves forward even for a bare "{:". For an
        // unclosed macro it is the line's end, which stops Run.
        return Closed ? Close + 1 : Close;
    }

    // Must stay declared before marks_: members are initialised in declaration order, and the
    // constructor sizes marks_ from line_.
    std::u16string_view line_;
    // One token per character of line_, starting as None.
    std::vector<TUrlToken> marks_;
};

// ---- Completion lists ---------------------------------------------------------------------------

constexpr const char* kMacroEntries[] = {
    "Day", "0Day", "ShortDay", "LongDay", "Week", "0Week", "Month", "0Month", "ShortMonth", "LongMonth", "Year",
    "LongYear", "Hour", "0Hour", "Minute", "0Minute", "", "Second", "0Second", "5..12", "a..z", "roman:IV..XIX",
    "roman:4..19", "SetDate=", "MapFile", "DD", "IID", "ProjectName", "file=c:\\file.txt",
    "#ShortMonths:jan,feb,mar,apr,may,jun,jul,aug,sep,oct,nov,dec",
    "#LongMonths:january,february,march,april,may,june,july,august,september,october,november,december",
    "julian", "julian+10", "julian-10", "javascripttime"};
constexpr const char* kSetDateEntries[] = {"date+10", "date-10", "time+10", "time-10"};
// Four backslashes in this source are two in the entry, and UrlCompletionText reduces those to
// one: the CollectEMails entry is inserted as "CollectEMails=c:\file.txt".
constexpr const char* kAdditionalEntries[] = {
    "AutoExport=c:\\\\dir\\\\;101", "DisableScripts", "DeleteOldFiles", "MoveOldFiles=c:\\old\\", "CountCRC", "Print",
    "PrintUpdatedOnly", "PrintWhenUpdated", "CollectEMails=c:\\\\file.txt", "DeleteProjectFiles",
    "DeleteProjectSettings", "DeleteFilesBeforeDownload", "SuspendToFileOnLimit=c:\\\\file.qbq",
    "FinalizeAllFilesOnStop", "DisableJava", "KeepPrimary", "ReuseFTP", "ConvertPOSTToFileName", "SkipIFrames",
    "DepthFirst", "NoMovedDuplicates", "AbsoluteURLs", "DoNotParseFiles", "DoNotParseExistingFiles", "AddOriginalURL",
    "SetFileModificationDate", "ParseIncludedScripts", "NoMap", "SkipDisposition", "KeepCurrentURLs",
    "AllowFormDuplicates", "KeepAMP", "StopOnCertificateErrors", "ReparseExistingFiles", "UseIE", "UseChrome"};
constexpr const char* kAcceptEntries[] = {"*/*,*.*", "text/vnd.wap.wml,application/vnd.wap.wmlc"};

// In each row a label comes first, then a description, then the text of the command with sample
// values. The label need not be an option name: "Custom Proxy: SOCKS5" stands for a "Proxy=4,"
// line.
constexpr TUrlCommand kCommands[] = {
    {"AcceptCharset=", "Request pages contents using another set of characters", "AcceptCharset="},
    {"AcceptLanguage=", "Request pages contents in another language", "AcceptLanguage="},
    {"Additional=", "Additional download parameters", "Additional="},
    {"AutoExport", "Automatically export site when download completes", "Additional=AutoExport=c:\\export\\;101"},
    {"Channels=", "Limit number of connections for the Project", "Channels=2"},
    {"ChannelsPerServer=", "Limit number of connections per each of the servers", "ChannelsPerServer=3"},
    {"Cookie=", "Set a custom cookie for the starting URL", "Cookie=Param1=Value; Param2=Value"},
    {"SetCookie=", "Set the specified cookie for all requests in addition to the session cookies",
     "SetCookie=Param1=Value; Param2=Value"},
    {"ForceCookie=", "Use this cookie for all requests and ignore session and other cookies",
     "ForceCookie=Param1=Value; Param2=Value"},
    {"DeleteAfterParsing=", "Remove certain files by mask after they were parsed, before saving them to disk    ",
     "DeleteAfterParsing="},
    {"GlobalReferer=", "Use the same custom referer for all links", "GlobalReferer=http://"},
    {"StopOnHTTPStatus=", "Stop when any downloaded URL has the specified HTTP status", "StopOnHTTPStatus=401,403,500"},
    {"StopOnFileSizeOver=", "Stop when any downloaded URL has size bigger than specified (bytes)",
     "StopOnFileSizeOver=2000000"},
    {"Level=", "Set custom Level setting for the URLs below", "Level=1"},
    {"ModifiedSince=", "Download files with date later than", "ModifiedSince=Mon, 06 May 2002 02:35:36 GMT"},
    {"POST=", "POST request", "POST="},
    {"Custom Proxy: HTTP", "Set custom HTTP proxy server settings for this Project only", "Proxy=1,192.168.1.1:3128"},
    {"Custom Proxy: SOCKS4", "Set custom SOCKS4 proxy server settings for this Project only ",
     "Proxy=2,192.168.1.1:1024"},
    {"Custom Proxy: SOCKS5", "Set custom SOCKS5 proxy server settings for this Project only ",
     "Proxy=4,192.168.1.1:1024"},
    {"Custom Proxy: FTP", "Set custom FTP (User@Site) proxy server settings for this Project only ",
     "Proxy=3,192.168.1.1:1024"},
    {"Custom Proxy: RTSP", "Set custom RTSP proxy server settings for this Project only ",
     "Proxy=5,192.168.1.1:7070"},
    {"Custom Proxy: CONNECT", "Set custom CONNECT proxy server settings for this Project only ",
     "Proxy=6,192.168.1.1:80"},
    {"Referer=", "Set custom Referer", "Referer=http://"},
    {"BrowseBeforeWithDelay=", "Browse a URL X seconds before download starts",
     "BrowseBeforeWithDelay=5;http://www.example.com/"},
    {"RunAfter=", "Run a program when download completes", "RunAfter="},
    {"RunAfterSuccess=", "Run a program when successful download completes", "RunAfterSuccess="},
    {"RunAfterFailure=", "Run a program when download completes and no files loaded", "RunAfterFailure="},
    {"RunBefore=", "Run a program just before download starts", "RunBefore="},
    {"RunBeforeWithDelay=", "Run a program X seconds before download starts", "RunBeforeWithDelay=5;c:\\program.exe"},
    {"TextPipe=", "Run TextPipe with the specified filter when download  completes", "TextPipe=c:\\path\\filter.fll"},
    {"UserAgent=Tarnwell", "Set custom user agent identification", "UserAgent=Tarnwell"},
    {"WarnIfNotUpdatedForDays=1", "Show a message if the Project was not updated for certain number of days",
     "WarnIfNotUpdatedForDays=5"},
    {"Accept=text/vnd.wap.wml,application/vnd.wap.wmlc", "Load WAP sites (Accept: parameter)",
     "Accept=text/vnd.wap.wml,application/vnd.wap.wmlc"},
    {"SuspendToFileEvery=60;c:\\file.qbq", "Backup the Project downloading queue every X minutes",
     "SuspendToFileEvery=60;c:\\file.qbq"},
    {"hWndParam=", "Additional parameter to pass to an external window", "hWndParam="},
    {"Delay=", "Delay between downloads", "Delay=2-5"},
    {"Timeout=", "Timeout in seconds", "Timeout=60"},
    {"SkipParsingAfter=", "Cancel parsing HTML files after the text is found", "SkipParsingAfter=</body>"},
    {"ResumeParsingAfter=", "Resume parsing HTML files after the SkipParsingAfter command",
     "ResumeParsingAfter=</html>"},
    {"SkipParsingBefore=", "Do not parse HTML files before the specified text", "SkipParsingBefore=<body"},
    {"SkipParsingBefore2=", "Do not parse HTML files before (and including) the specified text",
     "SkipParsingBefore=<body"},
    {"ExportMapToCSV=", "Export Project Map to CSV text file", "ExportMapToCSV=c:\\project.csv"},
    {"SkipExistingFiles=", "Skip updating existing files that contain a mask", "SkipExistingFiles=*.pdf,*.exe"},
    {"OtherDownloadDir=", "Check existing files in another location", "OtherDownloadDir=C:\\Zq\\"},
    {"SkipParsingFiles=", "Skip parsing files that contain a mask", "SkipParsingFiles=*.pdf,*.exe"},
    {"ContentsHeader=", "Export Contents.htm file header",
     "ContentsHeader=<body bgcolor=\"white\"><font face=\"Arial\" size=\"2\"><b>Exported Projects:</b><p><ul>"},
    {"ContentsBody=", "Export Contents.htm file entry", "ContentsBody=<li><a href=\"%URL%\">%Caption%</a><p>"},
    {"ContentsEnding=", "Export Contents.htm file ending", "ContentsEnding=</ul></font></body></html>"},
    {"LogFile=", "Write log of the project download to file", "LogFile=c:\\download\\zq.log"},
    {"LogFilter=", "Filter log entries", "LogFilter=1111000\n"},
    {"Email=", "Specify alternative E-mail address for completion report", "Email="},
    {"BrowseAfterDownload", "Open Project offline after download completes", "BrowseAfterDownload"},
    {"HTTPHeader", "Add a custom HTTP header to each request", "HTTPHeader=MyHeader: My Value"},
    {"WARCFile", "Record download in a .warc file", "WARCFile=d:\\dir\\file.warc"},
};

// The line begins with Word (ASCII lower case), ignoring case.
bool LineBegins(std::u16string_view Line, std::string_view Word) { return At(Line, 0, Word); }

}  // namespace

const char* UrlTokenName(TUrlToken Token) {
    // A negative value turns into a huge index through this cast, so the single comparison below
    // catches values on both sides of the table.
    const auto I = static_cast<std::size_t>(Token);
    return I < std::size(kTokenNames) ? kTokenNames[I] : "tnone";
}

// Each line is lexed on its own with nothing carried over from the line above, so an edit requires
// only the changed line to be lexed again.
void LexUrlEditorLine(std::u16string_view Line, std::vector<TUrlTokenSpan>& Spans) {
    Lexer L(Line);
    L.Run();
    L.Spans(Spans);
}

// Caret counts the characters before the caret, and the decision rests on the one just typed, at
// Caret - 1. At 0 there is no such character, and a caret beyond the line would read outside it.
TUrlCompletion UrlCompletionFor(std::u16string_view Line, std::size_t Caret) {
    if (Caret == 0 || Caret > Line.size()) return TUrlCompletion::None;
    const char16_t Typed = Line[Caret - 1];
    // Macros come first because they can be typed inside any option line: "{:" within an
    // "Additional=" line must offer macros, not switches.
    if (Typed == u':' && Caret >= 2 && Line[Caret - 2] == u'{') return TUrlCompletion::Macros;
    // "setdate=" has 8 characters, so its start is 8 before the caret: in "{:setdate=" with the
    // caret at 10 the word is looked for at 2. Tested before the line's keyword, so it also works
    // within an "Additional=" line.
    if (Typed == u'=' && Caret >= 8 && At(Line, Caret - 8, "setdate")) return TUrlCompletion::SetDate;
    // The "=" opens the list for the first switch and each ";" for the next one.
    if ((Typed == u';' || Typed == u'=') && (LineBegins(Line, "additional=") || LineBegins(Line, "add=")))
        return TUrlCompletion::Additional;
    // The prefix has no "=", so lines such as "AcceptLanguage=" get this list as well.
    if (Typed == u'=' && LineBegins(Line, "accept")) return TUrlCompletion::Accept;
    return TUrlCompletion::None;
}

// The spans refer to constant arrays of this file, so they stay valid for the whole run; None
// gives an empty span.
std::span<const char* const> UrlCompletionEntries(TUrlCompletion List) {
    switch (List) {
        case TUrlCompletion::Macros: return kMacroEntries;
        case TUrlCompletion::SetDate: return kSetDateEntries;
        case TUrlCompletion::Additional: return kAdditionalEntries;
        case TUrlCompletion::Accept: return kAcceptEntries;
        case TUrlCompletion::None: break;
    }
    return {};
}

std::string UrlCompletionText(std::string_view Entry, bool AutoBrace) {
    // An entry with doubled backslashes returns here and gets no closing brace, even with
    // AutoBrace set. The single backslash in the macro entry "file=c:\file.txt" does not trigger
    // this.
    if (Entry.find("\\\\") != std::string_view::npos) return FastStringReplace(Entry, "\\\\", "\\", rfReplaceAll);
    std::string Text(Entry);
    // "SetDate=" stays open because its value is still to be chosen from the date list; "julian"
    // becomes "julian}". The comparison is exact, so the spelling must agree with the entry in
    // kMacroEntries.
    if (AutoBrace && Entry != "SetDate=") Text += "}";
    return Text;
}

std::span<const TUrlCommand> UrlCommands() { return kCommands; }

// A line is marked either for its option as a whole or, on an "additional=" or "add=" line, for
// single switches in it.
bool IsMarkedUrlLine(std::string_view Line) {
    if (IsDangerousOptionLine(Line)) return true;
    const std::string_view Keyword = OptionLineKeyword(Line);
    // Compares the stripped text with the original, so any difference marks the line and the list
    // of such switches need not be repeated here. Other keywords do not get this far, whatever
    // their value contains.
    return (Keyword == "additional=" || Keyword == "add=") && StripDangerousFlags(Line) != Line;
}

}  // namespace tw
