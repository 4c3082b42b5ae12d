#include "library/CppSQLite3DB.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

#include <sqlite3.h>

#include "library/CppSQLite3Exception.h"
#include "library/another_programs_lock.h"
#include "library/database_lock.h"
#include "library/lock_refusal_watch.h"

namespace {

std::atomic<int> default_timeout_ms{60000};
std::atomic<bool> all_waits_given_up{false};

// The pauses of a wait in milliseconds; the last one repeats.
constexpr int wait_steps_ms[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};

}  // namespace

void CppSQLite3DB::give_up_waits(bool on) { all_waits_given_up.store(on); }

void CppSQLite3DB::refuse(bool outside, bool met) {
    refusal_ = outside ? lock_refusal::another_program : lock_refusal::this_process;
    if (!outside) return;
    if (met) {
        another_programs_lock::met(file());
    } else {
        lock_refusal_watch::record();
    }
}

std::string CppSQLite3DB::file() const {
    const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    return name ? name : "";
}

bool CppSQLite3DB::another_program_holds() const { return another_programs_lock::holds(file()); }

int CppSQLite3DB::busy_wait(void* self, int count) {
    auto* db = static_cast<CppSQLite3DB*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0) db->wait_began_ = now;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - db->wait_began_).count();
    const int left = db->busy_timeout_ms_ - static_cast<int>(waited);
    // Who holds the lock is asked of the kernel only when it matters: at a
    // refusal, and at each step while another program's hold is known.
    if (all_waits_given_up.load() || (db->give_up_ && db->give_up_())) {
        // A stop: the lock is not what ended the wait, nothing is reported.
        db->refuse(db->another_program_holds(), false);
        return 0;
    }
    if (left <= 0) {
        db->refuse(db->another_program_holds(), true);
        return 0;
    }
    // Another program's lock ends the wait at once while this thread holds
    // database_lock (every other connection's statements would wait behind
    // it), while that program's hold is known, and once the connection has
    // waited its patience for another program. The refusal makes the hold
    // known: the next waits for it, on any connection, end at their first
    // step instead of waiting their patience again.
    const bool ask = database_lock_held_here() || another_programs_lock::known() || waited >= db->outside_patience_ms_;
    if (ask && db->another_program_holds()) {
        db->refuse(true, true);
        return 0;
    }
    const int step =
        wait_steps_ms[std::min<std::size_t>(static_cast<std::size_t>(count), std::size(wait_steps_ms) - 1)];
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step, left)));
    return 1;
}

void CppSQLite3DB::set_default_busy_timeout(int milliseconds) {
    default_timeout_ms.store(milliseconds < 0 ? 0 : milliseconds);
}

int CppSQLite3DB::default_busy_timeout() { return default_timeout_ms.load(); }

void CppSQLite3DB::configure_library() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only possible before SQLite initialises itself (SQLITE_MISUSE
        // afterwards, which leaves the statistics on: slower, not wrong).
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

CppSQLite3DB::CppSQLite3DB() : busy_timeout_ms_(default_busy_timeout()) {}

CppSQLite3DB::~CppSQLite3DB() { close(); }

void CppSQLite3DB::check_db() const {
    if (!db_) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Database not open");
}

void CppSQLite3DB::open(const std::string& path) {
    close();
    configure_library();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        CppSQLite3Exception error(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        throw error;
    }
    db_ = db;
    forget_refusal();
    setBusyTimeout(busy_timeout_ms_);
}

void CppSQLite3DB::close() {
    if (!db_) return;
    // close_v2: a statement that somebody still holds keeps the connection
    // alive as a zombie until it is finalised, instead of failing the close.
    sqlite3_close_v2(std::exchange(db_, nullptr));
}

int CppSQLite3DB::execDML(const std::string& sql) {
    check_db();
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        if (error) throw CppSQLite3Exception(rc, error, true);
        throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
    }
    return sqlite3_changes(db_);
}

CppSQLite3Query CppSQLite3DB::execQuery(const std::string& sql) {
    check_db();
    sqlite3_stmt* vm = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &vm, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
    if (!vm) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
    rc = sqlite3_step(vm);
    if (rc == SQLITE_DONE) return CppSQLite3Query(db_, vm, true, true);
    if (rc == SQLITE_ROW) return CppSQLite3Query(db_, vm, false, true);
    rc = sqlite3_finalize(vm);
    throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

int CppSQLite3DB::execScalar(const std::string& sql) {
    CppSQLite3Query q = execQuery(sql);
    if (q.eof() || q.numFields() < 1) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
    const char* text = q.getStringField(0, nullptr);
    return text ? std::atoi(text) : 0;
}

CppSQLite3Statement CppSQLite3DB::compileStatement(const std::string& sql) {
    check_db();
    sqlite3_stmt* vm = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &vm, nullptr);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
    if (!vm) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
    return CppSQLite3Statement(db_, vm);
}

int64_t CppSQLite3DB::lastRowId() const {
    check_db();
    return sqlite3_last_insert_rowid(db_);
}

void CppSQLite3DB::createFunction(const char* name, int args, int text_rep, void* user_data, scalar_function function,
                                  scalar_function step, void (*final)(sqlite3_context*)) {
    check_db();
    const int rc = sqlite3_create_function(db_, name, args, text_rep, user_data, function, step, final);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

void CppSQLite3DB::createCollation(const char* name, int text_rep, void* user_data, collation_function compare) {
    check_db();
    const int rc = sqlite3_create_collation(db_, name, text_rep, user_data, compare);
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

void CppSQLite3DB::setBusyTimeout(int milliseconds) {
    busy_timeout_ms_ = milliseconds < 0 ? 0 : milliseconds;
    if (db_) sqlite3_busy_handler(db_, &CppSQLite3DB::busy_wait, this);
}

void CppSQLite3DB::interrupt() {
    if (db_) sqlite3_interrupt(db_);
}

bool CppSQLite3DB::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }
