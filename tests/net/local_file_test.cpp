#include "net/local_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/file_util.h"
#include "net/mime_types.h"
#include "net/support/transfer.h"
#include "store/descr_file.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using twtest::RecordingTransfer;

std::string FileUrl(const fs::path& p) { return "file://" + p.string(); }

// The i / 13 term keeps the text from repeating every 26 bytes: it repeats only after 338. A block
// of 2048 bytes that is lost or sent twice therefore shifts the letters by 2048 % 338 = 20 places
// and the comparison fails.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    return s;
}

TEST(LocalFile, FolderPage) {
    twtest::TempDir dir;
    twtest::WriteFileBytes(dir.path() / "one.txt", "1");
    twtest::WriteFileBytes(dir.path() / "a<b&\"c.htm", "2");
    fs::create_directory(dir.path() / "sub");
    RecordingTransfer t;
    t.client.SetURL(FileUrl(dir.path()) + "/");
    ASSERT_TRUE(t.client.Start(false));
    ASSERT_EQ(t.doneCodes.size(), 1u);  // all within Start
    EXPECT_EQ(t.doneCodes[0], tw::TDoneCode::Complete);
    EXPECT_EQ(t.headers, 1);
    EXPECT_EQ(t.client.Status(), 200);
    EXPECT_EQ(t.client.HeaderText(), "Content-type: text/html\r\n\r\n");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(t.data.rfind("<HTML><HEAD><TITLE>Directory of ", 0), 0u) << t.data;
    EXPECT_NE(t.data.find("<a href=\"one.txt\">one.txt</a>\r\n"), std::string::npos) << t.data;
    EXPECT_NE(t.data.find("<a href=\"sub/\">sub</a>\r\n"), std::string::npos) << t.data;
    // The name is escaped in both the link target and the visible text; a raw quote would end the
    // href early.
    EXPECT_NE(t.data.find("<a href=\"a&lt;b&amp;&quot;c.htm\">a&lt;b&amp;&quot;c.htm</a>"),
              std::string::npos)
        << t.data;
    EXPECT_NE(t.data.find("</PRE></BODY></HTML>\r\n"), std::string::npos);
    EXPECT_FALSE(t.client.IsBusy());
}

TEST(LocalFile, RangeInBlocks) {
    twtest::TempDir dir;
    const std::string content = Pattern(10000);
    twtest::WriteFileBytes(dir.path() / "f.bin", content);
    RecordingTransfer t;
    std::vector<std::int64_t> sizes;
    // Keeps the size of every delivery as well as its bytes, so that the split into blocks can be
    // checked apart from the content.
    t.client.OnFirstData = [&](tw::THTTPClient*, const char* d, bool&, std::int64_t n) {
        t.data.append(d, static_cast<std::size_t>(n));
        sizes.push_back(n);
    };
    t.client.SetURL(FileUrl(dir.path() / "f.bin"));
    // With no end set the range runs to the last byte: 10000 - 4000 = 6000 bytes, delivered as
    // 2048 + 2048 + 1904.
    t.client.RangeStart = 4000;
    ASSERT_TRUE(t.client.Start(false));
    EXPECT_EQ(t.client.Status(), 206);
    EXPECT_NE(t.client.HeaderText().find("Content-Length: 6000\r\n"), std::string::npos);
    EXPECT_NE(t.client.HeaderText().find("Content-Range: bytes 4000-9999/10000\r\n"),
              std::string::npos)
        << t.client.HeaderText();
    EXPECT_EQ(t.client.HeaderText().rfind("Content-Range", 0), 0u);
    EXPECT_EQ(t.data, content.substr(4000));
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{2048, 2048, 1904}));
    ASSERT_EQ(t.doneCodes.size(), 1u);
    EXPECT_EQ(t.doneCodes[0], tw::TDoneCode::Complete);
    // The position counts from the start of the file, not of the range: 4000 + 6000.
    EXPECT_EQ(t.client.GetPosition(), 10000);
}

