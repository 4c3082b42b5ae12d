#pragma once
// Reader connections of the serving path, kept open between requests.
//
// A Browse, an object lookup or a download used to open its own connection
// and close it again; opening costs more than most answers (the schema is
// parsed anew and every statement compiled anew). The pool keeps connections
// that are done (opened with media_database::open_reader) together with
// their statement caches and hands them out again:
//
//   pooled_database db(database_path);   // a connection of the pool
//   db->get_media(id, item);             // used like any media_database
//                                        // back into the pool at scope end
//
// One connection serves one thread at a time: a thread that takes one owns
// it until it gives it back. A connection comes back only when it is still
// open and no transaction is left on it (one that is left is rolled back
// first; one that cannot be rolled back is closed). A connection is handed
// out again only while its file is still the same file (device and inode):
// a library that was moved aside and created anew is opened anew. The pool
// serves one database file at a time: asking for another file closes the
// waiting connections of the previous one (the server has one library; the
// configuration may name another). At most max_idle connections wait; more
// are closed when they come back. clear() closes every waiting connection.
//
// The waiting connections stay open while the server is idle (the idle
// release of runtime/memory.h leaves them alone): reopened after a pause,
// each would read the schema, compile its statements and fill its page
// cache again from the file, and the first requests after the pause would
// wait for all of it. What they hold is bounded: max_idle connections,
// each with a page cache of 512 KiB (open_reader) and its statements.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/media_database.h"

class media_database_pool {
public:
    static constexpr std::size_t max_idle = 16;

    static media_database_pool& instance();

    // A connection on the file: a waiting one, else a new one. Null when the
    // file cannot be opened (logged by open_reader), and while the library
    // is not servable (media_database::schema_servable: the connection
    // waits in the pool).
    std::unique_ptr<media_database> acquire(const std::string& path);
    // Gives a connection back (see above); null is ignored.
    void release(std::unique_ptr<media_database> db);
    // Closes every waiting connection.
    void clear();
    std::size_t idle_count() const;

private:
    // acquire's work without the schema's question.
    std::unique_ptr<media_database> take_or_open(const std::string& path);
    // The file a connection was opened on.
    struct identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const identity& o) const { return device == o.device && inode == o.inode; }
    };
    struct entry {
        std::unique_ptr<media_database> db;
        identity file;
    };
    static bool identify(const std::string& path, identity& out);

    mutable std::mutex lock_;
    std::vector<entry> idle_;
    // Connections handed out, with the file each was opened on.
    std::map<const media_database*, identity> lent_;
};
