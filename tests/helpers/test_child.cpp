// A small program that the platform tests start as a child process:
//   args <file> [arguments...]   writes its arguments to <file>, one a line
//   exit <code>                  ends with that status
//   signal <n>                   raises signal n
//   sigpipe-default              0 when SIGPIPE has its default action
//   run-until-term               waits for a signal
//   fail-times <file> <n>        appends a line to <file>; ends with 1 while
//                                the file has at most n lines, else waits
//   event-created <name>         0 when it created the named event, else 1
//   event-hold <name> <file>     creates the event, writes "created" or
//                                "exists" to <file>, then 0 once it is set
//   event-set <name>             sets the event; 0 when that worked
//   record-lock <file> <r|w> <start> <length> <ready>
//                                takes a read or write record lock (fcntl)
//                                on the bytes, writes "locked" to <ready>,
//                                then waits for a signal
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/named_event.h"

namespace {

int count_lines(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    if (mode == "args" && argc >= 3) {
        std::ofstream out(argv[2], std::ios::trunc);
        for (int i = 3; i < argc; ++i) out << argv[i] << "\n";
        return out ? 0 : 3;
    }
    if (mode == "exit" && argc >= 3) return std::atoi(argv[2]);
    if (mode == "signal" && argc >= 3) {
        ::raise(std::atoi(argv[2]));
        return 0;
    }
    if (mode == "sigpipe-default") {
        struct sigaction old {};
        ::sigaction(SIGPIPE, nullptr, &old);
        return old.sa_handler == SIG_DFL ? 0 : 1;
    }
    if (mode == "run-until-term") {
        for (;;) ::pause();
    }
    if (mode == "fail-times" && argc >= 4) {
        {
            std::ofstream out(argv[2], std::ios::app);
            out << ::getpid() << "\n";
        }
        if (count_lines(argv[2]) <= std::atoi(argv[3])) return 1;
        for (;;) ::pause();
    }
    if (mode == "event-created" && argc >= 3) {
        platform::named_event e(argv[2]);
        return e.created() ? 0 : 1;
    }
    if (mode == "event-hold" && argc >= 4) {
        platform::named_event e(argv[2]);
        {
            std::string tmp = std::string(argv[3]) + ".tmp";
            std::ofstream out(tmp, std::ios::trunc);
            out << (e.created() ? "created" : "exists");
            out.close();
            std::rename(tmp.c_str(), argv[3]);
        }
        return e.wait(30000) ? 0 : 1;
    }
    if (mode == "event-set" && argc >= 3) {
        platform::named_event e(argv[2]);
        return e.set() ? 0 : 1;
    }
    if (mode == "record-lock" && argc >= 7) {
        const int fd = ::open(argv[2], O_RDWR);
        struct flock lock {};
        lock.l_type = std::string(argv[3]) == "w" ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = std::atoll(argv[4]);
        lock.l_len = std::atoll(argv[5]);
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) return 1;
        {
            std::string tmp = std::string(argv[6]) + ".tmp";
            std::ofstream(tmp, std::ios::trunc) << "locked";
            std::rename(tmp.c_str(), argv[6]);
        }
        for (;;) ::pause();
    }
    return 2;
}