TEST(LocalFile, WholeFileAndModifiedTime) {
    twtest::TempDir dir;
    const std::string content = Pattern(5000);
    // The name has no extension, so text/html has to come from the content. The tag's 6 bytes and
    // the 5000 after it make the length of 5006.
    twtest::WriteFileBytes(dir.path() / "page", "<HTML>" + content);
    RecordingTransfer t;
    t.client.SetURL(FileUrl(dir.path() / "page"));
    ASSERT_TRUE(t.client.Start(false));
    EXPECT_EQ(t.client.Status(), 200);
    const std::string h = t.client.HeaderText();
    EXPECT_EQ(h.rfind("Content-Length: 5006\r\nLast-Modified: ", 0), 0u) << h;
    EXPECT_NE(h.find("Content-type: text/html\r\n\r\n"), std::string::npos) << h;
    EXPECT_EQ(t.data, "<HTML>" + content);

    // The same date text as If-Modified-Since: not modified, no OnDone.
    const std::size_t b = h.find("Last-Modified: ") + 15;
    // b lies just past the 15 characters of the label; the stamp is the rest of that header line
    // without its line break.
    const std::string stamp = h.substr(b, h.find("\r\n", b) - b);
    RecordingTransfer again;
    again.client.SetURL(FileUrl(dir.path() / "page"));
    again.client.IfModifiedSince = stamp;
    EXPECT_FALSE(again.client.Start(false));
    EXPECT_EQ(again.client.Status(), 304);
    EXPECT_TRUE(again.Logged("File not modified.", 2));
    EXPECT_TRUE(again.doneCodes.empty());
    EXPECT_TRUE(again.data.empty());
}

TEST(LocalFile, NotFoundAndConsole) {
    twtest::TempDir dir;
    for (std::string tail : {"/missing.htm", "/con", "/con/x", "/CON"}) {
        RecordingTransfer t;
        t.client.SetURL(FileUrl(dir.path()) + tail);
        // A failed Start is the whole report: OnDone is not called, so a caller waiting for it
        // would wait forever.
        EXPECT_FALSE(t.client.Start(false)) << tail;
        EXPECT_EQ(t.client.Status(), 404);
        EXPECT_TRUE(t.doneCodes.empty());
        EXPECT_TRUE(t.Logged(" not found.", 0));
        EXPECT_FALSE(t.client.IsBusy());
    }
}

TEST(LocalFile, PathRepairs) {
    twtest::TempDir dir;
    twtest::WriteFileBytes(dir.path() / "caf\xE9", "latin");
    twtest::WriteFileBytes(dir.path() / "a b.txt", "blank");
    // The literal is split because a hex escape takes in every hex digit after it, and "b" and "e"
    // are hex digits.
    twtest::WriteFileBytes(dir.path() / "\xFC" "ber", "umlaut");
    struct Case {
        std::string tail;
        std::string content;
    } cases[] = {{"/caf%E9", "latin"}, {"/a%20b.txt", "blank"}, {"/%fcber", "umlaut"}};
    for (const Case& c : cases) {
        RecordingTransfer t;
        t.client.SetURL(FileUrl(dir.path()) + c.tail);
        EXPECT_TRUE(t.client.Start(false)) << c.tail;
        EXPECT_EQ(t.data, c.content) << c.tail;
    }
    // A Windows drive and "|" mean nothing here: file:///c|/tmp/... is /tmp/...
    RecordingTransfer t;
    t.client.SetURL("file:///c|" + dir.path().string() + "/a%20b.txt");
    EXPECT_TRUE(t.client.Start(false));
    EXPECT_EQ(t.data, "blank");
}

TEST(LocalFile, StopInHeader) {
    twtest::TempDir dir;
    twtest::WriteFileBytes(dir.path() / "f.bin", Pattern(3000));
    RecordingTransfer t;
    t.onHeader = [](tw::THTTPClient*, bool& stop) { stop = true; };
    t.client.SetURL(FileUrl(dir.path() / "f.bin"));
    // Start returns true although the header handler stopped the transfer, so true does not
    // promise data or an OnDone.
    EXPECT_TRUE(t.client.Start(false));
    EXPECT_TRUE(t.data.empty());
    EXPECT_TRUE(t.doneCodes.empty());
}

