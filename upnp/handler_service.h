#pragma once
// handler_service: the request handler of one kind of service (one per
// service path name: "/ConnectionManager", "/ContentDirectory",
// "/MicrosoftMediaReceiverRegistrar"). The UPnP HTTP server makes one for
// each path name its devices' services use; the log names them
// handler_connection, handler_content and handler_ms_mrreg.
//
// A request whose path begins with "/" + path name (case-sensitive):
//   - query parameter "uuid" missing or empty: SOAP fault 402; no device of
//     that uuid, or no service of this path name in it: fault 600;
//   - GET of "/<path name>/scpd.xml": the service description (send_scpd);
//   - SUBSCRIBE and UNSUBSCRIBE: GENA (subscribe, unsubscribe);
//   - POST: SOAP control: the action is answered by the service
//     (upnp_exception becomes a SOAP fault with status 500; an action the
//     service does not declare, or QueryStateVariable, is fault 401; a
//     malformed request 500 without fault, logged as a warning that says
//     what was wrong; a body nested too deep 400);
//     the warning of a malformed request (for each rule broken), of a
//     refused subscription and the line of an action the service does not
//     have are each written at most once every 10 s, with the number of
//     that kind meanwhile (http/refusal_log.h);
//   - any other method: 405 Method Not Allowed.
//
// GENA, as UPnP Device Architecture 1.0 has it:
//   - SUBSCRIBE with CALLBACK (and NT "upnp:event" when NT is given): a new
//     subscription (a new SID and, after 1000 ms, the initial event). The
//     callback is the first "<...>" URL of the header; it must be http with
//     a literal IPv4 host on this computer's own network segment or on
//     loopback (no name is resolved), and a path of URL characters only:
//     otherwise, or without a usable CALLBACK, 412. A callback on this
//     computer (loopback or one of its addresses) is taken only from a
//     subscriber on this computer (loopback or one of its addresses: a
//     control point here that found us through the announced address
//     subscribes from that address), and never the network or broadcast
//     address of the segment (last number 0 or 255). This keeps any other
//     host from making the server send requests to any other host or to
//     this computer's own local services.
//   - SUBSCRIBE with SID (and neither CALLBACK nor NT): a renewal of that
//     subscription; 412 when there is none.
//   - SID together with CALLBACK or NT: 400.
//   - TIMEOUT "Second-<n>" or "Minute-<n>"; missing, 0 or "infinite" grants
//     1800 s, more than 86400 s grants 86400 s. The answer: 200 with
//     "sid: uuid:<SID>" and "timeout: Second-<granted>", no body; 503 when
//     the service's subscription limits are reached.
//   - UNSUBSCRIBE with SID ("uuid:" + SID or the bare SID): 200, or 404 when
//     no such subscription exists; 400 with CALLBACK or NT.
// Every answer carries the Server header (when the token is not empty) and
// its length (answers without a body: "Content-Length: 0").
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/refusal_log.h"
#include "runtime/ipaddress.h"
#include "upnp/upnp_handler.h"

class upnp_service;

class handler_service : public upnp_handler {
public:
    handler_service(upnp_server* server, const std::string& path_name);
    ~handler_service() override;

    // Every request whose path begins with "/" + path name, the address
    // right: GET reads (answered from memory, on the server's accept
    // thread: http/memory_answer.h); POST (SOAP), SUBSCRIBE, UNSUBSCRIBE
    // and any other method (405) count as changing state.
    void register_routes(std::vector<handler_route>& routes) override;
    void process(http_request_context& ctx) override;

    const std::string& path_name() const { return path_name_; }
    // "handler_connection", "handler_content", "handler_ms_mrreg" for the
    // three path names of the MediaServer, else "handler_service".
    const std::string& class_name() const { return class_name_; }

    void send_scpd(upnp_service& service, http_request_context& ctx);
    void subscribe(upnp_service& service, http_request_context& ctx);
    void unsubscribe(upnp_service& service, http_request_context& ctx);

    // The service description: compact, declared ISO-8859-1.
    static std::string scpd_text(const upnp_service& service);
    // The requested time-out of a TIMEOUT header in seconds; 0 for none or
    // "infinite".
    static int parse_timeout(const std::string& header);
    // The time-out granted for a request (see above).
    static int granted_timeout(int requested);
    // The callback URL of a CALLBACK header; false when there is no usable
    // http URL with a literal IPv4 host.
    static bool parse_callback(const std::string& header, std::string& host, int& port, std::string& path);
    // A path of URL characters ("/" first; letters, digits, "-._~!$&'()*+,;=:@/?"
    // and "%" with two hex digits).
    static bool is_url_path(const std::string& path);

private:
    void answer_status(http_request_context& ctx, int status);
    // The log of the malformed requests of one kind.
    refusal_log& malformed_requests(const char* kind);

    std::string path_name_;
    std::string prefix_;
    std::string scpd_path_;
    std::string class_name_;
    // A flood of faulty requests is one line of each kind every 10 s.
    std::mutex malformed_lock_;
    std::map<std::string, std::unique_ptr<refusal_log>> malformed_requests_;  // by soap_request_error::kind
    refusal_log unknown_actions_;
    refusal_log refused_subscriptions_;
};
