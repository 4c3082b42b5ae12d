#pragma once
// A small fake HTTP service on 127.0.0.1 for tests of code that calls
// outside services: it records every request and answers from a table.
//
//   kr_test::fake_http_service svc;
//   svc.set_answer("GET", "/3/search/movie", {200, {{"Content-Type", "application/json"}}, "{...}"});
//   ... code under test fetches svc.url("/3/search/movie?query=x") ...
//   ASSERT_TRUE(svc.wait_for_requests(1));
//   EXPECT_EQ(svc.requests()[0].query, "query=x");
//
// A request is answered by the entry for its method and whole target
// (path and query) when there is one, else by the entry for its method and
// path, else by the default answer (404). Every answer carries its
// Content-Length and "Connection: close"; one request per connection. It
// reads Content-Length bodies (and chunked ones).
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kr_test {

class fake_http_service {
public:
    struct answer {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int delay_ms = 0;  // waits this long before answering
    };
    struct request {
        std::string method;
        std::string target;                          // as sent, query included
        std::string path;                            // target before "?"
        std::string query;                           // target after "?"
        std::map<std::string, std::string> headers;  // lower-case names
        std::string body;
    };

    fake_http_service();
    ~fake_http_service();
    fake_http_service(const fake_http_service&) = delete;
    fake_http_service& operator=(const fake_http_service&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;

    void set_answer(const std::string& method, const std::string& target, const answer& a);
    void set_default(const answer& a);

    std::vector<request> requests() const;
    bool wait_for_requests(std::size_t count, int timeout_ms = 10000) const;

private:
    void run();
    void handle(int fd);

    int listener_ = -1;
    uint16_t port_ = 0;
    bool stopping_ = false;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, answer> answers_;
    answer default_;
    std::vector<request> requests_;
    std::thread thread_;
};

}  // namespace kr_test
