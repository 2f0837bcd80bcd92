// The torrent windows over torrents made in the test: the texts and the piece bar, the peer
// list's deferred states, the files' check boxes against the torrent's wanted pieces, a run from
// the window and its end when the window closes, the list window's import and delete, and a
// download from a seeder on loopback, whole and closed midway.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <fstream>
#include <thread>

#include "bittorrent/peer_wire.h"
#include "bittorrent/torrent_fixtures.h"
#include "foundation/file_util.h"
#include "net/torrent_hook.h"
#include "support/test_support.h"
#include "ui/dialogs/torrent_dialog.h"
#include "ui/dialogs/torrent_list_dialog.h"
#include "ui/monitor/torrent_models.h"

using namespace tw;
using bttest::MakeTorrent;
using bttest::Pattern;

namespace {

std::string Internal(const std::filesystem::path& P) { return FromSystemPath(P.string()); }

void WriteFile(const std::filesystem::path& P, const std::string& Bytes) {
    std::filesystem::create_directories(P.parent_path());
    std::ofstream(P, std::ios::binary) << Bytes;
}

// Every torrent the test made leaves the process-wide list with the test.
struct ListGuard {
    ListGuard() {
        bt::FreeTorrentList();
        bt::TClientSettings S;
        S.BTNoSeed = true;  // no listener in these tests
        bt::SetClientSettings(S);
    }
    ~ListGuard() {
        bt::FreeTorrentList();
        bt::SetTorrentListFile("");
    }
};

// A torrent of two files beneath Dir: "a" (48 bytes, on disk and verified) and "sub\b" (32
// bytes, missing), pieces of 16 bytes; no tracker.
const std::string kFileA = Pattern(48, 1), kFileB = Pattern(32, 2);
bt::TorrentPtr TwoFiles(const twtest::TempDir& Dir) {
    const std::string& A = kFileA;
    const std::string& B = kFileB;
    auto T = std::make_shared<bt::TPeers>();
    EXPECT_TRUE(T->LoadTorrentData(MakeTorrent({{{"a"}, A}, {{"sub", "b"}, B}}, 16, "", false, "top")));
    T->Directory = Internal(Dir.path()) + "\\";
    WriteFile(Dir.path() / "a", A);
    T->CheckIntegrity();
    return T;
}

QImage Render(const std::vector<std::uint8_t>& Bits, std::int32_t Count, int Width) {
    QImage Img(Width, 4, QImage::Format_RGB32);
    Img.fill(Qt::black);
    QPainter P(&Img);
    DrawPieceBar(P, QRect(0, 0, Width, 4), Bits, Count);
    return Img;
}

TEST(TorrentTexts, PiecesLoadedProgressStatesAndLayout) {
    struct {
        std::int32_t First, Last;
        const char* Text;
    } Pieces[] = {{3, 3, "3"}, {0, 4, "0 - 4"}};
    for (const auto& C : Pieces) EXPECT_EQ(TorrentPiecesText(C.First, C.Last), C.Text);
    struct {
        std::int64_t Loaded, Length;
        const char* Text;
    } Loaded[] = {{0, 0, ""}, {0, 40, "0 (0%)"}, {20, 40, "20 (50%)"}, {40, 40, "40 (100%)"}, {99, 40, "99 (100%)"}};
    for (const auto& C : Loaded) EXPECT_EQ(TorrentLoadedText(C.Loaded, C.Length), C.Text) << C.Loaded;
    struct {
        std::int32_t Count, Left;
        const char* Text;
    } Progress[] = {{0, 0, "0 (0%)"}, {10, 10, "10 (0%)"}, {10, 5, "10 (50%)"}, {10, 0, "10 (100%)"}, {3, -2, "3 (100%)"}};
    for (const auto& C : Progress) EXPECT_EQ(TorrentProgressText(C.Count, C.Left), C.Text) << C.Count << "/" << C.Left;
    struct {
        const char* Status;
        const char* Shown;
    } States[] = {{"Getting piece 12", "Getting"}, {"Getting piece 7 (slow)", "Getting (slow)"},
                  {"Handshake", "Handshake"}, {"Getting pieces", "Getting pieces"}, {"", ""}};
    for (const auto& C : States) EXPECT_EQ(TorrentPeerStateText(C.Status), C.Shown) << C.Status;
    struct {
        int X, Width;
        std::int32_t Count, Piece;
    } Under[] = {{0, 101, 100, 1}, {99, 101, 100, 99}, {500, 101, 100, 99}, {-4, 101, 100, 1}, {5, 1, 100, 0}, {5, 101, 0, 0}};
    for (const auto& C : Under) EXPECT_EQ(TorrentPieceAt(C.X, C.Width, C.Count), C.Piece) << C.X << " " << C.Width;

    struct {
        const char* Text;
        std::vector<int> Leading;
    } Layouts[] = {
        {"800,600,100", {800, 600, 100, 0}},
        {"", {0, 0}},
        {"x,-5,70000, 42 ,", {0, 0, 0, 42, 0}},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    };
    for (const auto& C : Layouts) {
        const TTorrentLayout L = ParseTorrentLayout(C.Text);
        for (std::size_t I = 0; I < C.Leading.size(); ++I) EXPECT_EQ(L[I], C.Leading[I]) << C.Text << " @" << I;
        EXPECT_EQ(ParseTorrentLayout(TorrentLayoutText(L)), L) << C.Text;
    }
    EXPECT_EQ(ProposedTorrentFolder("D:\\dl\\", "D:\\in\\ my file .torrent"), "D:\\dl\\BitTorrent\\my file\\");
    EXPECT_EQ(ProposedTorrentFolder("\\dl", "/x/y.z.torrent"), "\\dl\\BitTorrent\\y.z\\");
}

TEST(PieceBar, HeldPiecesNarrowColumnsAndNoPieces) {
    const QRgb White = qRgb(255, 255, 255), Held = kPieceHeldColor.rgb();
    struct Case {
        const char* What;
        std::vector<std::uint8_t> Bits;
        std::int32_t Count;
        int Width;
        std::vector<std::pair<int, QRgb>> Pixels;
    } Cases[] = {
        // Pieces 0 and 2 of 4 held; cells of 25 pixels.
        {"wide cells", {0xA0}, 4, 101, {{0, Held}, {24, Held}, {25, White}, {60, Held}, {80, White}, {100, White}}},
        {"no pieces", {0xFF}, 0, 50, {{0, White}, {25, White}, {49, White}}},
        {"bitfield shorter than the count", {0xFF}, 16, 161, {{5, Held}, {85, White}}},
        // 16 pieces on 5 columns: every other piece held gives the average of both colours.
        {"narrow cells", {0xAA, 0xAA}, 16, 5, {{0, qRgb(167, 167, 255)}, {4, White}}},
        {"narrow cells all held", {0xFF, 0xFF}, 16, 5, {{0, Held}, {3, Held}}},
        // 8 pieces on 12 columns (cells of 1.5 pixels): a column where no cell starts shows the
        // piece that covers it, so a full bitfield leaves no gap.
        {"cells between one and two pixels", {0xFF}, 8, 13,
         {{0, Held}, {1, Held}, {2, Held}, {5, Held}, {8, Held}, {11, Held}, {12, White}}},
        {"cells between one and two pixels, last missing", {0xFE}, 8, 13, {{8, Held}, {9, Held}, {10, White}, {11, White}}},
    };
    for (const Case& C : Cases) {
        const QImage Img = Render(C.Bits, C.Count, C.Width);
        for (const auto& [X, Colour] : C.Pixels)
            EXPECT_EQ(Img.pixel(X, 2), Colour) << C.What << " x=" << X << " got " << std::hex << Img.pixel(X, 2);
    }
    // The cache draws a bitfield once per size and again when the bitfield changes.
    TPieceBarCache Cache;
    const QPixmap& First = Cache.Bar({0x80}, 8, QSize(40, 6));
    const qint64 Key = First.cacheKey();
    EXPECT_EQ(Cache.Bar({0x80}, 8, QSize(40, 6)).cacheKey(), Key);
    EXPECT_NE(Cache.Bar({0xC0}, 8, QSize(40, 6)).cacheKey(), Key);
    EXPECT_EQ(Cache.Size(), 2u);
}

bt::TorrentSnapshot::Peer PeerOf(const std::string& Host, int Port, const std::string& Status, std::int32_t Piece) {
    return {Host, Port, true, Status, Piece, 0, {}, {}};
}

TEST(TorrentPeersModel, StatesWithin250MsAreDeferredAndRowsFoundByKey) {
    TTorrentPeersModel M;
    M.SetPeers({PeerOf("10.0.0.1", 1, "Handshake", -1), PeerOf("10.0.0.2", 2, "Handshake", -1)}, 0);
    ASSERT_EQ(M.rowCount(), 2);
    EXPECT_EQ(M.headerData(0, Qt::Horizontal).toString(), "Peer (2)");
    auto State = [&](int Row) { return M.index(Row, TTorrentPeersModel::StateColumn).data().toString(); };

    struct Step {
        std::int64_t At;
        const char* Status;
        std::int32_t Piece;
        const char* Shown;  // right after the snapshot
    } Steps[] = {
        {300, "Unchoked", -1, "Unchoked"},              // long after: written at once
        {400, "Interested", -1, "Unchoked"},            // 100 ms later, same piece: deferred
        {450, "Choked", -1, "Unchoked"},                // deferred again: the newer text waits
        {500, "Getting piece 4", 4, "Getting"},         // the piece changed: written at once
    };
    for (const Step& S : Steps) {
        M.SetPeers({PeerOf("10.0.0.1", 1, S.Status, S.Piece), PeerOf("10.0.0.2", 2, "Handshake", -1)}, S.At);
        EXPECT_EQ(State(0), S.Shown) << S.At;
        if (S.At == 450) {
            M.ApplyDeferred(549);  // less than 250 ms after the last write
            EXPECT_EQ(State(0), "Unchoked");
            M.ApplyDeferred(550);
            EXPECT_EQ(State(0), "Choked");  // the second text, within 250 ms of the first
        }
    }
    EXPECT_EQ(M.index(0, TTorrentPeersModel::PieceColumn).data().toString(), "4 ");

    // A peer goes, another comes: rows and keys stay together.
    M.SetPeers({PeerOf("10.0.0.2", 2, "Handshake", -1), PeerOf("10.0.0.3", 3, "Handshake", -1)}, 900);
    ASSERT_EQ(M.rowCount(), 2);
    EXPECT_EQ(M.RowOf("10.0.0.1:1"), -1);
    EXPECT_EQ(M.RowOf("10.0.0.2:2"), 0);
    EXPECT_EQ(M.RowOf("10.0.0.3:3"), 1);
    EXPECT_EQ(M.index(1, 0).data().toString(), "10.0.0.3:3");
    // The same peer twice in a snapshot is one row.
    M.SetPeers({PeerOf("10.0.0.4", 4, "A", -1), PeerOf("10.0.0.4", 4, "B", -1)}, 1000);
    EXPECT_EQ(M.rowCount(), 1);
    M.SetPeers({}, 1100);
    EXPECT_EQ(M.rowCount(), 0);
    EXPECT_EQ(M.headerData(0, Qt::Horizontal).toString(), "Peer");
    EXPECT_FALSE(M.HasDeferred());
}

TEST(TorrentWindow, FilesLoadedCheckBoxesAndOpeningCompleteFiles) {
    ListGuard Guard;
    twtest::TempDir Dir;
    bt::TorrentPtr T = TwoFiles(Dir);
    TdlgTorrent D(T, true, nullptr);
    std::vector<std::string> Opened;
    D.OpenPath = [&](const std::string& P) { Opened.push_back(P); };
    auto& M = D.FilesModel();
    ASSERT_EQ(M.rowCount(), 2);
    struct {
        int Row;
        const char *Name, *Size, *Offset, *Pieces, *Loaded;
        bool Complete;
    } Rows[] = {{0, "a", "48", "0", "0 - 2", "48 (100%)", true}, {1, "sub/b", "32", "48", "3 - 4", "0 (0%)", false}};
    for (const auto& R : Rows) {
        auto Cell = [&](int Col) { return M.index(R.Row, Col).data().toString().toStdString(); };
        EXPECT_EQ(Cell(TTorrentFilesModel::FilenameColumn), R.Name);
        EXPECT_EQ(Cell(TTorrentFilesModel::SizeColumn), R.Size);
        EXPECT_EQ(Cell(TTorrentFilesModel::OffsetColumn), R.Offset);
        EXPECT_EQ(Cell(TTorrentFilesModel::PiecesColumn), R.Pieces);
        EXPECT_EQ(Cell(TTorrentFilesModel::LoadedColumn), R.Loaded);
        EXPECT_EQ(M.IsComplete(R.Row), R.Complete);
    }
    EXPECT_EQ(D.ProgressText(), "3 of 5 (60%)");
    EXPECT_FALSE(D.PeersShown());  // not running, no peers: the folder and Download show

    // Open File only for the complete file; Open Folder for any.
    auto OpenRow = [&](int Row, TTorrentCommand C) {
        D.FilesView().setCurrentIndex(M.index(Row, 0));
        D.Run(C);
    };
    OpenRow(1, TTorrentCommand::OpenFile);
    EXPECT_TRUE(Opened.empty());
    OpenRow(0, TTorrentCommand::OpenFile);
    OpenRow(1, TTorrentCommand::OpenFolder);
    ASSERT_EQ(Opened.size(), 2u);
    EXPECT_EQ(Opened[0], (Dir.path() / "a").string());
    std::string Folder = Opened[1];
    while (!Folder.empty() && Folder.back() == '/') Folder.pop_back();
    EXPECT_EQ(Folder, (Dir.path() / "sub").string());

    // Check boxes reach the torrent's wanted pieces at once.
    auto Left = [&] {
        CriticalSectionGuard G(bt::BitTorrentLock());
        return T->PieceLeft;
    };
    EXPECT_EQ(Left(), 2);
    D.Run(TTorrentCommand::UncheckAll);
    EXPECT_EQ(Left(), 0);  // nothing wanted: nothing left
    D.FilesView().selectionModel()->select(M.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    D.Run(TTorrentCommand::CheckSelected);
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        EXPECT_FALSE(T->Files[0]->Enabled);
        EXPECT_TRUE(T->Files[1]->Enabled);
    }
    EXPECT_EQ(Left(), 2);  // pieces 3 and 4 of b
    // A click on a check box does the same.
    ASSERT_TRUE(M.setData(M.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(Left(), 0);

    // Check Integrity runs on a worker: b written meanwhile becomes held.
    WriteFile(Dir.path() / "sub" / "b", kFileB);
    D.Run(TTorrentCommand::CheckAll);
    D.Run(TTorrentCommand::CheckIntegrityFiles);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.Checking(); }, 30000));
    EXPECT_EQ(D.ProgressText(), "5 of 5 (100%)");
    EXPECT_EQ(M.index(1, TTorrentFilesModel::LoadedColumn).data().toString(), "32 (100%)");
}

