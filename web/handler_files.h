#pragma once
// handler_files: the files of the web interface (its pages, scripts, style
// sheets, pictures and the type icons), for every request of the control
// server that no other route took: its one route ("*", any method) takes a
// request whose path names a file (match_root), and the server adds this
// handler last. Open to everyone (route_right::open, reading): the files
// are the same for everyone and hold nothing of the library.
//
// The web folder is network/http_config_root: as it stands when absolute,
// else below the installation folder. A request path maps to the file of
// the same relative path below the folder; a path that ends with "/" names
// the default document ("index.html") of that folder. The path is taken as
// it arrives: "%20" names a file with "%20" in its name.
//
// Only regular files inside the web folder are served: a path with a ".."
// segment (also percent-encoded, as "%2e%2e"), a NUL byte (also "%00"), or
// a file that resolves (through symbolic links) to a place outside the
// folder matches nothing, and the worker answers 404.
//
// The default document goes out with the no-cache headers, every other
// file with a maximum age of one week (604800 s); a client whose
// If-Modified-Since is not older than the file gets 304.
#include <string>

#include "http/handler.h"

class configuration;

// The web folder of the configuration, with a trailing "/".
std::string web_folder(const configuration& config);

class handler_files : public handler {
public:
    handler_files(const configuration& config, const std::string& mount, const std::string& default_document);

    void register_routes(std::vector<handler_route>& routes) override;
    // The path names a file below the mount (map_path).
    bool match_root(const http_request& request) const override;
    void process(http_request_context& ctx) override;

    // The file a request path names below the web folder, or "" when it
    // names none there (see above).
    std::string map_path(const http_request& request) const;

    static constexpr int max_age = 604800;

private:
    const configuration& config_;
    const std::string mount_;
    const std::string default_document_;
};
