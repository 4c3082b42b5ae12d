#pragma once
// Another program on the media database (a person's sqlite3 shell): a write
// of its own, or a hold that lasts while the object lives. The hold runs in
// a process of its own (tests/helpers/sqlite_holder.cpp, built beside the
// tests): a process's own locks never keep it out, so only another
// process's locks are another program's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "utils/path_utils.h"

extern char** environ;

namespace kr_test {

inline void outside_write(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
}

// Another program's connection that holds the file while it lives, in one
// of the shapes a person's sqlite3 shell leaves it:
//   write      "BEGIN IMMEDIATE" and a change, not committed: readers go
//              on (WAL), writers wait;
//   exclusive  "PRAGMA locking_mode=EXCLUSIVE" and a committed change: every
//              other connection is refused, readers too;
//   read       "BEGIN" and a read, not ended: in WAL mode it hinders nobody;
//              in a file of the rollback journal it keeps writers from
//              committing;
//   idle       a read in autocommit, the connection left open.
// The change is `change` (by default a row of a table of its own).
// commit() ends a write's transaction; release() (or the end of the
// object) lets go and waits for the program to end.
class outside_hold {
public:
    enum shape { write, exclusive, read, idle };
    outside_hold(const std::string& path, shape held,
                 const std::string& change = "create table if not exists HELD(X); insert into HELD values (1);") {
        static const char* const shapes[] = {"write", "exclusive", "read", "run"};
        const std::string program = module_folder() + "/kr_sqlite_holder";
        const std::string sql = held == idle ? "select count(*) from sqlite_master;" : change;
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        const char* argv[] = {program.c_str(), path.c_str(), shapes[held], sql.c_str(), nullptr};
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        input_ = to_child[1];
        output_ = from_child[0];
        if (rc != 0) {
            pid_ = -1;
            ADD_FAILURE() << "cannot start " << program;
            return;
        }
        const std::string answer = read_line();
        EXPECT_EQ("ready", answer) << path;
    }
    ~outside_hold() { release(); }
    outside_hold(const outside_hold&) = delete;
    outside_hold& operator=(const outside_hold&) = delete;

    // The process that holds the file.
    pid_t pid() const { return pid_; }

    void commit() {
        const std::string line = "commit\n";
        ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_EQ("done", read_line());
    }

    void release() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

private:
    // A line of the program's output; "" when none comes within 30 s.
    std::string read_line() {
        std::string line;
        char c = 0;
        for (;;) {
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0 || ::read(output_, &c, 1) != 1 || c == '\n') return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

}  // namespace kr_test