TEST(TorrentWindow, PeersCommandsAndARunThatEndsWithTheWindow) {
    ListGuard Guard;
    twtest::TempDir Dir;
    bt::TorrentPtr T = TwoFiles(Dir);
    ASSERT_TRUE(T->AddPeer("127.0.0.1", 6881, -1, ""));  // listed, not started
    WindowHandle Target = kNoWindow;
    {
        TdlgTorrent D(T, true, nullptr);
        EXPECT_TRUE(D.PeersShown());  // a torrent with peers shows them
        ASSERT_EQ(D.PeersModel().rowCount(), 1);
        EXPECT_EQ(D.PeersModel().headerData(0, Qt::Horizontal).toString(), "Peer (1)");
        D.PeersView().selectionModel()->select(D.PeersModel().index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        D.Run(TTorrentCommand::Ban);
        D.Run(TTorrentCommand::Ban);  // once in the list
        D.SetActiveDownloads(3);
        D.Run(TTorrentCommand::Pause);
        {
            CriticalSectionGuard G(bt::BitTorrentLock());
            EXPECT_EQ(T->BannedPeers, ",127.0.0.1:6881,");
            EXPECT_EQ(T->DMaxPeers, 3);
            EXPECT_TRUE(T->Paused[1]);
        }
        // The menu shows the choice and the state; Abort needs a connection.
        emit D.PeerMenu().aboutToShow();
        EXPECT_TRUE(D.findChild<QAction*>("mpDMax3")->isChecked());
        EXPECT_FALSE(D.findChild<QAction*>("mpDMax10")->isChecked());
        EXPECT_TRUE(D.findChild<QAction*>("mpPause")->isChecked());
        EXPECT_FALSE(D.findChild<QAction*>("mpAbort")->isEnabled());
        for (const TTorrentMenuItem& Item : TorrentMenuItems())
            EXPECT_NE(D.findChild<QAction*>(Item.Name), nullptr) << Item.Name;
        D.Run(TTorrentCommand::Pause);

        // Run from the window: the torrent reports to the window's target.
        {
            CriticalSectionGuard G(bt::BitTorrentLock());
            T->Peers.clear();
            T->PeerKeys.clear();
        }
        ASSERT_TRUE(D.Download());
        EXPECT_TRUE(D.RunsTorrent());
        Target = D.Target();
        {
            CriticalSectionGuard G(bt::BitTorrentLock());
            EXPECT_EQ(T->ClientWindow, Target);
        }
        // Texts posted to the window are freed there, or dropped with it when it closes first
        // (the sanitizer reports a leak otherwise).
        auto Post = [&](const char* Text) {
            CriticalSectionGuard G(bt::BitTorrentLock());
            T->PostToClient(WM_BT_STATUS, 0, new std::string(Text));
        };
        Post("127.0.0.1:1 Handshake");
        T->NoteReceived(16);
        QTest::qWait(100);
        Post("queued when the window closes");
        D.reject();
        // Closed: the run stopped, the torrent no longer names the window.
        CriticalSectionGuard G(bt::BitTorrentLock());
        EXPECT_EQ(T->ClientWindow, kNoWindow);
    }
    EXPECT_FALSE(PostMessage(Target, WM_BT_STATUS, 0, 0));
}

TEST(TorrentWindow, NewTorrentAsksForTheFolder) {
    ListGuard Guard;
    twtest::TempDir Dir;
    auto T = std::make_shared<bt::TPeers>();
    ASSERT_TRUE(T->LoadTorrentData(MakeTorrent({{{"x"}, Pattern(20)}}, 16)));
    TdlgTorrent D(T, false, nullptr);
    EXPECT_TRUE(D.findChild<QWidget*>("edtFolder")->isEnabled());
    D.SetFolder("");
    EXPECT_FALSE(D.Download());  // no folder: nothing starts
    EXPECT_FALSE(D.StartRequested());
    D.SetFolder(QString::fromStdString(Dir.str()));
    EXPECT_TRUE(D.Download());
    EXPECT_TRUE(D.StartRequested());
    EXPECT_EQ(D.result(), QDialog::Accepted);
    CriticalSectionGuard G(bt::BitTorrentLock());
    EXPECT_EQ(T->ClientWindow, kNoWindow);  // the project's download runs it, not the window
}

TEST(TorrentListWindow, ImportKeepsOneRowPerTorrentAndDeleteSparesRunningOnes) {
    ListGuard Guard;
    twtest::TempDir Dir;
    const std::string T1 = MakeTorrent({{{"one"}, Pattern(30, 1)}}, 16, "", true, "one");
    const std::string T2 = MakeTorrent({{{"two"}, Pattern(30, 2)}}, 16, "", true, "two");
    WriteFile(Dir.path() / "one.torrent", T1);
    WriteFile(Dir.path() / "two.torrent", T2);
    bt::SetTorrentListFile(Internal(Dir.path() / "BTPeers.dat"));
    ASSERT_TRUE(bt::OpenTorrent(Internal(Dir.path() / "one.torrent"), false));
    ASSERT_TRUE(bt::OpenTorrent(Internal(Dir.path() / "two.torrent"), false));
    const std::string Exported = Internal(Dir.path() / "export.dat");
    ASSERT_TRUE(bt::SaveTorrentList(Exported));
    bt::FreeTorrentList();
    bt::TorrentPtr One = bt::OpenTorrent(Internal(Dir.path() / "one.torrent"), false);
    ASSERT_TRUE(One);

    TdlgBTAll D;
    std::vector<QString> Messages;
    D.ShowMessage = [&](const QString& M) { Messages.push_back(M); };
    D.ConfirmDelete = [] { return true; };
    ASSERT_EQ(D.Model().rowCount(), 1);
    EXPECT_EQ(D.Model().index(0, TTorrentListModel::FirstFileColumn).data().toString(), "one.torrent");
    EXPECT_EQ(D.Model().index(0, TTorrentListModel::FilesColumn).data().toString(), "1");
    EXPECT_EQ(D.Model().index(0, TTorrentListModel::SizeColumn).data().toString(), "30");
    EXPECT_FALSE(D.findChild<QWidget*>("btnCheck")->isEnabled());
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        One->Directory = "\\srv\\BitTorrent\\one\\";
    }
    D.Model().RefreshTorrent(One);
    EXPECT_EQ(D.Model().index(0, TTorrentListModel::DirectoryColumn).data().toString(), "/srv/BitTorrent/one/");

    D.Import(Exported);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !D.Busy(); }, 30000));
    ASSERT_EQ(D.Model().rowCount(), 2);  // "one" was known: one row for it
    EXPECT_EQ(D.Model().TorrentAt(0), One);
    bt::TorrentPtr Two = D.Model().TorrentAt(1);
    ASSERT_TRUE(Two);

    // "two" is run by a project's download: it stays; "one" goes.
    const WindowHandle Fake = 987654;
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        Two->ClientWindow = Fake;
    }
    D.View().selectAll();
    emit D.PopupMenu().aboutToShow();
    EXPECT_TRUE(D.findChild<QAction*>("mpDelete")->isEnabled());
    EXPECT_FALSE(D.findChild<QAction*>("mpCheckIntegrity")->isEnabled());  // exactly one row
    EXPECT_EQ(D.DeleteSelected(), 1);
    EXPECT_EQ(Messages.size(), 1u);
    EXPECT_EQ(D.Model().rowCount(), 1);
    EXPECT_EQ(D.Model().TorrentAt(0), Two);
    EXPECT_EQ(bt::FindTorrent(One->InfoHash), nullptr);
    EXPECT_EQ(bt::AllTorrents().size(), 1u);
    {
        CriticalSectionGuard G(bt::BitTorrentLock());
        Two->ClientWindow = kNoWindow;
    }
    // The Delete key asks, and No keeps it.
    D.ConfirmDelete = [] { return false; };
    D.View().setCurrentIndex(D.Model().index(0, 0));
    D.View().selectAll();
    QTest::keyClick(&D.View(), Qt::Key_Delete);
    EXPECT_EQ(D.Model().rowCount(), 1);
}

}  // namespace

