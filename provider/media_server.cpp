/*
 * Implements the UPnP MediaServer device. The constructor registers the connection manager, the
 * media provider and the receiver registrar as services and keeps a raw pointer to the provider,
 * whose ownership moves into the service list. start loads the icons once and starts the
 * provider's crawler, and stop halts it. Description values come from the configuration and the
 * product constants. lock_ guards the presentation pattern, the icon map and the revision
 * tracking, because workers read them while start runs.
 */
#include "provider/media_server.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "imaging/CkrImageLoader.h"
#include "media_types/file_type.h"
#include "platform/system_services.h"
#include "provider/media_provider.h"
#include "runtime/ipaddress.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/object_id.h"
#include "sdk/server_constants.h"
#include "sdk/upnp_download_info.h"
#include "upnp/upnp_connection_manager.h"
#include "upnp/upnp_ms_media_receiver_registrar.h"
#include "upnp/upnp_server.h"
#include "utils/str_utils.h"

namespace {

// Maps an image pixel format to bits per pixel for the icon depth; an unknown format gives 0.
int depth_of(int pixel_format) {
    switch (pixel_format) {
        case PF_GRAY8:
            return 8;
        case PF_GRAY16:
            return 16;
        case PF_COLOR8:
            return 24;
        case PF_COLOR16:
            return 48;
        case PF_ALPHA8:
            return 32;
        case PF_ALPHA16:
            return 64;
        default:
            return 0;
    }
}

}  // namespace

// provider_ reads the pointer in the initialiser, before the body moves provider into the service
// list, so it stays valid while the device owns the services.
media_server::media_server(upnp_server* server, const std::string& uuid, std::unique_ptr<media_provider> provider)
    : upnp_media_server(server, uuid), provider_(provider.get()) {
    add_service(std::make_unique<upnp_connection_manager>(server));
    add_service(std::move(provider));
    add_service(std::make_unique<upnp_ms_media_receiver_registrar>(server));
}

media_server::~media_server() = default;

bool media_server::start() {
    load_icons();
    if (provider_ != nullptr) {
        // true only on the first call; every later start after a stop passes false.
        provider_->start_crawler(!started_once_);
        started_once_ = true;
    }
    return true;
}

void media_server::stop() {
    if (provider_ != nullptr) provider_->stop_crawler();
}

std::string media_server::friendly_name() const { return configuration::get()->general.friendly_name; }
std::string media_server::manufacturer() const { return product_file_name; }
std::string media_server::manufacturer_url() const { return product_web_address(); }
std::string media_server::model_description() const { return default_friendly_name; }
std::string media_server::model_name() const { return product_name; }
std::string media_server::model_url() const { return product_web_address(); }

std::string media_server::model_number() const {
    int major = 0;
    int minor = 0;
    get_own_version(major, minor);
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string media_server::serial_number() const { return model_number(); }

std::string media_server::presentation_url() const {
    std::string pattern;
    {
        std::lock_guard<std::mutex> guard(lock_);
        pattern = presentation_pattern_;
    }
    const std::size_t at = pattern.find("%s");
    if (at == std::string::npos || server_ == nullptr) return pattern;
    return pattern.replace(at, 2, pt::iptostring(server_->get_local_address()).str());
}

void media_server::set_presentation_url(const std::string& pattern) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        presentation_pattern_ = pattern;
    }
    // Called after the lock is released.
    description_changed();
}

uint64_t media_server::description_revision() const {
    std::shared_ptr<const config_values> values = configuration::get();
    const uint64_t own = upnp_media_server::description_revision();
    std::lock_guard<std::mutex> guard(lock_);
    // A different configuration object counts as a new configuration even if its values are equal;
    // holding it in described_ keeps its address from being reused.
    if (values != described_) {
        described_ = std::move(values);
        ++configurations_seen_;
    }
    // Both counts only rise: so does their sum, at every change of either.
    return own + configurations_seen_;
}

std::string media_server::photo_root_id() const { return object_id::make_string(object_id::kind_media_root, 1); }
std::string media_server::music_root_id() const { return object_id::make_string(object_id::kind_media_root, 2); }
std::string media_server::video_root_id() const { return object_id::make_string(object_id::kind_media_root, 3); }

void media_server::get_icons(std::vector<upnp_icon>& icons) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& entry : icons_) icons.push_back(entry.second.icon);
}

void media_server::get_icon_download_info(const std::string& profile, const std::string& icon_name,
                                          upnp_download_info& info) {
    (void)profile;
    // The leading decimal number of the name (none: 0).
    int number = 0;
    for (char c : icon_name) {
        if (c < '0' || c > '9') break;
        // Stops before the number can overflow: "12.png" gives 12, "abc" gives 0, and a seventh
        // digit after 123456 returns with info untouched.
        if (number > 100000) return;  // no such icon
        number = number * 10 + (c - '0');
    }
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = icons_.find(number);
    if (it == icons_.end()) return;
    info.kind = upnp_download_info::file;
    info.send_path = it->second.path;
    info.source_path = it->second.path;
    info.mime_type = it->second.icon.mime_type;
}

void media_server::load_icons() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set before the scan, so later calls return at once even if the scan finds nothing or
        // throws.
        if (icons_loaded_) return;
        icons_loaded_ = true;
    }
    const std::string folder = configuration::instance().icons_folder();
    LOG_VERBOSE << "Looking for icons in " << folder;
    std::map<int, icon_entry> found;
    try {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
            ::closedir(dir);
        }
        // Sorting makes the numbering follow file name order.
        std::sort(names.begin(), names.end());
        CkrImageLoader loader;
        for (const std::string& name : names) {
            if (!str_utils::istarts_with(name, product_name)) continue;
            const std::string path = folder + name;
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const CkrImageHeader header = loader.ReadHeader(path);
            // A file that does not read as a picture of positive size is skipped without using a
            // number.
            if (header.width <= 0 || header.height <= 0) continue;
            // The count of icons accepted so far, so the numbers run 0, 1, 2 with no gaps.
            const int number = static_cast<int>(found.size());
            icon_entry e;
            e.icon.name = std::to_string(number);
            e.icon.mime_type = get_mime_type(path);
            e.icon.width = header.width;
            e.icon.height = header.height;
            e.icon.depth = depth_of(header.pixel_format);
            e.path = path;
            found.emplace(number, std::move(e));
        }
    } catch (...) {
        // The icons accepted before the exception are still installed below.
        LOG_WARN << "Error while loading icons";
    }
    std::lock_guard<std::mutex> guard(lock_);
    // The scan ran without the lock; the finished map replaces icons_ in one step.
    icons_ = std::move(found);
}
