// The messages the main window handles, as posted Qt events that own what they carry: a text
// or a list of texts travels inside the event and goes with it whether or not it is handled, so
// no receiver frees anything and a message that arrives late (the program closing, logging
// switched off) leaves nothing behind. Objects of the tree travel as their ids and are looked up
// when the message is handled, so a message never reaches an object that has gone.
//
// Any thread may post (PostShellMessage); the messages are handled on the main thread, in the
// order each sender posted them, by the receiver the program shell installs.
#pragma once

#include <QEvent>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace tw {

// Message numbers (values kept from the design; a number means something only to the main
// window).
enum class TMainMessage : std::uint32_t {
    AddArgAtom = 0x8001,            // WM_ADD_ARG_ATOM: one argument of a second start
    ProjectCommand = 0x8002,        // WM_PROJECT_COMMAND: Param the command, Id the object
    QueuePopup = 0x8003,            // WM_QUEUE_POPUP
    CloseScriptErrors = 0x8005,     // WM_CLOSE_SCRIPT_ERRORS
    SpeedButton = 0x8007,           // WM_SPEED_BUTTON
    SetItemImage = 0x8008,          // WM_SET_ITEM_IMAGE
    ShowOptions = 0x800B,           // WM_SHOW_OPTIONS
    StartDownload = 0x800E,         // WM_START_DOWNLOAD
    LogLine = 0x8011,               // WM_LOG_LINE: Param the log kind, Text "source:line"
    TextToolFiles = 0x8012,         // WM_TEXT_TOOL_FILES
    HelperFeedback = 0x8014,        // WM_HELPER_FEEDBACK
    MoveProject = 0x8015,           // WM_MOVE_PROJECT
    NodeAdded = 0x8016,             // WM_NODE_ADDED: ObjectId the object, ParentId its folder (0: top)
    NodeRenamed = 0x8017,           // WM_NODE_RENAMED: Id the object
    AfterDownloadActions = 0x801C,  // WM_AFTER_DOWNLOAD_ACTIONS: Id the project (Param kRunNotStarted: no run)
    TimelineOpen = 0x801D,          // WM_TIMELINE_OPEN
    CloseBrowserTab = 0x801E,       // WM_CLOSE_BROWSER_TAB
    ProgressGauge = 0x801F,         // WM_PROGRESS_GAUGE: Param 0..100, or -1973 to hide
    ShowAddPage = 0x8020,           // WM_SHOW_ADD_PAGE
    DiskSpace = 0x8021,             // WM_DISK_SPACE
    ScreenshotDone = 0x8023,        // WM_SCREENSHOT_DONE
    FireFileEvents = 0x8025,        // WM_FIRE_FILE_EVENTS
    WhoisAddress = 0x8026,          // WM_WHOIS_ADDRESS
    PageSaverProgress = 0x8029,     // WM_PAGE_SAVER_PROGRESS
    ShowProjectProperties = 0x802B, // WM_SHOW_PROJECT_PROPERTIES
    RefreshProjectNode = 0x802C,    // WM_REFRESH_PROJECT_NODE
    TreeDrop = 0x802D,              // WM_TREE_DROP
    ProjectFromForm = 0x802E,       // WM_PROJECT_FROM_FORM
    DeleteProjectFiles = 0x802F,    // WM_DELETE_PROJECT_FILES
    DrawTabCaption = 0x8030,        // WM_DRAW_TAB_CAPTION
    ExitApp = 0x8031,               // WM_EXIT_APP
    ChromiumEvent = 0x8033,         // WM_CHROMIUM_EVENT
    AddLink = 0x8046,               // WM_ADD_LINK: Text the link
    InstanceProbe = 0x8063,         // WM_INSTANCE_PROBE: Param 515
    RelayoutItemPages = 0x047F,     // WM_RELAYOUT_ITEM_PAGES
    ExtensionHandoff = 0x04CA,      // WM_EXTENSION_HANDOFF
    ExtensionUrl = 0x04CB,          // WM_EXTENSION_URL
};

// Project commands the shell itself carries out (the full command table is the window's).
inline constexpr std::int64_t kCommandStartScheduled = 1;
// Param of AfterDownloadActions when the project's run never began (the sequencer's start
// failed): only the sequencer hears of it, no completion action runs.
inline constexpr std::int64_t kRunNotStarted = 1;

class TShellMessage : public QEvent {
public:
    static QEvent::Type EventType();

    explicit TShellMessage(TMainMessage Message) : QEvent(EventType()), message(Message) {}

    TMainMessage message;
    std::int64_t Param = 0;  // the message's number (command, kind, percentage, ...)
    std::int32_t Id = 0;     // the id of the object it concerns (project or folder), 0 none
    // Tree objects by their process-unique numbers (TQBClass::ObjectId), 0 none.
    std::uint64_t ObjectId = 0;
    std::uint64_t ParentId = 0;
    std::string Text;        // a text it carries
    std::vector<std::string> Lines;  // a list of texts it carries
};

// Posts a message to the receiver (any thread). False when no receiver is installed; the
// message is dropped with its payload.
bool PostShellMessage(std::unique_ptr<TShellMessage> Message);

// The receiver of the posted messages: one object on the main thread that hands each message
// to Handler. Made by the program shell; null before and after.
class TShellMessageReceiver;
void InstallShellMessageReceiver(TShellMessageReceiver* Receiver);

class TShellMessageReceiver {
public:
    explicit TShellMessageReceiver(std::function<void(TShellMessage&)> Handler);
    ~TShellMessageReceiver();
    TShellMessageReceiver(const TShellMessageReceiver&) = delete;
    TShellMessageReceiver& operator=(const TShellMessageReceiver&) = delete;
    QObject* Object() const { return object_; }

private:
    QObject* object_;
};

// What a progress-gauge message does to the gauge.
enum class TGaugeAction { Set, Hide, Nothing };
TGaugeAction GaugeActionOf(std::int64_t Param);
inline constexpr std::int64_t kGaugeHide = -1973;

}  // namespace tw
