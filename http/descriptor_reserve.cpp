/*
 * Manages the descriptor headroom of the process for the HTTP servers. It sizes the top reserve
 * from RLIMIT_NOFILE and builds and sends a 503 answer without blocking. It also holds one spare
 * descriptor on /dev/null under a mutex. refuse_newest closes that spare so that accept4 can
 * succeed while descriptors are used up, answers and closes the accepted connection, and then
 * opens the spare again.
 */
#include "http/descriptor_reserve.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "http/http_limits.h"

namespace {

const char* const no_room_text = "the server has no room for another connection now; please try again in a few seconds";

}  // namespace

descriptor_reserve& descriptor_reserve::process() {
    static descriptor_reserve reserve;
    return reserve;
}

// A limit of 1024 reserves 64. A limit of 100 gives 6, which is raised to 16. A limit of 65536
// gives 4096, which is capped at 256.
int descriptor_reserve::reserved(long limit) { return static_cast<int>(std::clamp<long>(limit / 16, 16, 256)); }

bool descriptor_reserve::within_reserve(int fd) {
    rlimit r{};
    // When there is no limit, or the query fails, no descriptor counts as inside the reserve.
    if (fd < 0 || ::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return false;
    const long limit = static_cast<long>(r.rlim_cur);
    // With a limit of 1024 and 64 reserved, descriptors 960 to 1023 lie in the reserve.
    return fd >= limit - reserved(limit);
}

std::string descriptor_reserve::unavailable_answer(const std::string& extra_headers, const std::string& sentence) {
    const std::string body =
        "Error 503 - Service Unavailable: " + (sentence.empty() ? std::string(no_room_text) : sentence);
    return "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: " +
           std::to_string(retry_after_seconds) +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers +
           "\r\n" + body;
}

void descriptor_reserve::answer_unavailable(int fd, const std::string& extra_headers, const std::string& sentence) {
    const std::string answer = unavailable_answer(extra_headers, sentence);
    ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // What the client sent goes unread: dropped first, so that the close is
    // a FIN and the answer is not lost to a reset.
    char scratch[4096];
    // At most 16 reads of 4 KB, stopping at the first read that finds nothing waiting, so a client
    // that keeps sending cannot hold the thread.
    for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
}

void descriptor_reserve::hold_locked() {
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void descriptor_reserve::hold() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_locked();
}

bool descriptor_reserve::refuse_newest(int listening_socket, const std::string& extra_headers) {
    std::lock_guard<std::mutex> guard(lock_);
    hold_locked();  // freed meanwhile by a close elsewhere
    if (spare_ < 0) return false;
    ::close(spare_);
    spare_ = -1;
    int s;
    do {
        // Retries only when a signal interrupts the call; any other failure leaves s negative, and
        // the spare is still taken again below.
        s = ::accept4(listening_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (s < 0 && errno == EINTR);
    if (s >= 0) {
        answer_unavailable(s, extra_headers);
        ::close(s);
    }
    // Opened again at once, so that the next shortage can be handled the same way.
    hold_locked();
    return s >= 0;
}