namespace {

// A seeder on loopback that speaks the peer wire: it answers the handshake with its own and a
// full bitfield, unchokes the interested side, then serves every request from Content, DelayMs
// after each block; it ends when the other side goes.
class LoopbackSeeder {
public:
    LoopbackSeeder(const std::string& InfoHashHex, std::string Content, int DelayMs)
        : hash_(bt::HexToBytes(InfoHashHex)), content_(std::move(Content)), delay_(DelayMs) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in A{};
        A.sin_family = AF_INET;
        A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
        socklen_t L = sizeof A;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&A), &L);
        port_ = ntohs(A.sin_port);
        ::listen(listen_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LoopbackSeeder() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    int Served() const { return served_; }

private:
    bool ReadAll(int S, char* P, std::size_t N) {
        while (N > 0) {
            pollfd F{S, POLLIN, 0};
            if (stop_) return false;
            if (::poll(&F, 1, 100) <= 0) continue;
            const ssize_t R = ::recv(S, P, N, 0);
            if (R <= 0) return false;
            P += R;
            N -= std::size_t(R);
        }
        return true;
    }
    bool SendAll(int S, const std::string& B) {
        std::size_t Done = 0;
        while (Done < B.size()) {
            const ssize_t W = ::send(S, B.data() + Done, B.size() - Done, MSG_NOSIGNAL);
            if (W <= 0) return false;
            Done += std::size_t(W);
        }
        return true;
    }
    void Serve() {
        int S = -1;
        while (!stop_ && S < 0) {
            pollfd F{listen_, POLLIN, 0};
            if (::poll(&F, 1, 100) > 0) S = ::accept(listen_, nullptr, nullptr);
        }
        if (S < 0) return;
        char Hello[68];
        const std::size_t Pieces = (content_.size() + 16383) / 16384;
        std::string Bits((Pieces + 7) / 8, '\0');
        for (std::size_t I = 0; I < Pieces; ++I) Bits[I / 8] = char(Bits[I / 8] | (0x80 >> (I % 8)));
        if (ReadAll(S, Hello, sizeof Hello) &&
            SendAll(S, bt::MakeHandshake(hash_, "-XX0001-seederseeder") + bt::MakeMessage(bt::WireId::Bitfield, Bits))) {
            char Len[4];
            while (ReadAll(S, Len, 4)) {
                const std::uint32_t N = bt::GetBe32(Len);
                if (N > (1u << 20)) break;
                std::string Body(N, '\0');
                if (N && !ReadAll(S, Body.data(), N)) break;
                if (N == 1 && Body[0] == char(bt::WireId::Interested) && !SendAll(S, bt::MakeMessage(bt::WireId::Unchoke))) break;
                if (N != 13 || Body[0] != char(bt::WireId::Request)) continue;
                const std::uint32_t Index = bt::GetBe32(&Body[1]), Begin = bt::GetBe32(&Body[5]), Count = bt::GetBe32(&Body[9]);
                const std::size_t At = std::size_t(Index) * 16384 + Begin;
                if (At + Count > content_.size()) break;
                std::string Payload;
                bt::PutBe32(Payload, Index);
                bt::PutBe32(Payload, Begin);
                Payload += content_.substr(At, Count);
                if (delay_) std::this_thread::sleep_for(std::chrono::milliseconds(delay_));
                if (!SendAll(S, bt::MakeMessage(bt::WireId::Piece, Payload))) break;
                ++served_;
            }
        }
        ::close(S);
    }

    std::string hash_, content_;
    int delay_;
    int listen_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread thread_;
};

