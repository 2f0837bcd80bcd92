// Descriptions as RTF: what the editor's toolbar makes and word processors write is read with
// its text, styles and paragraphs; what the writer makes reads back the same (here and in
// unrtf's text); broken texts give a clear error and no document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "ui/shell/descr_rtf.h"

using namespace tw;

namespace {

// Parses Text and hands back the document the other tests look into. A refused text is recorded
// with EXPECT, which doesn't stop the caller: the test goes on with a document that has no
// paragraphs, so a test that indexes into Paragraphs must first ASSERT their number.
TRtfDocument Read(const std::string& Text) {
    TRtfDocument Doc;
    std::string Error;
    EXPECT_TRUE(ReadRtf(Text, Doc, Error)) << Error << "\n" << Text;
    return Doc;
}

// The runs of all paragraphs, each as its text with the styles that are on ("b", "i", "u").
std::vector<std::string> Styled(const TRtfDocument& Doc) {
    std::vector<std::string> Out;
    for (const auto& P : Doc.Paragraphs)
        for (const auto& R : P.Runs) {
            // The bar is added even when no style is on, so an unstyled run ends in it ("big
            // blue|"). The letters after it come in the fixed order b, i, u: a run that is both
            // bold and italic is "bi", whichever was switched on first.
            std::string S = R.Text + "|";
            if (R.Format.Bold) S += "b";
            if (R.Format.Italic) S += "i";
            if (R.Format.Underline) S += "u";
            Out.push_back(S);
        }
    return Out;
}

}  // namespace

