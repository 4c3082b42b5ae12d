#include "library/media_database_pool.h"

#include <sys/stat.h>

#include <utility>

#include "library/CppSQLite3Exception.h"

media_database_pool& media_database_pool::instance() {
    // Deliberately leaked: workers that end after the static destructors
    // still give their connections back.
    static media_database_pool* pool = new media_database_pool;
    return *pool;
}

bool media_database_pool::identify(const std::string& path, identity& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    return true;
}

std::unique_ptr<media_database> media_database_pool::acquire(const std::string& path) {
    std::unique_ptr<media_database> db = take_or_open(path);
    if (db && !db->schema_servable()) {
        release(std::move(db));
        return nullptr;
    }
    return db;
}

std::unique_ptr<media_database> media_database_pool::take_or_open(const std::string& path) {
    identity file;
    const bool exists = identify(path, file);
    std::vector<entry> stale;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (std::size_t i = idle_.size(); i-- > 0;) {
            entry e = std::move(idle_[i]);
            idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
            if (e.db->path() != path || !exists || !(e.file == file)) {
                stale.push_back(std::move(e));
                continue;
            }
            lent_[e.db.get()] = e.file;
            return std::move(e.db);
        }
    }
    stale.clear();  // closed outside the lock
    auto db = std::make_unique<media_database>();
    if (!db->open_reader(path)) return nullptr;
    // The file as it is now that it is open (open_reader creates a missing one).
    if (identify(path, file)) {
        std::lock_guard<std::mutex> guard(lock_);
        lent_[db.get()] = file;
    }
    return db;
}

void media_database_pool::release(std::unique_ptr<media_database> db) {
    if (!db) return;
    entry e;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = lent_.find(db.get());
        if (it == lent_.end()) return;  // not ours, or its file unknown: closed
        e.file = it->second;
        lent_.erase(it);
    }
    if (!db->is_open()) return;
    if (db->connection().inTransaction()) {
        try {
            db->connection().execDML("rollback transaction;");
        } catch (const CppSQLite3Exception&) {
        }
        if (db->connection().inTransaction()) return;
    }
    e.db = std::move(db);
    std::lock_guard<std::mutex> guard(lock_);
    // A connection beyond the limit is closed as `e` goes, after the lock.
    if (idle_.size() < max_idle) idle_.push_back(std::move(e));
}

void media_database_pool::clear() {
    std::vector<entry> closing;
    std::lock_guard<std::mutex> guard(lock_);
    closing.swap(idle_);
}

std::size_t media_database_pool::idle_count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return idle_.size();
}
