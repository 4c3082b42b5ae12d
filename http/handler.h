#pragma once
// handler: one mountable piece of a server. It has a root (its mount path)
// and either routes (register_routes, each declaring the rights it needs)
// or the pair matches/process for paths that routes cannot express (with
// the rights of process_access). Access is decided by the HTTP core before
// the handler is called (http/access_policy.h); before_request is for side
// effects only (starting a thread the handler needs).
//
// Handlers are called by many worker threads at once; the base holds no
// data, and derived handlers keep shared state in their own locked objects.
// A server's handlers live as long as any of its workers (they are shared
// with the workers, http/http_server_state.h).
//
// Paths: request paths are compared as received (not percent-decoded). A
// handler that maps a request path to a file must go through
// resolve_under_root, which refuses anything that leaves the folder it
// serves.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/handler_route.h"

class TiXmlDocument;
class TiXmlElement;
class http_request;
class http_request_context;

class handler {
public:
    static const char* const undefined_root;  // "_UNDEFINED_ROOT_"

    handler() = default;
    virtual ~handler();
    handler(const handler&) = delete;
    handler& operator=(const handler&) = delete;

    virtual void before_request(http_request_context& ctx);
    virtual void after_request(http_request_context& ctx);
    virtual bool matches(const http_request& request);
    virtual void process(http_request_context& ctx);
    virtual void register_routes(std::vector<handler_route>& routes);
    // What a request taken by matches/process needs: by default the
    // administrator's rights, and it counts as changing state.
    virtual route_access process_access() const;

    // has_root and the path starts with the root (case-sensitive).
    virtual bool match_root(const http_request& request) const;
    // has_root and the path starts with root + route path.
    virtual bool match_prefix(const http_request& request, const std::string& route_path) const;
    // has_root and the path equals root + route path.
    virtual bool match_exact(const http_request& request, const std::string& route_path) const;
    // q = route path without one trailing "*", then without one trailing "/";
    // when the path starts with root + q and is not equal to it: the rest
    // after root + q and one separator byte; else "".
    virtual std::string relative_path(const http_request& request, const std::string& route_path) const;
    virtual std::string root() const;
    bool has_root() const;

    // The request BODY parsed as a query string into params (lower-cased
    // names, decoded values). Also known as query_params.
    virtual void form_params(http_request_context& ctx, std::map<std::string, std::string>& params);
    void query_params(http_request_context& ctx, std::map<std::string, std::string>& params) {
        form_params(ctx, params);
    }
    // The form parameter "xml" parsed as an XML document; http_exception 400
    // when it is absent, empty, not well-formed or nested deeper than
    // xml_outside_max_depth elements (the parser recurses per level: a
    // worker's stack is small).
    virtual std::unique_ptr<TiXmlDocument> parse_xml_param(http_request_context& ctx);
    // The same, and http_exception 413 for a document of more than
    // max_elements elements (all levels), refused before it is parsed. The
    // field is decoded with one copy of it (the body stays as it is).
    std::unique_ptr<TiXmlDocument> parse_xml_param(http_request_context& ctx, std::size_t max_elements);
    // The same document read without building it (xml_read_root_children):
    // each child element of the root, with its attributes, is given to
    // `each` as it is read. The field is decoded where it lies in the body,
    // which it takes: the request's body is empty afterwards. So a document
    // of megabytes costs the body it came in and one element at a time.
    // http_exception as above; a fault found after some children were given
    // raises 400 all the same.
    void read_xml_param_children(http_request_context& ctx, std::size_t max_elements,
                                 const std::function<void(const TiXmlElement&)>& each);

    // Answers with a file: 404 (and the warning "File not found when
    // serving <request path>") when it does not exist, 304 when the client's
    // copy is current, else 200 with the file (http/http_response.h).
    virtual void serve_file(http_request_context& ctx, const std::string& path, bool attachment, int max_age);

    // The file below `folder` named by a request's relative path, or "" when
    // it is not a regular file there: the path is percent-decoded, "." and
    // ".." are resolved, symbolic links followed, and the result must still
    // lie inside the folder (itself resolved).
    static std::string resolve_under_root(const std::string& folder, const std::string& relative);
};