TEST(LocalPath, Helpers) {
    EXPECT_TRUE(tw::IsConsoleDevicePath("\\x\\con"));
    EXPECT_TRUE(tw::IsConsoleDevicePath("\\x\\CON\\y"));
    // The device name must be a whole path component, not just the beginning of one.
    EXPECT_FALSE(tw::IsConsoleDevicePath("\\x\\cone"));
    EXPECT_EQ(tw::NormaliseLocalPath("\\c:\\dir\\a.htm"), "\\dir\\a.htm");
    EXPECT_EQ(tw::NormaliseLocalPath("c:\\"), "\\");
    EXPECT_EQ(tw::NormaliseLocalPath("\\tmp\\a"), "\\tmp\\a");
    // Decoding ends at the first malformed escape: %zz stays, and so does the valid %43 behind it.
    EXPECT_EQ(tw::DecodeLeadingEscapes("a%41%42%zz%43"), "aAB%zz%43");
    EXPECT_EQ(tw::DecodeLeadingEscapes("x%E9"), "x\xE9");
    EXPECT_EQ(tw::DecodeLeadingEscapes("x%E"), "x%E");
    // The arguments are size, start and end. An end of 0 means up to the last byte, here 9999.
    auto r = tw::ComputeLocalRange(10000, 4000, 0);
    EXPECT_EQ(r.start, 4000);
    EXPECT_EQ(r.count, 6000);
    EXPECT_EQ(r.last, 9999);
    // The end is inclusive, so 0 to 999 is 1000 bytes.
    r = tw::ComputeLocalRange(10000, 0, 999);
    EXPECT_EQ(r.count, 1000);
    EXPECT_TRUE(r.partial);
    // A negative end asks for that many bytes from the tail: 10000 - 100 = 9900.
    r = tw::ComputeLocalRange(10000, 0, -100);
    EXPECT_EQ(r.start, 9900);
    EXPECT_EQ(r.count, 100);
    r = tw::ComputeLocalRange(10000, 20000, 0);
    EXPECT_EQ(r.count, 0);
    // An end past the file is cut to its size: 100 - 10 = 90.
    r = tw::ComputeLocalRange(100, 10, 5000);
    EXPECT_EQ(r.count, 90);
}

TEST(MimeTypes, Table) {
    twtest::TempDir dir;
    const std::string d = dir.str();
    // Only these three files exist. The x.* paths in the table do not, so their types come from
    // the name alone.
    twtest::WriteFileBytes(dir.path() / "noext", "junk <HtMl> junk");
    twtest::WriteFileBytes(dir.path() / "bin.dat", "\x01\x02");
    // The tag starts at byte 1100, beyond the part that is searched, so the file counts as binary.
    twtest::WriteFileBytes(dir.path() / "late", std::string(1100, ' ') + "<html>");
    struct Case {
        std::string path;
        const char* type;
    } cases[] = {
        {d + "/x.asp", "text/html"},    // not read
        {d + "/x.HTML", "text/html"},   {d + "/x.stm", "text/html"},
        {d + "/x.idc", "text/html"},    {d + "/x.jpg", "image/jpeg"},
        {d + "/x.JPEG", "image/jpeg"},  {d + "/x.gif", "image/gif"},
        {d + "/x.url", "application/x-url"}, {d + "/x.class", ""},
        {d + "/x.js", "application/x-javascript"},
        {d + "/noext", "text/html"},    {d + "/bin.dat", "application/octet-stream"},
        {d + "/late", "application/octet-stream"},
        {d + "/", "text/html"},         {d + "\\", "text/html"},
    };
    for (const Case& c : cases) EXPECT_EQ(tw::GetMimeType(c.path), c.type) << c.path;
}

TEST(MimeTypes, DescriptionFileFirst) {
    twtest::TempDir dir;
    twtest::WriteFileBytes(dir.path() / "x.jpg", "data");
    tw::TDescr3Rec rec;
    // The case differs from the file's name on purpose: the lookup ignores it, and the record then
    // wins over the .jpg extension.
    rec.Name = "X.JPG";
    rec.MIME = "image/webp";
    tw::WriteDescr(dir.str() + "/", rec, false);
    EXPECT_EQ(tw::GetMimeType(dir.str() + "/x.jpg"), "image/webp");

    // The older description file: 202-byte records, a flag for HTML.
    std::string old(202, '\0');
    // Both strings carry a length byte in front: 5 at offset 0 for the name, 3 at offset 101 for
    // the text. The flag is the last byte, 201.
    old[0] = 5;
    old.replace(1, 5, "a.bin");
    old[101] = 3;
    old.replace(102, 3, "txt");
    old[201] = 1;
    tw::TDescr3Rec found;
    bool html = false;
    EXPECT_TRUE(tw::FindOldDescrRecord(old, "A.BIN", found, html));
    EXPECT_TRUE(html);
    EXPECT_EQ(found.Data, "txt");
    // One byte short of a whole record is no match, even though the name is complete.
    EXPECT_FALSE(tw::FindOldDescrRecord(old.substr(0, 201), "a.bin", found, html));
    twtest::WriteFileBytes(dir.path() / "Descr.Dat", old);
    EXPECT_EQ(tw::GetMimeType(dir.str() + "/a.bin"), "text/html");
}

}  // namespace
