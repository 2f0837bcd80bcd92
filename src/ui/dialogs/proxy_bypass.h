// Keeps the local web server reachable through the desktop's proxy settings: when the desktop
// sends connections through a proxy (org.gnome.system.proxy "mode" other than "none"), its
// bypass list ("ignore-hosts") gets "127.0.0.1" added unless it holds it already. gsettings runs
// with an argument list, in the background; a desktop without gsettings is left alone.
#pragma once

class QObject;

namespace tw {

// Starts the check; Owner keeps the running programs (they end with it).
void AddLocalhostToProxyBypass(QObject* Owner);

}  // namespace tw
