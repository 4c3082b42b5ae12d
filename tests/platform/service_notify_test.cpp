/*
 * Tests readiness notification to a service manager and the handling of stop signals. A local
 * notify_socket binds a datagram socket at a file path or, for names starting with '@', in the
 * Linux abstract namespace, and notify_service_manager finds it through NOTIFY_SOCKET. Other tests
 * check when nothing is sent, which environment variables make started_by_service_manager true,
 * and that stop_signal_watcher takes SIGTERM, SIGINT and SIGHUP on its own thread once they are
 * blocked. The fixture clears the three variables after each test so settings do not leak into the
 * next one.
 */
#include "platform/service_notify.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/stop_signal_watcher.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

using namespace platform;

namespace {

// A datagram socket standing in for systemd's notification socket.
class notify_socket {
public:
    explicit notify_socket(const std::string& name) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.c_str(), name.size());
        // For a path, the address size counts the name plus its terminating zero.
        socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
        // An abstract name has '@' replaced by a leading zero byte and is counted without a
        // terminator, because any extra zero byte would become part of the name.
        if (name[0] == '@') {
            a.sun_path[0] = '\0';
            size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        }
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), size) == 0;
        // A 5-second receive timeout makes receive() return an empty string instead of blocking
        // forever when nothing is sent.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~notify_socket() { ::close(fd_); }
    bool bound() const { return bound_; }
    // Gives an empty string on timeout or error, which then fails the comparison in the test
    // instead of hanging it.
    std::string receive() {
        char buf[512];
        ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

class ServiceNotify : public kr_test::temp_folder_test {
protected:
    void TearDown() override {
        for (const char* v : {"NOTIFY_SOCKET", "INVOCATION_ID", service_name_variable}) ::unsetenv(v);
    }
};

}  // namespace

TEST_F(ServiceNotify, SendsOneDatagramToAPathOrAnAbstractSocket) {
    // The abstract name carries the process id, so test runs going on at the same time on one host
    // do not clash.
    for (std::string name : {tmp.file("notify"), "@kr-notify-test-" + std::to_string(::getpid())}) {
        SCOPED_TRACE(name);
        notify_socket socket(name);
        ASSERT_TRUE(socket.bound());
        ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
        EXPECT_TRUE(notify_service_manager("READY=1\nSTATUS=running"));
        EXPECT_EQ(socket.receive(), "READY=1\nSTATUS=running");
    }
}

TEST_F(ServiceNotify, NothingIsSentWithoutASocket) {
    ::unsetenv("NOTIFY_SOCKET");
    // With no variable, a relative name, or a path nobody has bound, the send is not made or
    // fails, and the call returns false.
    EXPECT_FALSE(notify_service_manager("READY=1"));
    ::setenv("NOTIFY_SOCKET", "relative/name", 1);
    EXPECT_FALSE(notify_service_manager("READY=1"));
    ::setenv("NOTIFY_SOCKET", tmp.file("nobody-listens").c_str(), 1);
    EXPECT_FALSE(notify_service_manager("READY=1"));
}

TEST_F(ServiceNotify, AServiceManagerIsRecognisedByItsVariables) {
    for (const char* v : {"NOTIFY_SOCKET", "INVOCATION_ID", service_name_variable}) ::unsetenv(v);
    EXPECT_FALSE(started_by_service_manager());
    // Each of the three variables alone is enough; each is unset again before the next is tried.
    for (const char* v : {"NOTIFY_SOCKET", "INVOCATION_ID", service_name_variable}) {
        SCOPED_TRACE(v);
        ::setenv(v, "x", 1);
        EXPECT_TRUE(started_by_service_manager());
        ::unsetenv(v);
    }
}

TEST(StopSignalWatcher, TakesEachStopSignalOnItsOwnThread) {
    // Blocking comes before the watcher starts, so its thread is made with the stop signals
    // blocked too.
    block_stop_signals();
    // The counters are atomic because the callback writes them on the watcher's thread while this
    // thread reads them.
    std::atomic<int> last{0};
    std::atomic<int> count{0};
    std::atomic<int> thread_id{0};
    {
        stop_signal_watcher watcher([&](int sig) {
            thread_id = pt::current_thread_id();
            last = sig;
            ++count;
        });
        watcher.start();
        // Sent to the watcher's thread: other threads of the test program
        // (made before the signals were blocked) must not take them.
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            // Taking the count before each signal lets the wait require exactly one more report
            // per signal.
            int before = count;
            ::syscall(SYS_tgkill, ::getpid(), watcher.get_id(), sig);
            ASSERT_TRUE(kr_test::wait_until([&] { return count == before + 1; }));
            EXPECT_EQ(last, sig);
            EXPECT_EQ(thread_id, watcher.get_id());
        }
        // signal() asks the watcher to end and waitfor() joins it before get_finished is checked.
        watcher.signal();
        watcher.waitfor();
        EXPECT_TRUE(watcher.get_finished());
    }
    // Unblocking restores normal signal handling for later tests in the same process.
    unblock_stop_signals();
}
