#include "http/descriptor_reserve.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

descriptor_reserve& descriptor_reserve::process() {
    static descriptor_reserve reserve;
    return reserve;
}

void descriptor_reserve::hold_locked() {
    if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void descriptor_reserve::hold() {
    std::lock_guard<std::mutex> guard(lock_);
    hold_locked();
}

bool descriptor_reserve::refuse_newest(int listening_socket) {
    std::lock_guard<std::mutex> guard(lock_);
    hold_locked();  // freed meanwhile by a close elsewhere
    if (spare_ < 0) return false;
    ::close(spare_);
    spare_ = -1;
    int s;
    do {
        s = ::accept4(listening_socket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (s < 0 && errno == EINTR);
    if (s >= 0) {
        static const char answer[] =
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        ::send(s, answer, sizeof answer - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        ::shutdown(s, SHUT_WR);
        // What the client sent goes unread: dropped first, so that the close
        // is a FIN and the answer is not lost to a reset.
        char scratch[4096];
        for (int i = 0; i < 16 && ::recv(s, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
        }
        ::close(s);
    }
    hold_locked();
    return s >= 0;
}