TEST(DescrRtf, ReadsTextOfTheToolbarControls) {
    struct Case {
        const char* Name;
        std::string Rtf;
        std::string Text;
    };
    const std::vector<Case> Cases = {
        {"paragraphs", "{\\rtf1 one\\par two\\par three}", "one\ntwo\nthree"},
        {"a last \\par starts no paragraph", "{\\rtf1 one\\par two\\par }", "one\ntwo"},
        {"line break and tab", "{\\rtf1 a\\line b\\tab c}", "a\nb\tc"},
        {"escaped braces and backslash", "{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
        {"the blank after a word is its delimiter", "{\\rtf1\\b bold\\b0  plain}", "bold plain"},
        {"hex bytes in the document's code page", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", "caf\xC3\xA9"},
        {"hex bytes in the font's character set",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Times;}}\\f1 \\'c6\\'f3\\'ea}", "\xD0\x96\xD1\x83\xD0\xBA"},
        {"\\u with its stand-in skipped", "{\\rtf1 \\u1078?\\u-3913?}", "\xD0\xB6\xEF\x82\xB7"},
        {"\\uc2 skips two stand-ins", "{\\rtf1\\uc2 \\u1078??x}", "\xD0\xB6x"},
        {"a surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},
        {"unknown starred groups are skipped", "{\\rtf1 a{\\*\\foo b{c}}d}", "ad"},
        {"known destinations are skipped", "{\\rtf1{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}x}", "x"},
        {"field result kept, instruction skipped",
         "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt link}}}", "link"},
        {"unknown control words are ignored", "{\\rtf1\\wibble42 x\\zzz y}", "xy"},
        {"binary data is skipped", "{\\rtf1 a\\bin3 {}}b}", "ab"},
        {"plain text", "first\r\nsecond\n", "first\nsecond"},
        {"empty RTF", "{\\rtf1}", ""},
    };
    // PlainText puts '\n' both between paragraphs and for a \line inside one, so these cases can't
    // tell the two apart. Tests that care also check Paragraphs.size().
    for (const auto& C : Cases) EXPECT_EQ(Read(C.Rtf).PlainText(), C.Text) << C.Name;
}

TEST(DescrRtf, ReadsStylesSizesColoursFontsAndAlignment) {
    // The styles overlap on purpose: \b0 comes while \i is still on, so "I" must stay italic after
    // bold ends. \pard puts the alignment back to left, which the third paragraph shows by
    // following a right-aligned one.
    const TRtfDocument Doc = Read(
        "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
        "\\pard\\qc\\b B\\i BI\\b0 I\\i0\\ul U\\ulnone\\par"
        "\\pard\\qr\\plain\\f1\\fs40\\cf2 big blue\\par"
        "\\pard{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt}item}");
    ASSERT_EQ(Doc.Paragraphs.size(), 3u);
    EXPECT_EQ(Styled(Doc), (std::vector<std::string>{"B|b", "BI|bi", "I|i", "U|u", "big blue|", "item|"}));
    EXPECT_EQ(Doc.Paragraphs[0].Align, TRtfAlign::Center);
    EXPECT_EQ(Doc.Paragraphs[1].Align, TRtfAlign::Right);
    const TRtfFormat& Big = Doc.Paragraphs[1].Runs[0].Format;
    // \fs counts half points, so \fs40 is a 20-point size and is kept as 40.
    EXPECT_EQ(Big.HalfPoints, 40);
    // \cf counts from 0, and the entry before the first ";" of the colour table is number 0
    // although it is empty. Red is therefore 1 and blue 2. Colours are held as 0xRRGGBB.
    EXPECT_EQ(Big.Color, 0x0000FF);
    EXPECT_EQ(Big.Font, "Times New Roman");
    // \deff0 points at Arial, but a run that never chose a font itself reports an empty name, not
    // the document's default font.
    EXPECT_EQ(Doc.Paragraphs[0].Runs[0].Format.Font, "");
    EXPECT_EQ(Doc.Paragraphs[2].Align, TRtfAlign::Left);
    // The list mark becomes a flag on the paragraph. Its byte and tab inside the \pntext group
    // must not reach the text, which is why the run above is "item|" alone.
    EXPECT_TRUE(Doc.Paragraphs[2].Bullet);
    EXPECT_FALSE(Doc.Paragraphs[1].Bullet);
}

TEST(DescrRtf, ReadsTheRtfOfLibreOffice) {
    // tests/fixtures/ui/descr/libreoffice.rtf: libreoffice-source.html converted by LibreOffice
    // 7.4 ("soffice --headless --convert-to rtf").
    const TRtfDocument Doc = Read(twtest::ReadFileBytes(twtest::Fixture("ui/descr/libreoffice.rtf")));
    EXPECT_EQ(Doc.PlainText(),
              "Plain start bold words and italic words.\n"
              "Second paragraph\nafter a line break, both and under.\n"
              "Umlauts \xC3\xA4\xC3\xB6\xC3\xBC and Cyrillic \xD0\x96\xD1\x83\xD0\xBA.");
    // The text above has four lines but comes from three paragraphs: the '\n' after "Second
    // paragraph" is a line break inside the second one.
    ASSERT_EQ(Doc.Paragraphs.size(), 3u);
    const auto S = Styled(Doc);
    // Looks for a whole run, not a part of one. "bold words|b" is found only if the reader keeps
    // the two words together, and "Plain start |" only if the blank before the bold text stays
    // with the unstyled run.
    auto Has = [&](const std::string& Run) { return std::find(S.begin(), S.end(), Run) != S.end(); };
    EXPECT_TRUE(Has("bold words|b"));
    EXPECT_TRUE(Has("italic words|i"));
    EXPECT_TRUE(Has("both|bi"));
    EXPECT_TRUE(Has("under|u"));
    EXPECT_TRUE(Has("Plain start |"));
}

TEST(DescrRtf, BrokenTextsGiveAnErrorAndNoDocument) {
    struct Case {
        const char* Name;
        std::string Rtf;
        const char* ErrorPart;
    };
    // Each text goes over one limit or breaks the nesting once. "{\rtf1 a{\b b" leaves the outer
    // group and the bold one open, hence 2 in the message. The last text holds kMaxRtfBytes
    // letters and is too large by the 8 bytes around them.
    const std::vector<Case> Cases = {
        {"unclosed group", "{\\rtf1 a{\\b b", "ends inside 2 open groups"},
        {"closed once too often", "{\\rtf1 a}}", "never opened"},
        {"100,000-deep groups", "{\\rtf1 " + std::string(100000, '{') + "x" + std::string(100000, '}') + "}",
         "nested deeper than 512"},
        {"a control word of 40 letters", "{\\rtf1\\" + std::string(40, 'a') + " x}", "longer than 32 letters"},
        {"a number of 12 digits", "{\\rtf1\\fs123456789012 x}", "longer than 10 digits"},
        {"too large", "{\\rtf1 " + std::string(kMaxRtfBytes, 'x') + "}", "larger than 16 MB"},
    };
    for (const auto& C : Cases) {
        // The document starts out with a paragraph, so finding it empty below proves that a failed
        // read clears what the caller passed in, rather than leaving it untouched.
        TRtfDocument Doc = PlainTextDocument("old");
        std::string Error;
        EXPECT_FALSE(ReadRtf(C.Rtf, Doc, Error)) << C.Name;
        EXPECT_NE(Error.find(C.ErrorPart), std::string::npos) << C.Name << ": " << Error;
        EXPECT_TRUE(Doc.Paragraphs.empty()) << C.Name;
    }
}

TEST(DescrRtf, WrittenRtfReadsBackTheSame) {
    TRtfDocument Doc;
    TRtfParagraph P1;
    P1.Align = TRtfAlign::Center;
    // Braces, the backslash and the tab all mean something else in RTF, so they come back only if
    // the writer escapes them and the reader undoes it. The {} before the text is a default
    // format.
    P1.Runs.push_back({{}, "Plain {braces} \\ and tab\t."});
    TRtfFormat Bold;
    Bold.Bold = true;
    Bold.HalfPoints = 28;
    Bold.Font = "DejaVu Sans";
    P1.Runs.push_back({Bold, "bold \xD0\x96\xD1\x83\xD0\xBA"});
    TRtfParagraph P2;
    P2.Bullet = true;
    TRtfFormat Red;
    Red.Italic = Red.Underline = true;
    Red.Color = 0xFF0000;
    P2.Runs.push_back({Red, "red line\xE2\x80\xA8" "next \xF0\x9F\x98\x80"});
    // A paragraph without runs between two filled ones must survive as a blank line and not be
    // merged away.
    TRtfParagraph Empty;
    TRtfParagraph P3;
    P3.Align = TRtfAlign::Right;
    P3.Runs.push_back({{}, "end"});
    Doc.Paragraphs = {P1, P2, Empty, P3};

    const std::string Rtf = WriteRtf(Doc);
    EXPECT_EQ(Rtf.find_first_of("\x80\xFF"), std::string::npos) << "RTF is 7-bit text";
    // Compares whole documents and not just their text. A property added to the format or the
    // paragraph needs a value here, or its loss on the way would go unnoticed.
    EXPECT_EQ(Read(Rtf), Doc);
    EXPECT_EQ(Read(WriteRtf(TRtfDocument{})).PlainText(), "");
}

TEST(DescrRtf, UnrtfReadsTheSameTextFromOurRtf) {
    // A machine without unrtf fails this test; it is not skipped.
    ASSERT_TRUE(twtest::HaveProgram("unrtf")) << "unrtf is needed (scripts/deps/ui-options.apt)";
    TRtfDocument Doc;
    TRtfFormat Bold;
    Bold.Bold = true;
    TRtfFormat Italic;
    Italic.Italic = true;
    Italic.HalfPoints = 32;
    Doc.Paragraphs.resize(3);
    Doc.Paragraphs[0].Runs = {{{}, "First paragraph with "}, {Bold, "bold"}, {{}, " words."}};
    Doc.Paragraphs[1].Runs = {{Italic, "Second {one} with a \\ backslash"}};
    Doc.Paragraphs[2].Runs = {{{}, "Third: caf\xC3\xA9 and \xD0\x96\xD1\x83\xD0\xBA."}};
    twtest::TempDir Dir;
    const auto File = Dir.path() / "descr.rtf";
    twtest::WriteFileBytes(File, WriteRtf(Doc));
    const auto R = twtest::RunProgram({"unrtf", "--text", File.string()});
    ASSERT_EQ(R.exitCode, 0) << R.out;
    // unrtf puts a comment block ("###" lines) first and ends paragraphs with line ends.
    std::string Text;
    // Walks the output line by line. A last line without a line end is cut at the end of the text,
    // and Pos then moves past the size, which ends the loop.
    size_t Pos = 0;
    while (Pos < R.out.size()) {
        size_t End = R.out.find('\n', Pos);
        if (End == std::string::npos) End = R.out.size();
        const std::string Line = R.out.substr(Pos, End - Pos);
        // rfind with position 0 asks whether the line starts with "###". Those lines and the
        // dashed rule are unrtf's own. Blank lines at either end are trimmed afterwards, while
        // those in the middle would still count.
        if (Line.rfind("###", 0) != 0 && Line != "-----------------") Text += Line + "\n";
        Pos = End + 1;
    }
    while (!Text.empty() && Text.front() == '\n') Text.erase(0, 1);
    while (!Text.empty() && Text.back() == '\n') Text.pop_back();
    // unrtf's text output has no form for characters beyond ASCII: each becomes one "?".
    std::string Expected;
    for (size_t I = 0; I < Doc.PlainText().size(); ++I) {
        const unsigned char C = static_cast<unsigned char>(Doc.PlainText()[I]);
        if (C < 0x80) Expected += char(C);
        else if (C >= 0xC0) Expected += '?';
    }
    EXPECT_EQ(Text, Expected) << R.out;
}
