/*
 * Serves the web interface's static files under a mount prefix. web_folder finds the folder:
 * http_config_root as is when absolute, else under the install folder. map_path turns a request
 * path into a canonical regular file inside that folder, refusing climbing or NUL segments and
 * anything that resolves outside it. match_root uses map_path to claim a request, and process maps
 * the path again before serving, passing -1 as the max age for the default document and max_age
 * for every other file.
 */
#include "web/handler_files.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_utils.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

// Resolves links, "." and ".."; an empty result, for a path that does not exist or cannot be
// resolved, is read by callers as not found.
std::string canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::string();
    return resolved;
}

// A path segment that climbs, or any NUL, whether written plainly or
// percent-encoded.
bool unsafe_segment(const std::string& segment) {
    // The raw NUL check comes before decoding, and the decoded check catches encoded forms, e.g.
    // "%2e%2e" decodes to "..".
    if (segment.find('\0') != std::string::npos) return true;
    const std::string decoded = url_decode(segment);
    return decoded == ".." || decoded.find('\0') != std::string::npos;
}

// The name the request asks for: the last component, or the default
// document for a folder.
std::string requested_relative(const std::string& path, const std::string& mount, const std::string& document) {
    std::string relative = path.substr(mount.size());
    if (relative.empty() || relative.back() == '/') relative += document;
    return relative;
}

}  // namespace

std::string web_folder(const configuration& config) {
    const std::string root = config.values()->network.http_config_root;
    const std::string folder = is_absolute_path(root) ? root : config.install_folder() + root;
    return with_trailing_separator(folder);
}

handler_files::handler_files(const configuration& config, const std::string& mount, const std::string& default_document)
    : config_(config), mount_(mount), default_document_(default_document) {}

std::string handler_files::map_path(const http_request& request) const {
    const std::string& path = request.path;
    if (!str_utils::starts_with(path, mount_)) return std::string();
    const std::string relative = requested_relative(path, mount_, default_document_);
    for (const std::string& segment : str_utils::split(relative, "/")) {
        if (unsafe_segment(segment)) return std::string();
    }
    const std::string root = canonical(web_folder(config_));
    if (root.empty()) return std::string();
    const std::string file = canonical(root + "/" + relative);
    // The added "/" keeps a sibling such as "/srv/web2" from passing as inside "/srv/web"; a root
    // of "/" already ends with one.
    if (file.empty() || !str_utils::starts_with(file, root == "/" ? root : root + "/")) return std::string();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    return file;
}

void handler_files::register_routes(std::vector<handler_route>& routes) {
    routes.emplace_back(
        http_method_any, "*", [this](http_request_context& ctx) { process(ctx); }, this, reading(route_right::open));
}

bool handler_files::match_root(const http_request& request) const { return !map_path(request).empty(); }

void handler_files::process(http_request_context& ctx) {
    const http_request& request = ctx.request();
    const std::string file = map_path(request);
    if (file.empty()) {  // gone since matches()
        LOG_WARN << "File not found when serving " << request.path;
        throw http_exception(404);
    }
    // The name is taken from the request, not the resolved file, so a link to the default document
    // still counts as the default document.
    const std::string name = path_file_name(requested_relative(request.path, mount_, default_document_));
    serve_file(ctx, file, false, name == default_document_ ? -1 : max_age);
}
