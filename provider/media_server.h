#pragma once
// media_server: the application's one UPnP device, a MediaServer:1 whose
// description values come from the configuration and the product
// constants, whose icons are the product pictures of the installation's
// icons folder, and whose start and stop run the media crawler of its
// ContentDirectory (media_provider).
//
// Services, in this order: ConnectionManager, the media provider,
// X_MS_MediaReceiverRegistrar; the device owns them.
//
// Description values:
//   friendlyName      general/friendly_name, read at every call (a new name
//                     shows in the next description)
//   manufacturer      "korvelandine"; modelName "Korvelandine";
//   modelDescription  "Korvelandine UPNP server";
//   manufacturerURL = modelURL = product_web_address();
//   modelNumber = serialNumber = the program version "<major>.<minor>";
//   UDN               "uuid:" + uuid;
//   presentationURL   the pattern of set_presentation_url with its "%s"
//                     replaced by the announced address ("" before a
//                     pattern is set);
//   photo/music/video roots M1, M2, M3.
//
// Icons: at the first start, every regular file of the icons folder whose
// name begins with "Korvelandine" (any case) and that reads as a picture of
// non-zero size ("Looking for icons in <folder>"), taken in file name
// order, numbered 0, 1, 2 ...; MIME type by extension, depth from the pixel
// format (gray 8/16, colour 24/48, with alpha 32/64). Icon names are the
// numbers; get_icon_download_info reads the leading number of the name (a
// name without digits reads 0) and leaves the answer empty (404) for a
// number without icon. A restart does not look again.
//
// start: loads the icons, then starts the crawler, with the start-up flag
// only the first time (a restart after an address change must not run the
// start-up full scan again). stop: stops the crawler; the provider keeps
// its suspender thread until it is destroyed, so the crawler is still
// paused for streaming after any number of restarts. Never fails.
//
// The description's revision (upnp_device.h) rises with a new pattern and
// with every new configuration (the friendly name is read from it): a
// changed setting shows in the next description. The icons, loaded before
// the UPnP server first serves, never change after.
//
// Threads: start and stop run on the UPnP server's (re)start path; the
// description values, icons and downloads are read by workers at any time.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "upnp/upnp_media_server.h"

class media_provider;
struct config_values;

class media_server : public upnp_media_server {
public:
    media_server(upnp_server* server, const std::string& uuid, std::unique_ptr<media_provider> provider);
    ~media_server() override;

    bool start() override;
    void stop() override;

    std::string friendly_name() const override;
    std::string manufacturer() const override;
    std::string manufacturer_url() const override;
    std::string model_description() const override;
    std::string model_name() const override;
    std::string model_url() const override;
    std::string model_number() const override;
    std::string serial_number() const override;
    std::string presentation_url() const override;
    std::string photo_root_id() const override;
    std::string music_root_id() const override;
    std::string video_root_id() const override;
    void get_icons(std::vector<upnp_icon>& icons) const override;
    void get_icon_download_info(const std::string& profile, const std::string& icon_name,
                                upnp_download_info& info) override;

    // The presentation URL pattern, "http://%s:<control port>/".
    virtual void set_presentation_url(const std::string& pattern);
    uint64_t description_revision() const override;

    media_provider* content_directory() const { return provider_; }

private:
    struct icon_entry {
        upnp_icon icon;
        std::string path;
    };
    void load_icons();

    media_provider* provider_;  // owned through the service list
    mutable std::mutex lock_;   // icons_, presentation_pattern_, described_
    std::string presentation_pattern_;
    // The configuration the revision last saw (held, so that its address
    // names no other configuration meanwhile), and how many it has seen.
    mutable std::shared_ptr<const config_values> described_;
    mutable uint64_t configurations_seen_ = 0;
    std::map<int, icon_entry> icons_;
    bool icons_loaded_ = false;
    bool started_once_ = false;
};
