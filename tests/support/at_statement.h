#pragma once
// Runs an action once, at the moment a connection opened while it lives
// starts the nth statement of the given text (counted over all such
// connections): a commit of another connection put exactly between two
// steps of a reader. Header-only; for suites that link SQLite. One at a
// time.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <utility>

namespace kr_test {

class at_statement {
public:
    at_statement(std::string sql, int nth, std::function<void()> action)
        : sql_(std::move(sql)), left_(nth), action_(std::move(action)) {
        current = this;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch));
    }
    ~at_statement() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch));
        current = nullptr;
    }
    at_statement(const at_statement&) = delete;
    at_statement& operator=(const at_statement&) = delete;
    bool ran() const { return left_ == 0; }

private:
    static int watch(sqlite3* db, const char**, const void*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &started, nullptr);
        return SQLITE_OK;
    }
    static int started(unsigned, void*, void* statement, void*) {
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (current == nullptr || current->left_ == 0 || text == nullptr || current->sql_ != text) return 0;
        if (--current->left_ == 0) current->action_();
        return 0;
    }
    static inline at_statement* current = nullptr;
    std::string sql_;
    int left_;
    std::function<void()> action_;
};

}  // namespace kr_test
