#include "ui/main/start_page.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringListModel>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/file_util.h"
#include "foundation/translation.h"
#include "foundation/version.h"
#include "foundation/web_util.h"
#include "platform/thread.h"
#include "store/engine_globals.h"
#include "store/folder.h"
#include "store/project.h"
#include "store/project_describe.h"
#include "store/templates_list.h"
#include "ui/main/about_box.h"
#include "ui/main/new_project_notebook.h"
#include "ui/monitor/time_line_data.h"
#include "ui/monitor/time_line_pages.h"
#include "ui/shell/program_shell.h"
#include "ui/shell/project_commands.h"
#include "ui/shell/project_tree_model.h"
#include "ui/shell/scheduler.h"
#include "ui/shell/ui_strings.h"

namespace tw {

struct TStartPicture {
    int Request = 0;
    int Key = 0;     // kScreenshotKey, or a Recent & Active tile: group * 100 + row
    QImage Picture;  // null: no file, or one that is not a picture that may be shown
};

namespace {

constexpr int kScreenshotKey = -1;
constexpr int kUnfinishedKeys = 100;
// The program's accent colour (the Recent & Active tiles) and the task tiles' colour.
const QColor kAccentColor(32, 114, 69);
const QColor kTaskColor(43, 87, 154);
// Grey of a statistics heading.
const QColor kHeadingColor(80, 80, 80);
constexpr int kStatsValueColumn = 190;

QString Q(const std::string& S) { return QString::fromUtf8(S.data(), qsizetype(S.size())); }

// The shown and never translated texts (the translation skips components tagged 1973).
constexpr int kUntranslatedTag = 1973;

// Reads a screenshot on the worker: a bounded file, a bounded picture, made to fit Fit when
// that is valid.
QImage ReadScreenshot(const std::string& File, QSize Fit) {
    const std::int64_t Size = FileSize64ByName(File);
    if (Size <= 0 || Size > kMaxScreenshotBytes) return {};
    const std::string Bytes = LoadFileToStr(File);
    if (Bytes.empty()) return {};
    QByteArray Data = QByteArray::fromRawData(Bytes.data(), qsizetype(Bytes.size()));
    QBuffer Buffer(&Data);
    if (!Buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader Reader(&Buffer);
    const QSize Dimensions = Reader.size();
    if (!Dimensions.isValid() || qint64(Dimensions.width()) * Dimensions.height() > kMaxScreenshotPixels) return {};
    QImage Image = Reader.read();
    if (Image.isNull()) return {};
    if (Fit.isValid()) Image = Image.scaled(Fit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Image.detach();
    return Image;
}

// Looks for screenshots off the main thread and posts what it found, one event per file.
class TPictureLoader : public Thread {
public:
    TPictureLoader(int Request, std::vector<std::pair<int, std::string>> Files, WindowHandle Target)
        : request_(Request), files_(std::move(Files)), target_(Target) {}

protected:
    void Execute() override {
        for (const auto& [Key, File] : files_) {
            if (Terminated()) return;
            TStartPicture E;
            E.Request = request_;
            E.Key = Key;
            E.Picture = ReadScreenshot(File, Key == kScreenshotKey ? QSize() : QSize(kThumbnailWidth, kThumbnailHeight));
            if (!PostToolEvent(target_, std::move(E))) return;  // the page is gone
        }
    }

private:
    int request_;
    std::vector<std::pair<int, std::string>> files_;
    WindowHandle target_;
};

// The picture of a task tile (the desktop's icons stand for the kinds of download).
QImage TaskPicture(QStyle::StandardPixmap Icon) {
    return QApplication::style()->standardIcon(Icon).pixmap(32, 32).toImage();
}

QStyle::StandardPixmap TaskIcon(TTaskGroup Group) {
    switch (Group) {
        case TTaskGroup::Website: return QStyle::SP_DriveNetIcon;
        case TTaskGroup::Templates: return QStyle::SP_FileDialogDetailedView;
        case TTaskGroup::Convert: return QStyle::SP_DialogSaveButton;
        case TTaskGroup::Search: return QStyle::SP_FileDialogContentsView;
    }
    return QStyle::SP_FileIcon;
}

// A template's picture: its number in a frame (picture 0: a plain page).
QImage TemplatePicture(int Glyph) {
    QImage Image(32, 32, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(Qt::white, 2));
    P.drawRoundedRect(QRectF(4, 2, 24, 28), 3, 3);
    if (Glyph > 0) {
        QFont F = P.font();
        F.setBold(true);
        F.setPixelSize(13);
        P.setFont(F);
        P.drawText(QRect(4, 2, 24, 28), Qt::AlignCenter, QString::number(Glyph));
    } else {
        for (int Y = 10; Y <= 22; Y += 6) P.drawLine(9, Y, 23, Y);
    }
    return Image;
}

// The pictures of a project without a screenshot, and of a BitTorrent project.
QImage ProjectPicture(bool Torrent) {
    QImage Image(kThumbnailWidth, kThumbnailHeight, QImage::Format_ARGB32_Premultiplied);
    Image.fill(QColor(255, 255, 255, 40));
    QPainter P(&Image);
    const QIcon Icon = QApplication::style()->standardIcon(Torrent ? QStyle::SP_DriveNetIcon : QStyle::SP_DirIcon);
    P.drawPixmap(QRect((kThumbnailWidth - 48) / 2, (kThumbnailHeight - 48) / 2, 48, 48), Icon.pixmap(48, 48));
    return Image;
}

QString DisplayPath(const std::string& Path) { return QDir::toNativeSeparators(Q(ToSystemPath(Path))); }

}  // namespace

// ---- TTileModel -------------------------------------------------------------------------------

int TTileModel::rowCount(const QModelIndex& Parent) const { return Parent.isValid() ? 0 : int(tiles_.size()); }

QVariant TTileModel::data(const QModelIndex& Index, int Role) const {
    const TTile* T = TileAt(Index.row());
    if (!Index.isValid() || !T) return {};
    switch (Role) {
        case Qt::DisplayRole: return T->Caption;
        case Qt::ToolTipRole: return T->Detail.isEmpty() ? T->Caption : T->Detail;
        case Qt::DecorationRole: return T->Picture;
        case Qt::BackgroundRole: return T->Color;
        case DetailRole: return T->Detail;
        case NameRole: return T->Name;
        case LargeRole: return T->Large;
        default: return {};
    }
}

void TTileModel::SetTiles(std::vector<TTile> Tiles) {
    beginResetModel();
    tiles_ = std::move(Tiles);
    endResetModel();
}

void TTileModel::SetPicture(int Row, const QImage& Picture) {
    if (Row < 0 || Row >= int(tiles_.size())) return;
    tiles_[std::size_t(Row)].Picture = Picture;
    emit dataChanged(index(Row), index(Row), {Qt::DecorationRole});
}

const TTile* TTileModel::TileAt(int Row) const {
    return Row >= 0 && Row < int(tiles_.size()) ? &tiles_[std::size_t(Row)] : nullptr;
}

int TTileModel::RowOf(const QString& Name) const {
    for (std::size_t I = 0; I < tiles_.size(); ++I)
        if (tiles_[I].Name == Name) return int(I);
    return -1;
}

// ---- TTileDelegate ----------------------------------------------------------------------------

void TTileDelegate::paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
    P->save();
    P->setRenderHint(QPainter::Antialiasing);
    const QRect R = Option.rect.adjusted(3, 3, -3, -3);
    QColor Back = Index.data(Qt::BackgroundRole).value<QColor>();
    if (!Back.isValid()) Back = kTaskColor;
    if (Option.state & QStyle::State_MouseOver) Back = Back.lighter(115);
    P->fillRect(R, Back);
    if (Option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
        P->setPen(QPen(Option.state & QStyle::State_HasFocus ? QColor(255, 200, 40) : Back.lighter(160), 3));
        P->drawRect(R.adjusted(1, 1, -1, -1));
    }
    const QImage Picture = Index.data(Qt::DecorationRole).value<QImage>();
    const bool Large = Index.data(TTileModel::LargeRole).toBool();
    int TextLeft = R.left() + 10;
    if (!Picture.isNull()) {
        // A thumbnail at the top left, a small picture in the middle left beside the text.
        const bool Thumbnail = Picture.width() > 48;
        QSize S = Picture.size();
        S.scale(QSize(std::min(S.width(), kThumbnailWidth), R.height() - 12), Qt::KeepAspectRatio);
        const QRect At(R.left() + 6, Thumbnail ? R.top() + 6 : R.center().y() - S.height() / 2, S.width(), S.height());
        P->drawImage(At, Picture);
        TextLeft = Thumbnail ? R.left() + 140 : At.right() + 10;
    }
    const QRect Text(TextLeft, R.top() + 6, R.right() - TextLeft - 6, R.height() - 12);
    QFont Title = Option.font;
    Title.setPointSizeF(Title.pointSizeF() * 1.15);
    P->setFont(Title);
    P->setPen(Qt::white);
    const QString Detail = Index.data(TTileModel::DetailRole).toString();
    const int Flags = Qt::TextWordWrap | (Detail.isEmpty() ? Qt::AlignVCenter : Qt::AlignTop) | Qt::AlignLeft;
    QRect Used;
    P->drawText(Text, Flags, Index.data(Qt::DisplayRole).toString(), &Used);
    if (!Detail.isEmpty()) {
        QFont Small = Option.font;
        Small.setPointSizeF(Small.pointSizeF() * 0.9);
        P->setFont(Small);
        P->setPen(QColor(235, 235, 235));
        const QRect Below(Text.left(), Used.bottom() + 4, Text.width(), Text.bottom() - Used.bottom() - 4);
        P->drawText(Below, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                    QFontMetrics(Small).elidedText(Detail, Qt::ElideMiddle, Below.width() * 3));
    }
    P->restore();
}

QSize TTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& Index) const {
    if (!Index.data(TTileModel::LargeRole).toBool()) return {240, 60};
    // Tiles with a thumbnail are as high as it; other large tiles take longer texts.
    return Index.data(Qt::DecorationRole).value<QImage>().width() > 48 ? QSize(400, 112) : QSize(330, 76);
}

// ---- TTileView --------------------------------------------------------------------------------

TTileView::TTileView(QWidget* Parent) : QListView(Parent) {
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(false);
    setSpacing(2);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setItemDelegate(new TTileDelegate(this));
}

void TTileView::FitHeight() {
    if (!model()) return;
    executeDelayedItemsLayout();
    setFixedHeight(std::max(contentsSize().height(), 8) + 2 * frameWidth() + 4);
}

void TTileView::resizeEvent(QResizeEvent* Event) {
    QListView::resizeEvent(Event);
    QTimer::singleShot(0, this, &TTileView::FitHeight);
}

void TTileView::keyPressEvent(QKeyEvent* Event) {
    switch (Event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (currentIndex().isValid() && Event->modifiers() == Qt::NoModifier) {
                emit Chosen(currentIndex().row());
                return;
            }
            break;
        default:
            break;
    }
    QListView::keyPressEvent(Event);
}

void TTileView::mousePressEvent(QMouseEvent* Event) {
    pressed_ = indexAt(Event->position().toPoint());
    QListView::mousePressEvent(Event);
}

void TTileView::mouseReleaseEvent(QMouseEvent* Event) {
    const QModelIndex At = indexAt(Event->position().toPoint());
    const bool Same = Event->button() == Qt::LeftButton && At.isValid() && At == pressed_;
    pressed_ = QPersistentModelIndex();
    QListView::mouseReleaseEvent(Event);
    if (Same && !DoubleClickChooses) emit Chosen(At.row());
}

void TTileView::mouseDoubleClickEvent(QMouseEvent* Event) {
    const QModelIndex At = indexAt(Event->position().toPoint());
    if (DoubleClickChooses && Event->button() == Qt::LeftButton && At.isValid()) {
        emit Chosen(At.row());
        return;
    }
    // Otherwise the second click is a click of its own.
    mousePressEvent(Event);
}

// ---- TFileTypeChart ---------------------------------------------------------------------------

TFileTypeChart::TFileTypeChart(QWidget* Parent) : QWidget(Parent) {
    setObjectName("Chart1");
    setMinimumHeight(150);
}

void TFileTypeChart::SetBars(std::vector<TBar> Bars) {
    bars_ = std::move(Bars);
    update();
}

QSize TFileTypeChart::sizeHint() const { return {480, 180}; }

void TFileTypeChart::paintEvent(QPaintEvent*) {
    QPainter P(this);
    P.setRenderHint(QPainter::Antialiasing);
    P.fillRect(rect(), palette().base());
    if (bars_.empty()) return;
    const QFontMetrics M(font());
    // The captions' column takes the widest caption and 4 pixels.
    int CaptionWidth = 0, TextWidth = 0;
    std::int64_t Max = 1;
    for (const TBar& B : bars_) {
        CaptionWidth = std::max(CaptionWidth, M.horizontalAdvance(B.Caption));
        TextWidth = std::max(TextWidth, M.horizontalAdvance(B.Text));
        Max = std::max(Max, B.Value);
    }
    CaptionWidth += 4;
    const int Rows = int(bars_.size());
    const double RowHeight = double(height() - 8) / Rows;
    const int BarLeft = 6 + CaptionWidth;
    const int BarSpace = std::max(10, width() - BarLeft - TextWidth - 16);
    static const QColor Colors[] = {QColor(158, 158, 158), QColor(121, 85, 72), QColor(156, 39, 176),
                                    QColor(255, 152, 0),   QColor(76, 175, 80), QColor(33, 150, 243)};
    for (int I = 0; I < Rows; ++I) {
        const TBar& B = bars_[std::size_t(I)];
        const QRectF Row(0, 4 + I * RowHeight, width(), RowHeight);
        P.setPen(palette().color(QPalette::Text));
        P.drawText(QRectF(4, Row.top(), CaptionWidth, Row.height()), Qt::AlignVCenter | Qt::AlignRight, B.Caption);
        const double W = double(BarSpace) * double(B.Value) / double(Max);
        const QRectF Bar(BarLeft + 4, Row.top() + Row.height() * 0.2, std::max(W, 1.0), Row.height() * 0.6);
        P.fillRect(Bar, Colors[I % 6]);
        P.setPen(palette().color(QPalette::Text));
        P.drawText(QRectF(Bar.right() + 6, Row.top(), TextWidth + 8, Row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   B.Text);
    }
}

std::vector<TFileTypeChart::TBar> ChartBars(const TMapStatsCounts& Counts) {
    const std::int64_t Total = Counts.Size[std::size_t(TFileKind::Total)];
    const TChartScale Scale = ChartScaleFor(Total);
    const std::string Unit = UIString(Scale.Unit == TChartUnit::Kb ? uisKb : uisMb);
    auto Caption = [](TFileKind K) -> QString {
        switch (K) {
            case TFileKind::Other: return QObject::tr("Other");
            case TFileKind::Archive: return QObject::tr("Archive");
            case TFileKind::Video: return QObject::tr("Video");
            case TFileKind::Audio: return QObject::tr("Audio");
            case TFileKind::Image: return QObject::tr("Images");
            case TFileKind::Text: return QObject::tr("Pages/Text");
            case TFileKind::Total: break;
        }
        return {};
    };
    std::vector<TFileTypeChart::TBar> Bars;
    for (TFileKind K : kChartKinds) {
        const std::size_t I = std::size_t(K);
        Bars.push_back({Caption(K), Q(FormatCategoryText(Counts.Count[I], Counts.Size[I], Total, Scale, Unit)),
                        Counts.Count[I]});
    }
    return Bars;
}

// ---- Statistics rows --------------------------------------------------------------------------

namespace {

// A statistics row: the label from the left edge, the value from kStatsValueColumn; a label
// without a value and without ":" is a heading, in grey.
class TStatsRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
        const QString Row = Index.data().toString();
        const qsizetype Tab = Row.indexOf('\t');
        const QString Label = Tab < 0 ? Row : Row.left(Tab);
        const QString Value = Tab < 0 ? QString() : Row.mid(Tab + 1);
        P->save();
        if (Option.state & QStyle::State_Selected) P->fillRect(Option.rect, Option.palette.highlight());
        const bool Heading = Tab < 0 && !Label.contains(':');
        P->setPen(Heading ? kHeadingColor : Option.palette.color(QPalette::ButtonText));
        QRect L = Option.rect.adjusted(2, 0, 0, 0);
        if (Tab >= 0) L.setWidth(kStatsValueColumn - 2);
        P->drawText(L, Qt::AlignVCenter | Qt::AlignLeft, Label);
        if (Tab >= 0)
            P->drawText(Option.rect.adjusted(kStatsValueColumn + 2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, Value);
        P->restore();
    }
};

}  // namespace

// ---- TdlgDXImages -----------------------------------------------------------------------------

TdlgDXImages::TdlgDXImages(TProgramShell& Shell, QMainWindow& Window, QStackedWidget& Stack)
    : QWidget(&Stack), shell_(Shell), window_(Window), stack_(Stack) {
    setObjectName("dlgDXImages");
    setWindowTitle("Backstage");
    programStart_ = LocalDateTimeOf(shell_.Clock().NowSeconds());
    setAutoFillBackground(true);
    auto* Main = new QHBoxLayout(this);
    Main->setContentsMargins(0, 0, 0, 0);
    Main->setSpacing(0);
    auto* Column = new QWidget(this);
    Column->setObjectName("pnlBackstageMenu");
    Column->setAutoFillBackground(true);
    QPalette ColumnPalette = Column->palette();
    ColumnPalette.setColor(QPalette::Window, kTaskColor);
    ColumnPalette.setColor(QPalette::Button, kTaskColor);
    ColumnPalette.setColor(QPalette::ButtonText, Qt::white);
    ColumnPalette.setColor(QPalette::WindowText, Qt::white);
    Column->setPalette(ColumnPalette);
    Column->setFixedWidth(190);
    new QVBoxLayout(Column);
    Main->addWidget(Column);
    tabs_ = new QStackedWidget(this);
    tabs_->setObjectName("dxRibbonBackstageView1");
    // The Information and Help tabs scroll inside the window rather than make it taller than
    // the screen (the other two scroll already).
    const auto Scrolled = [this](QWidget* Tab, const char* Name) {
        auto* Scroll = new QScrollArea(tabs_);
        Scroll->setObjectName(Name);
        Scroll->setWidgetResizable(true);
        Scroll->setFrameShape(QFrame::NoFrame);
        Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        Scroll->setWidget(Tab);
        return Scroll;
    };
    tabs_->addWidget(BuildTasksTab());
    tabs_->addWidget(BuildRecentTab());
    tabs_->addWidget(Scrolled(BuildInformationTab(), "sbInformation"));
    tabs_->addWidget(Scrolled(BuildHelpTab(), "sbHelp"));
    Main->addWidget(tabs_, 1);

    statsReceiver_ = std::make_unique<TToolReceiver<TStatsEvent>>([this](TStatsEvent& E) { StatsEvent(E); });
    pictureReceiver_ = std::make_unique<TToolReceiver<TStartPicture>>([this](TStartPicture& E) { PictureArrived(E); });
    checkScreenshot_ = new QTimer(this);
    checkScreenshot_->setObjectName("tmrCheckScreenshot");
    checkScreenshot_->setInterval(1000);
    connect(checkScreenshot_, &QTimer::timeout, this, [this] {
        if (shell_.Closing() || !SelectedProject()) {
            checkScreenshot_->stop();
            return;
        }
        if (!screenshotPending_) ReloadScreenshot();
    });
    stack_.addWidget(this);
}

TdlgDXImages::~TdlgDXImages() {
    if (ownStats_) TStats::StopRunning();
}

TTileView* TdlgDXImages::AddGroup(QWidget* Page, const char* Name, const QString& Caption) {
    auto* Layout = static_cast<QVBoxLayout*>(Page->layout());
    auto* Label = new QLabel(Caption, Page);
    Label->setObjectName(QString("lbl") + Name);
    QFont F = Label->font();
    F.setPointSizeF(F.pointSizeF() * 1.25);
    Label->setFont(F);
    Layout->addWidget(Label);
    auto* View = new TTileView(Page);
    View->setObjectName(Name);
    View->setModel(new TTileModel(View));
    Label->setBuddy(View);
    Layout->addWidget(View);
    const QString Group = Name;
    connect(View, &TTileView::Chosen, this, [this, Group](int Row) { TileClicked(Group, Row); });
    return View;
}

QWidget* TdlgDXImages::BuildTasksTab() {
    nbNew_ = new QStackedWidget(this);
    nbNew_->setObjectName("nbNew");
    auto* Scroll = new QScrollArea(nbNew_);
    Scroll->setWidgetResizable(true);
    Scroll->setFrameShape(QFrame::NoFrame);
    auto* Page = new QWidget(Scroll);
    Page->setObjectName("tbTasksTiles");
    auto* Layout = new QVBoxLayout(Page);
    auto* Title = new QLabel(tr("Tasks"), Page);
    QFont F = Title->font();
    F.setPointSizeF(F.pointSizeF() * 1.8);
    Title->setFont(F);
    Layout->addWidget(Title);
    const char* Names[] = {"lvWebsite", "lvTemplates", "lvConvert", "lvSearch"};
    for (int G = 0; G < 4; ++G) {
        TTileView* View = AddGroup(Page, Names[G], tr(kTaskGroupCaptions[G]));
        std::vector<TTile> Tiles;
        for (const TTaskTile& T : kTaskTiles) {
            if (int(T.Group) != G) continue;
            TTile Tile;
            Tile.Name = T.Name;
            Tile.Caption = tr(T.Caption);
            Tile.Detail = tr(T.Detail);
            Tile.Large = T.Group == TTaskGroup::Search;
            Tile.Picture = TaskPicture(TaskIcon(T.Group));
            Tile.Color = kTaskColor;
            Tile.Task = T.Task;
            Tiles.push_back(std::move(Tile));
        }
        auto* Model = static_cast<TTileModel*>(View->model());
        Model->SetTiles(std::move(Tiles));
        for (int R = 0; R < Model->rowCount(); ++R)
            for (const TTaskTile& T : kTaskTiles)
                if (Model->TileAt(R)->Name == T.Name && T.Hidden) View->setRowHidden(R, true);
    }
    Layout->addStretch(1);
    Scroll->setWidget(Page);
    nbNew_->addWidget(Scroll);
    return nbNew_;
}

QWidget* TdlgDXImages::BuildRecentTab() {
    auto* Scroll = new QScrollArea(this);
    Scroll->setObjectName("tbRecent");
    Scroll->setWidgetResizable(true);
    Scroll->setFrameShape(QFrame::NoFrame);
    auto* Page = new QWidget(Scroll);
    new QVBoxLayout(Page);
    AddGroup(Page, "lvFinished", tr("Recently Completed Downloads"))->DoubleClickChooses = true;
    AddGroup(Page, "lvUnfinished", tr("Currently Downloading"))->DoubleClickChooses = true;
    static_cast<QVBoxLayout*>(Page->layout())->addStretch(1);
    Scroll->setWidget(Page);
    return Scroll;
}

QWidget* TdlgDXImages::BuildInformationTab() {
    auto* Page = new QWidget(this);
    Page->setObjectName("tbSummary");
    auto* Layout = new QVBoxLayout(Page);
    AddGroup(Page, "lvInformation", tr("Information"));
    auto* Top = new QHBoxLayout;
    auto* SummaryScroll = new QScrollArea(Page);
    SummaryScroll->setWidgetResizable(true);
    summary_ = new QLabel(SummaryScroll);
    summary_->setObjectName("reSummary");
    summary_->setTextFormat(Qt::RichText);
    summary_->setWordWrap(true);
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    summary_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    summary_->setOpenExternalLinks(false);
    summary_->setMargin(6);
    SummaryScroll->setWidget(summary_);
    connect(summary_, &QLabel::linkActivated, this, [this](const QString& Word) {
        TDClass* P = SelectedProject();
        if (!P) return;
        if (OpenPropertiesAt) OpenPropertiesAt(*P, PropertiesPageForKeyword(Word.toStdString()));
        if ((P = SelectedProject())) summary_->setText(Q(DescribeProject(*P, kDescribeHtml)));
    });
    Top->addWidget(SummaryScroll, 3);
    // The screenshot panel: the picture, or the note that there is none.
    auto* Shot = new QWidget(Page);
    Shot->setObjectName("shpScreenshot");
    auto* ShotLayout = new QVBoxLayout(Shot);
    screenshot_ = new QLabel(Shot);
    screenshot_->setObjectName("imgScreenshot");
    screenshot_->setAlignment(Qt::AlignCenter);
    screenshot_->setMinimumSize(kThumbnailWidth * 2, kThumbnailHeight * 2);
    screenshot_->setFrameShape(QFrame::Box);
    screenshot_->installEventFilter(this);
    screenshot_->setToolTip(tr("Browse the project offline"));
    noPreview_ = new QLabel(tr("Preview not available"), Shot);
    noPreview_->setObjectName("lblNoPreview");
    noPreview_->setAlignment(Qt::AlignCenter);
    noPreview_->installEventFilter(this);
    previewClick_ = new QPushButton(tr("Click here to preview your Web site."), Shot);
    previewClick_->setObjectName("lblClickPreview");
    previewClick_->setFlat(true);
    connect(previewClick_, &QPushButton::clicked, this, [this] { PreviewClicked(); });
    generating_ = new QLabel(tr("Generating preview. May take a while..."), Shot);
    generating_->setObjectName("lblGenerating");
    generating_->setAlignment(Qt::AlignCenter);
    generating_->hide();
    ShotLayout->addWidget(screenshot_, 1);
    ShotLayout->addWidget(noPreview_);
    ShotLayout->addWidget(previewClick_);
    ShotLayout->addWidget(generating_);
    Top->addWidget(Shot, 2);
    Layout->addLayout(Top, 3);
    auto* List = new QListView(Page);
    List->setObjectName("List");
    List->setProperty("tag", kUntranslatedTag);
    statsRows_ = new QStringListModel(List);
    List->setModel(statsRows_);
    List->setItemDelegate(new TStatsRowDelegate(List));
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Layout->addWidget(List, 2);
    auto* ChartCaption = new QLabel(tr("Downloaded Pages and File Types"), Page);
    ChartCaption->setObjectName("lblChartCaption");
    Layout->addWidget(ChartCaption);
    progress_ = new QProgressBar(Page);
    progress_->setObjectName("prStats");
    progress_->setRange(0, 100);
    progress_->hide();
    Layout->addWidget(progress_);
    chart_ = new TFileTypeChart(Page);
    // All its rows: the tab scrolls when the window is too short for them.
    chart_->setMinimumHeight(chart_->sizeHint().height());
    chart_->hide();
    Layout->addWidget(chart_, 2);
    return Page;
}

QWidget* TdlgDXImages::BuildHelpTab() {
    auto* Page = new QWidget(this);
    Page->setObjectName("tbHelp");
    auto* Layout = new QVBoxLayout(Page);
    AddGroup(Page, "lvHelp", tr("Help"));
    auto Add = [&](const char* Name, const QString& Text, bool Untranslated) {
        auto* L = new QLabel(Text, Page);
        L->setObjectName(Name);
        L->setWordWrap(true);
        if (Untranslated) L->setProperty("tag", kUntranslatedTag);
        Layout->addWidget(L);
        return L;
    };
    QLabel* Version = Add("VerLabel", QString("Tarnwell %1 build %2").arg(Q(std::string(kProgramVersion))).arg(kProgramBuild), true);
    QFont F = Version->font();
    F.setPointSizeF(F.pointSizeF() * 1.4);
    F.setBold(true);
    Version->setFont(F);
    Add("lblZqDescr",
        tr("Tarnwell allows you to quickly copy Websites and then view them offline using an internal or external "
           "browser, or publish them on your Web server."),
        true);
    // These two take their texts from the page's section of a language file.
    Add("lblVCopyright", tr("Copyright \xc2\xa9 Brevlin. All rights reserved."), false);
    Add("lblSiteInfo", tr("For the latest information, visit our Web site at:"), false);
    QLabel* Site = Add("lblSiteURL", QString("<a href=\"%1\">%1</a>").arg(QString(kMakerSiteUrl).toHtmlEscaped()), true);
    Site->setTextFormat(Qt::RichText);
    Site->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(Site, &QLabel::linkActivated, this, [](const QString& Link) {
        const QUrl U(Link);
        if (U.scheme() == "https") QDesktopServices::openUrl(U);
    });
    Layout->addStretch(1);
    return Page;
}

void TdlgDXImages::BuildMenu() {
    QWidget* Column = findChild<QWidget*>("pnlBackstageMenu");
    auto* Layout = static_cast<QVBoxLayout*>(Column->layout());
    auto Button = [&](const QString& Caption, const char* Name) {
        auto* B = new QPushButton(Caption, Column);
        B->setObjectName(Name);
        B->setFlat(true);
        B->setStyleSheet("QPushButton { color: white; text-align: left; padding: 8px 14px; border: none; }"
                         "QPushButton:checked, QPushButton:focus { background: rgba(255,255,255,60); }"
                         "QPushButton:disabled { color: rgba(255,255,255,110); }");
        Layout->addWidget(B);
        return B;
    };
    QPushButton* Back = Button(QString::fromUtf8("\xe2\x86\x90  ") + tr("Back"), "btnBackstageClose");
    Back->setToolTip(tr("Back to the projects (Esc)"));
    connect(Back, &QPushButton::clicked, this, &TdlgDXImages::CloseUp);
    for (const char* Command : kMenuCommands) {
        if (*Command == 0) {
            for (int T = 0; T < 4; ++T) {
                QPushButton* B = Button(tr(kTabCaptions[T]), kTabNames[T]);
                B->setCheckable(true);
                B->setAutoExclusive(true);
                tabButtons_[std::size_t(T)] = B;
                connect(B, &QPushButton::clicked, this, [this, T] { SetTab(TStartTab(T)); });
            }
            continue;
        }
        QAction* A = window_.findChild<QAction*>(Command);
        if (!A) continue;
        QPushButton* B = Button(Q(StartPageButtonCaption(A->text().toStdString(), false)), Command);
        B->setToolTip(A->toolTip());
        const bool Stays = QByteArray(Command) == "miFSaveChanges";
        connect(B, &QPushButton::clicked, this, [this, A, Stays] {
            // The commands that open windows show them over the projects.
            if (!Stays) CloseUp();
            A->trigger();
        });
    }
    Layout->addStretch(1);
}

void TdlgDXImages::LoadCommandTexts() {
    auto Fill = [this](const char* GroupName, const TCommandTile* Tiles, std::size_t Count) {
        std::vector<TTile> Out;
        for (std::size_t I = 0; I < Count; ++I) {
            QAction* A = window_.findChild<QAction*>(Tiles[I].Command);
            if (!A) continue;
            TTile T;
            T.Name = Tiles[I].Name;
            T.Caption = Q(StartPageButtonCaption(A->text().toStdString(), Tiles[I].DropEllipsis));
            // The command's hint as its description, when it says more than the caption.
            const QString Hint = A->toolTip();
            if (Hint != T.Caption && Hint != QString(A->text()).remove('&')) T.Detail = Hint;
            T.Picture = A->icon().isNull() ? TaskPicture(QStyle::SP_DialogHelpButton) : A->icon().pixmap(32, 32).toImage();
            T.Color = kTaskColor;
            T.Command = A;
            Out.push_back(std::move(T));
        }
        TTileView* View = Group(GroupName);
        static_cast<TTileModel*>(View->model())->SetTiles(std::move(Out));
        View->FitHeight();
    };
    Fill("lvHelp", kHelpTiles, std::size(kHelpTiles));
    // The web site: the maker's address over HTTPS (no shortcut file of the program folder is
    // handed to the desktop).
    auto& Help = *static_cast<TTileModel*>(Group("lvHelp")->model());
    std::vector<TTile> HelpTiles = Help.Tiles();
    TTile Site;
    Site.Name = kWebsiteTile.Name;
    Site.Caption = tr(kWebsiteTile.Caption);
    Site.Detail = kMakerSiteUrl;
    Site.Picture = TaskPicture(QStyle::SP_DriveNetIcon);
    Site.Color = kTaskColor;
    Site.Url = kMakerSiteUrl;
    const auto Before = std::find_if(HelpTiles.begin(), HelpTiles.end(),
                                     [](const TTile& T) { return T.Name == "btnNewVersion"; });
    HelpTiles.insert(Before, std::move(Site));
    Help.SetTiles(std::move(HelpTiles));
    Group("lvHelp")->FitHeight();
    Fill("lvInformation", kInformationTiles, std::size(kInformationTiles));
}

TTileView* TdlgDXImages::Group(const char* Name) const { return findChild<TTileView*>(Name); }

TDClass* TdlgDXImages::SelectedProject() const { return dynamic_cast<TDClass*>(shell_.SelectedObject()); }

TStartTab TdlgDXImages::CurrentTab() const { return TStartTab(tabs_->currentIndex()); }

void TdlgDXImages::SetTab(TStartTab Tab) {
    if (Tab == TStartTab::Information && !SelectedProject()) Tab = TStartTab::Tasks;
    tabs_->setCurrentIndex(int(Tab));
    if (QPushButton* B = tabButtons_[std::size_t(Tab)]) B->setChecked(true);
    if (shown_ && Tab == TStartTab::Recent) BuildRecentTiles();
    // The first tile of the tab takes the keys.
    const char* First = Tab == TStartTab::Tasks         ? "lvWebsite"
                        : Tab == TStartTab::Recent      ? "lvFinished"
                        : Tab == TStartTab::Information ? "lvInformation"
                                                        : "lvHelp";
    if (Tab == TStartTab::Tasks && notebook_) return;
    if (TTileView* V = Group(First); V && shown_) {
        if (!V->currentIndex().isValid() && V->model()->rowCount() > 0) V->setCurrentIndex(V->model()->index(0, 0));
        V->setFocus();
    }
}

void TdlgDXImages::Popup(TStartTab Tab) {
    if (!findChild<QPushButton*>("btnBackstageClose")) BuildMenu();
    summary_->clear();
    // Always the tiles first.
    if (notebook_) btnWBack1Click();
    chart_->hide();
    progress_->hide();
    progress_->setValue(0);
    shown_ = true;
    if (!languageTextsDone_ && !LanguageState().Lines.Empty()) {
        ApplyLanguage(this);
        languageTextsDone_ = true;
    }
    LoadCommandTexts();
    TDClass* P = SelectedProject();
    tabButtons_[std::size_t(TStartTab::Information)]->setEnabled(P != nullptr);
    stack_.setCurrentWidget(this);
    // Template tiles and the statistics once the page is shown.
    QTimer::singleShot(0, this, [this] {
        if (shown_) BuildTemplateTiles();
    });
    if (P) FillInformation();
    SetTab(Tab);
}

void TdlgDXImages::CloseUp() {
    if (!shown_) return;
    shown_ = false;
    checkScreenshot_->stop();
    if (ownStats_) {
        // Its result is not wanted any more: dropped on arrival.
        statsReceiver_ = std::make_unique<TToolReceiver<TStatsEvent>>([this](TStatsEvent& E) { StatsEvent(E); });
        TStats::StopRunning();
        ownStats_ = false;
    }
    statsRows_->setStringList({});
    if (notebook_) btnWBack1Click();
    stack_.setCurrentIndex(0);
    if (OnClosed) OnClosed();
}

void TdlgDXImages::keyPressEvent(QKeyEvent* Event) {
    const bool Ctrl = Event->modifiers() & Qt::ControlModifier;
    if (Event->key() == Qt::Key_Back) {
        btnWBack1Click();
        return;
    }
    if (Event->key() == Qt::Key_Forward) return;
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        if (notebook_) btnWBack1Click();
        else CloseUp();
        return;
    }
    // Ctrl+Tab and Ctrl+PgDn: the next tab; with Shift, or Ctrl+PgUp, the one before.
    int Step = 0;
    if (Ctrl && Event->key() == Qt::Key_Tab) Step = 1;
    if (Ctrl && Event->key() == Qt::Key_Backtab) Step = -1;
    if (Ctrl && Event->key() == Qt::Key_PageDown) Step = 1;
    if (Ctrl && Event->key() == Qt::Key_PageUp) Step = -1;
    if (Step != 0) {
        int T = int(CurrentTab());
        for (int I = 0; I < 4; ++I) {
            T = (T + Step + 4) % 4;
            if (tabButtons_[std::size_t(T)]->isEnabled()) break;
        }
        SetTab(TStartTab(T));
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TdlgDXImages::ShowNoPicture(bool NoPicture) {
    noPreview_->setVisible(NoPicture);
    previewClick_->setVisible(NoPicture);
}

void TdlgDXImages::PreviewClicked() {
    TDClass* P = SelectedProject();
    if (!P || noPreview_->isHidden() || !TakeScreenshot) return;
    // The note first: a job that cannot start may end before the call returns.
    previewClick_->hide();
    generating_->show();
    TakeScreenshot(*P);
}

void TdlgDXImages::ScreenshotDone(std::int32_t IID, bool Stored) {
    if (!shown_) return;
    TDClass* P = SelectedProject();
    if (P && P->IID == IID) {
        if (Stored) {
            ReloadScreenshot();
        } else {
            generating_->hide();
            if (noScreenshot_) ShowNoPicture(true);
        }
    }
    if (!Stored) return;
    // The project's tile shows the new picture.
    std::vector<std::pair<int, std::string>> Files;
    for (const auto& [Name, KeyBase] : {std::pair<const char*, int>{"lvFinished", 0}, {"lvUnfinished", kUnfinishedKeys}}) {
        const auto& Tiles = static_cast<TTileModel*>(Group(Name)->model())->Tiles();
        for (std::size_t Row = 0; Row < Tiles.size(); ++Row) {
            if (Tiles[Row].ProjectId != IID) continue;
            if (TDClass* Tiled = FindProjectIn(RootFolders(), IID))
                Files.emplace_back(KeyBase + int(Row), AddTrailingSlash(Tiled->GetDownloadDir()) + std::to_string(IID) + ".png");
        }
    }
    LoadPictures(std::move(Files));
}

bool TdlgDXImages::eventFilter(QObject* Watched, QEvent* Event) {
    // A click on the note of a missing picture asks for one.
    if ((Watched == noPreview_ || (Watched == screenshot_ && noScreenshot_)) &&
        Event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        PreviewClicked();
        return true;
    }
    // A click on the screenshot browses the project offline over the projects.
    if (Watched == screenshot_ && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton && !noScreenshot_ && SelectedProject()) {
        QAction* Browse = window_.findChild<QAction*>("miTBrowse");
        CloseUp();
        if (Browse) Browse->trigger();
        return true;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TdlgDXImages::mousePressEvent(QMouseEvent* Event) {
    // The mouse's back button leaves the notebook; its forward button does nothing here.
    if (Event->button() == Qt::BackButton) {
        btnWBack1Click();
        return;
    }
    if (Event->button() == Qt::ForwardButton) return;
    QWidget::mousePressEvent(Event);
}

void TdlgDXImages::TileClicked(const QString& GroupName, int Row) {
    TTileView* View = Group(GroupName.toLatin1().constData());
    if (!View) return;
    auto* Model = static_cast<TTileModel*>(View->model());
    const TTile* T = Model->TileAt(Row);
    if (!T) return;
    if (GroupName == "lvFinished" || GroupName == "lvUnfinished") {
        // By id: the project may be gone since the tiles were filled.
        TDClass* P = FindProjectIn(RootFolders(), T->ProjectId);
        if (!P) {
            BuildRecentTiles();
            return;
        }
        CloseUp();
        if (ShowProject) ShowProject(*P);
        return;
    }
    if (!T->Url.isEmpty()) {
        const QUrl U(T->Url);
        if (U.scheme() == "https") QDesktopServices::openUrl(U);
        return;
    }
    if (T->Command) {
        QPointer<QAction> Command = T->Command;
        Command->trigger();
        // The page may have been left meanwhile (Properties, Browse).
        if (shown_) View->setFocus();
        return;
    }
    if (GroupName == "lvTemplates") {
        // The template may have been removed since the tiles were built.
        if (!T->Template || ProjectTemplates().IndexOf(T->Template) < 0) {
            templateTilesBuilt_ = false;
            BuildTemplateTiles();
            return;
        }
        OpenNotebook(TWizardTask::Regular, T->Template);
        return;
    }
    OpenNotebook(T->Task, nullptr);
}

void TdlgDXImages::OpenNotebook(TWizardTask Task, const TDClass* Template) {
    if (notebook_) return;
    if (MayAddProjects && !MayAddProjects()) return;
    notebook_ = MakeNewProjectNotebook(shell_, nbNew_, Task, Template != nullptr).release();
    notebookTemplate_ = Template;
    notebook_->setWindowFlags(Qt::Widget);
    nbNew_->addWidget(notebook_);
    nbNew_->setCurrentWidget(notebook_);
    notebook_->show();
    connect(notebook_, &QDialog::finished, this, &TdlgDXImages::NotebookFinished);
    if (QWidget* Url = notebook_->findChild<QWidget*>("edtURL")) Url->setFocus();
}

void TdlgDXImages::btnWBack1Click() {
    if (notebook_) notebook_->reject();
}

void TdlgDXImages::NotebookFinished(int Result) {
    TNewProjectNotebook* N = notebook_;
    if (!N) return;
    notebook_ = nullptr;
    const TWizardAnswers Answers = N->Answers();
    const TDClass* Template = notebookTemplate_;
    notebookTemplate_ = nullptr;
    nbNew_->setCurrentIndex(0);
    nbNew_->removeWidget(N);
    N->deleteLater();
    if (Result != QDialog::Accepted) {
        if (shown_) SetTab(TStartTab::Tasks);
        return;
    }
    // A template removed while the notebook was open: the answers alone make the project.
    if (Template && ProjectTemplates().IndexOf(Template) < 0) Template = nullptr;
    CloseUp();
    TNotebookHooks Hooks;
    Hooks.OpenProperties = [this](TDClass& P) {
        if (OpenPropertiesAt) OpenPropertiesAt(P, 0);
    };
    if (TDClass* Made = AddNotebookProject(shell_, Answers, Template, Hooks); Made && ShowProject) {
        // The new project may be gone after its properties (a window deleted it meanwhile).
        if (FindProjectIn(RootFolders(), Made->IID) == Made) ShowProject(*Made);
    }
}

void TdlgDXImages::BuildTemplateTiles() {
    TTemplatesList& List = ProjectTemplates();
    if (templateTilesBuilt_ && !List.TemplatesChanged) return;
    std::vector<TTile> Tiles;
    for (int I = 0; I < List.GetCount(); ++I) {
        const TDClass* T = List.GetTemplate(I);
        if (!T) continue;
        const TTileLook Look = TemplateTileLook(T->IID);
        TTile Tile;
        Tile.Name = QString("tciTemplate%1").arg(I);
        Tile.Caption = Q(T->Caption);
        Tile.Large = true;
        Tile.Picture = TemplatePicture(Look.Glyph);
        Tile.Color = QColor::fromRgb(QRgb(Look.Color));
        Tile.Template = T;
        Tiles.push_back(std::move(Tile));
    }
    TTileView* View = Group("lvTemplates");
    static_cast<TTileModel*>(View->model())->SetTiles(std::move(Tiles));
    View->FitHeight();
    List.TemplatesChanged = false;
    templateTilesBuilt_ = true;
}

void TdlgDXImages::BuildRecentTiles() {
    const TRecentDownloads R = CollectRecentDownloads(ProjectsInTreeOrder(shell_.Tree()), programStart_);
    std::vector<std::pair<int, std::string>> Files;
    auto Fill = [&](const char* Name, const std::vector<TDClass*>& Projects, int KeyBase) {
        std::vector<TTile> Tiles;
        for (TDClass* P : Projects) {
            if (Tiles.size() == kRecentTiles) break;
            const bool Torrent = !P->TorrentProject.empty();
            TTile T;
            T.Name = QString("%1%2").arg(Name).arg(Tiles.size());
            T.Caption = Q(P->Caption);
            const std::string Dir = P->GetDownloadDir();
            T.Detail = DisplayPath(Dir);
            T.Large = true;
            T.Color = kAccentColor;
            T.ProjectId = P->IID;
            T.Picture = ProjectPicture(Torrent);
            if (!Torrent) Files.emplace_back(KeyBase + int(Tiles.size()), AddTrailingSlash(Dir) + std::to_string(P->IID) + ".png");
            Tiles.push_back(std::move(T));
        }
        TTileView* View = Group(Name);
        static_cast<TTileModel*>(View->model())->SetTiles(std::move(Tiles));
        View->FitHeight();
    };
    Fill("lvFinished", R.Recent, 0);
    Fill("lvUnfinished", R.Running, kUnfinishedKeys);
    LoadPictures(std::move(Files));
}

void TdlgDXImages::FillInformation() {
    TDClass* P = SelectedProject();
    if (!P) return;
    shownProject_ = P->IID;
    summary_->setText(Q(DescribeProject(*P, kDescribeHtml)));
    QStringList Rows;
    for (const TStatsRow& Row : BuildProjectStatistics(*P))
        Rows << (Row.Value.empty() ? Q(Row.Label) : Q(Row.Label) + '\t' + Q(Row.Value));
    statsRows_->setStringList(Rows);
    // The scan of the file kinds, unless one runs already (the statistics window's).
    if (!TStats::Running()) {
        progress_->setValue(0);
        progress_->show();
        ownStats_ = TStats::StartScan(StatsScanJobOf(*P), statsReceiver_->Handle());
        if (!ownStats_) progress_->hide();
    }
    noScreenshot_ = true;
    screenshot_->clear();
    ShowNoPicture(true);
    generating_->hide();
    ReloadScreenshot();
}

void TdlgDXImages::StatsEvent(TStatsEvent& E) {
    if (E.Signal == TStatsSignal::Progress) {
        progress_->setValue(E.Percent);
        return;
    }
    ApplyStatsResult(E);
    ownStats_ = false;
    progress_->hide();
    if (!shown_ || E.Stopped || E.IID != shownProject_) return;
    chart_->SetBars(ChartBars(E.Counts));
    chart_->show();
}

void TdlgDXImages::ReloadScreenshot() {
    TDClass* P = SelectedProject();
    if (!shown_ || !P) return;
    screenshotPending_ = true;
    LoadPictures({{kScreenshotKey, AddTrailingSlash(P->GetDownloadDir()) + std::to_string(P->IID) + ".png"}});
}

void TdlgDXImages::LoadPictures(std::vector<std::pair<int, std::string>> Files) {
    if (Files.empty()) return;
    const bool Screenshot = Files.size() == 1 && Files.front().first == kScreenshotKey;
    // A new screenshot request leaves the thumbnails' request alone, and the other way round.
    const int Request = Screenshot ? -(++pictureRequest_) : ++pictureRequest_;
    if (Screenshot) screenshotRequest_ = Request;
    else thumbnailRequest_ = Request;
    auto* Loader = new TPictureLoader(Request, std::move(Files), pictureReceiver_->Handle());
    Loader->SetFreeOnTerminate(true);
    if (!Loader->Start()) {
        delete Loader;
        if (Screenshot) screenshotPending_ = false;
    }
}

void TdlgDXImages::PictureArrived(TStartPicture& E) {
    if (E.Key == kScreenshotKey) {
        if (E.Request != screenshotRequest_) return;
        screenshotPending_ = false;
        if (!shown_) return;
        if (E.Picture.isNull()) {
            noScreenshot_ = true;
            noPreview_->show();
            // While a picture is being made, the note says so instead of offering it.
            if (generating_->isHidden()) previewClick_->show();
            if (!checkScreenshot_->isActive()) checkScreenshot_->start();
            return;
        }
        noScreenshot_ = false;
        checkScreenshot_->stop();
        ShowNoPicture(false);
        generating_->hide();
        screenshot_->setPixmap(QPixmap::fromImage(E.Picture).scaled(screenshot_->size(), Qt::KeepAspectRatio,
                                                                    Qt::SmoothTransformation));
        return;
    }
    if (E.Request != thumbnailRequest_ || E.Picture.isNull()) return;
    const char* Name = E.Key >= kUnfinishedKeys ? "lvUnfinished" : "lvFinished";
    static_cast<TTileModel*>(Group(Name)->model())->SetPicture(E.Key % kUnfinishedKeys, E.Picture);
}

}  // namespace tw
