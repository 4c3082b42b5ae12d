/*
 * Manages the record's ownership of a temporary file. Destruction and move assignment delete the
 * file held, and both moves pass a file on while leaving the source with nothing to delete.
 */
#include "sdk/upnp_download_info.h"

#include <unistd.h>

#include <utility>

upnp_download_info::~upnp_download_info() { remove_temporary_file(); }

upnp_download_info::upnp_download_info(upnp_download_info&& other) noexcept
    : kind(other.kind),
      mime_type(std::move(other.mime_type)),
      source_path(std::move(other.source_path)),
      send_path(std::move(other.send_path)),
      temporary(other.temporary),
      last_modified(other.last_modified),
      max_age(other.max_age),
      block(std::move(other.block)),
      width(other.width),
      height(other.height),
      duration(other.duration) {
    // Clearing the source's flag and path stops its destructor from unlinking the file this record
    // now owns.
    other.temporary = false;
    other.send_path.clear();
}

upnp_download_info& upnp_download_info::operator=(upnp_download_info&& other) noexcept {
    // A self-move returns early, because otherwise remove_temporary_file would delete the very
    // file the record keeps.
    if (this == &other) return *this;
    remove_temporary_file();
    kind = other.kind;
    mime_type = std::move(other.mime_type);
    source_path = std::move(other.source_path);
    send_path = std::move(other.send_path);
    temporary = other.temporary;
    last_modified = other.last_modified;
    max_age = other.max_age;
    block = std::move(other.block);
    width = other.width;
    height = other.height;
    duration = other.duration;
    other.temporary = false;
    other.send_path.clear();
    return *this;
}

void upnp_download_info::set_temporary_file(const std::string& path) {
    // Setting the same path again keeps the file; a different path unlinks the old temporary copy
    // first.
    if (temporary && send_path != path) remove_temporary_file();
    send_path = path;
    temporary = true;
}

void upnp_download_info::remove_temporary_file() {
    if (!temporary) return;
    if (!send_path.empty()) ::unlink(send_path.c_str());
    temporary = false;
}
