// Another program on the media database, as a person's sqlite3 shell holds
// it, for the tests of what the server does beside such a program (it must
// be another process: this process's own locks never keep it out).
//   kr_sqlite_holder <file> <shape> <sql>
// shape:
//   write      "begin immediate" and the sql (a change), left open;
//   exclusive  "pragma locking_mode=EXCLUSIVE", "begin immediate", the sql,
//              "commit": the file stays locked;
//   read       "begin" and a read, left open;
//   run        the sql only (autocommit).
// Writes "ready" (or "error <message>") on its own line of standard output
// once the file is held, then reads lines of standard input: "commit" ends
// the transaction (answered "done" or "error ..."). At the end of standard
// input it rolls back what is open and closes the file.
#include <sqlite3.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool run(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
    std::cout << "error " << (error != nullptr ? error : sqlite3_errmsg(db)) << std::endl;
    sqlite3_free(error);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string shape = argv[2];
    const std::string change = argv[3];
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::cout << "error " << sqlite3_errmsg(db) << std::endl;
        return 1;
    }
    bool held = false;
    if (shape == "write") {
        held = run(db, "begin immediate; " + change);
    } else if (shape == "exclusive") {
        held = run(db, "pragma locking_mode=EXCLUSIVE; begin immediate; " + change + " commit;");
    } else if (shape == "read") {
        held = run(db, "begin; select count(*) from sqlite_master;");
    } else if (shape == "run") {
        held = run(db, change);
    } else {
        std::cout << "error unknown shape " << shape << std::endl;
    }
    if (held) std::cout << "ready" << std::endl;
    std::string line;
    while (held && std::getline(std::cin, line)) {
        if (line == "commit" && run(db, "commit;")) std::cout << "done" << std::endl;
    }
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return held ? 0 : 1;
}
