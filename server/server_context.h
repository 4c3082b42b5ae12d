#pragma once
// server_context: the running servers below the web interface, through
// which the server operations (server/server_operations.h) reach them. The
// host fills it while it starts the servers and empties it while it stops
// them (host/korvelandine.h), and hands it to the web control server it
// builds; a test makes its own around a media provider.
//
//   upnp          the UPnP server; owned; null when not running. It owns
//                 its device, the device its services, the media provider
//                 among them.
//   provider      the ContentDirectory of that device: not owned; null when
//                 not running.
//   video_rescan  the one video rescan of rescan_videos, owned here;
//                 stop_video_rescan (or the destructor) stops it.
//
// No lock for the two pointers: they are set before the threads that read
// them start and cleared only after those threads were stopped.
#include <memory>
#include <mutex>

class media_provider;
class media_scanner;
class upnp_server;

class server_context {
public:
    server_context();
    ~server_context();
    server_context(const server_context&) = delete;
    server_context& operator=(const server_context&) = delete;

    std::unique_ptr<upnp_server> upnp;
    media_provider* provider = nullptr;

    struct rescan {
        std::mutex lock;
        std::unique_ptr<media_scanner> scanner;
    };
    rescan video_rescan;

    // True when no server is recorded.
    bool empty() const { return !upnp && provider == nullptr; }
};
