// The whois and IP-location panel beside the browser: the user types an address (or takes the
// selected project's), and the panel shows the server's IP address and host, the address's
// location, coordinates and provider, and the domain's registrar, registrant and name server.
//
// The whois look-up (net/whois) and the IP-location request (net/http_client) are the
// engine's asynchronous clients: name resolution runs on the resolver threads, the sockets
// are served by notifications, and nothing waits on the window's thread. One look-up at a
// time; Start is offered again once it has ended. The IP-location answer is read by
// ParseGeoAnswer (whois_panel.h) and shown as plain text, never as markup.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "net/whois.h"
#include "ui/browser/whois_panel.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace tw {

class MessageTarget;
class THTTPClient;

class TWhoisPanel : public QWidget {
    Q_OBJECT
public:
    explicit TWhoisPanel(QWidget* Parent = nullptr);
    ~TWhoisPanel() override;

    // The whois servers asked (the shipped table unless set) and the services used.
    TWhoisConfig WhoisConfig = DefaultWhoisConfig();
    std::string GeoService{kDefaultGeoService};
    std::string MapService{kDefaultMapService};

    // Starts a look-up of the address box's first line; nothing while one runs or the box holds
    // no address.
    void Start();
    // Puts Address into the box and starts (the selected project's look-up).
    void LookUp(const std::string& Address);
    bool Running() const;
    // Empties every row and shows the first page.
    void Clear();
    // The rows as shown (caption with its colon, value), in the order of the panel.
    std::vector<TWhoisRowText> Rows() const;
    // Puts the rows on the clipboard.
    void CopyToClipboard();
    // The web map's address of the shown coordinates.
    std::string MapUrl() const;

    QLineEdit* AddressBox() const { return address_; }
    QPushButton* StartButton() const { return start_; }
    QTabWidget* Pages() const { return pages_; }

signals:
    // A look-up ended (its rows are filled).
    void Finished();
    // The map was asked for (the window opens the address outside).
    void OpenMap(const QString& Url);
    // The panel's close button was pressed (the panel is hidden).
    void Closed();

private:
    void AddressResolved(Ipv4Address Address);
    void GeoDone(THTTPClient* Client);
    void WhoisDone();
    void UpdateStart();
    void SetValue(QLabel* Label, const std::string& Text);
    void MaybeFinished();

    QLineEdit* address_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* map_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QPlainTextEdit* raw_ = nullptr;
    std::vector<std::pair<QLabel*, QLabel*>> rows_;  // caption, value
    std::unique_ptr<MessageTarget> target_;
    std::unique_ptr<THTTPWhois> whois_;
    std::unique_ptr<THTTPClient> geo_;
    bool whoisRunning_ = false;
    // Finished requests, freed once their completion has returned.
    std::vector<std::unique_ptr<THTTPClient>> doneGeo_;
    std::string host_;
    bool geoRunning_ = false;
    bool awaitingAddress_ = false;
};

}  // namespace tw
