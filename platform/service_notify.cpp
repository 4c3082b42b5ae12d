/*
 * Tells whether a service manager started the process, judged by non-empty environment variables,
 * and sends systemd notification datagrams to the socket named in $NOTIFY_SOCKET.
 */
#include "platform/service_notify.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool has_variable(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

bool started_by_service_manager() {
    return has_variable("INVOCATION_ID") || has_variable("NOTIFY_SOCKET") || has_variable(service_name_variable);
}

bool notify_service_manager(const std::string& state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) return false;
    std::size_t length = std::strlen(name);
    sockaddr_un address{};
    // Rejecting names that fill sun_path leaves room for the terminating NUL of a path name.
    if (length >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract name
    // A path counts its trailing NUL, so "/run/n" gives the offset plus 7; an abstract name counts
    // its leading NUL and has no NUL at the end.
    socklen_t address_size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (name[0] == '/' ? 1 : 0));
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ssize_t sent;
    do {
        sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                        address_size);
    } while (sent < 0 && errno == EINTR);
    ::close(fd);
    // A partial send counts as a failure.
    return sent == static_cast<ssize_t>(state.size());
}

}  // namespace platform
