/*
 * Keeps a small XML status document on disk under one mutex. enable records the path and opens
 * writes. write calls the caller's value function while holding that lock, builds the document and
 * replaces the file. disable_and_remove closes writes and unlinks the file.
 */
#include "host/status_file.h"

#include <errno.h>
#include <unistd.h>

#include <tinyxml.h>

#include "sdk/server_constants.h"
#include "utils/file_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

void status_file::enable(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    path_ = path;
    enabled_ = true;
}

bool status_file::disable_and_remove() {
    std::lock_guard<std::mutex> hold(lock_);
    enabled_ = false;
    if (path_.empty()) return true;
    // ENOENT counts as success, so a second call, or one made before any write, still returns
    // true; path_ is kept, so write stays refused only through enabled_.
    return ::unlink(path_.c_str()) == 0 || errno == ENOENT;
}

bool status_file::enabled() const {
    std::lock_guard<std::mutex> hold(lock_);
    return enabled_;
}

std::string status_file::document_text(const status_values& values) {
    TiXmlDocument doc;
    xml_add_declaration(&doc, xml_encoding_iso_8859_1);
    TiXmlElement* root = xml_add_element(&doc, status_root, std::string());
    xml_add_element_int(root, config_port_key, values.config_port);
    xml_add_element_bool(root, crawling_completed_key, values.crawling_completed);
    return xml_to_string(doc, false);
}

bool status_file::write(const std::function<status_values()>& current) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!enabled_ || path_.empty()) return false;
    // An empty function writes the defaults: port 0 and crawling completed.
    status_values values = current ? current() : status_values();
    // Readable by the tray controller of every user (0644).
    return replace_file(path_, document_text(values), 0644);
}