// A torrent run from the window against a seeder on loopback: the peer shows, the bar fills to
// 100%; a second run is closed in the middle of the download, and the torrent is then deleted
// from the list window (both under the sanitizers).
TEST(TorrentWindow, DownloadsFromALoopbackSeederAndClosesMidway) {
    ListGuard Guard;
    struct Case {
        const char* What;
        int DelayMs;
        bool CloseMidway;
    } Cases[] = {{"whole download", 0, false}, {"closed midway", 30, true}};
    for (const Case& C : Cases) {
        twtest::TempDir Dir;
        const std::string Content = Pattern(16 * 16384 + 1000, 7);
        const std::string Meta = MakeTorrent({{{"big.bin"}, Content}}, 16384, "", true, "big.bin");
        WriteFile(Dir.path() / "big.torrent", Meta);
        bt::TorrentPtr T = bt::OpenTorrent(Internal(Dir.path() / "big.torrent"), false);
        ASSERT_TRUE(T) << C.What;
        {
            CriticalSectionGuard G(bt::BitTorrentLock());
            T->Directory = Internal(Dir.path() / "out") + "\\";
        }
        LoopbackSeeder Seeder(T->InfoHash, Content, C.DelayMs);
        ASSERT_TRUE(T->AddPeer("127.0.0.1", Seeder.Port(), -1, ""));
        {
            TdlgTorrent D(T, true, nullptr);
            D.show();
            ASSERT_TRUE(D.Download()) << C.What;
            ASSERT_TRUE(QTest::qWaitFor([&] { return D.PeersModel().RowOf("127.0.0.1:" + std::to_string(Seeder.Port())) >= 0; }, 30000)) << C.What;
            if (C.CloseMidway) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return Seeder.Served() >= 2; }, 60000)) << C.What;
                D.reject();
            } else {
                ASSERT_TRUE(QTest::qWaitFor([&] { return D.ProgressText() == "17 of 17 (100%)"; }, 120000))
                    << C.What << ": " << D.ProgressText().toStdString() << ", served " << Seeder.Served() << ", peer "
                    << D.PeersModel().index(0, TTorrentPeersModel::StateColumn).data().toString().toStdString();
                EXPECT_EQ(twtest::ReadFileBytes(Dir.path() / "out" / "big.bin"), Content);
                D.StopRun();
            }
        }
        {
            CriticalSectionGuard G(bt::BitTorrentLock());
            EXPECT_EQ(T->ClientWindow, kNoWindow) << C.What;
        }
        // The torrent deleted from the list window after its run.
        TdlgBTAll L;
        L.ConfirmDelete = [] { return true; };
        L.View().selectAll();
        EXPECT_EQ(L.DeleteSelected(), 1) << C.What;
        EXPECT_EQ(bt::FindTorrent(T->InfoHash), nullptr) << C.What;
    }
}

}  // namespace
