/*
 * Keeps a registry-like tree of keys and typed values in one text file. Every public operation
 * takes a process-wide mutex and a flock on a ".lock" file beside the store, loads the whole file
 * and runs a step on the loaded data. A changing step leads to the whole file being written again.
 * Reads use a shared flock and changes an exclusive one. Keys are found by root number and
 * lower-cased, normalised backslash path, and values are matched by name without regard to case.
 */
#include "platform/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/field_escape.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace platform {

namespace {

// The first line of every saved file; load rejects any non-empty file whose first line differs.
const char* const header_line = "korvelandine-keystore 1";

// path keeps the spelling it was created with for listing, while lookups compare only root and
// lower. values stay in insertion order.
struct key_entry {
    int root = 0;
    std::string path;   // as created
    std::string lower;  // lower-cased, the identity
    std::vector<registry_value> values;
};

struct store_data {
    std::vector<key_entry> keys;
};

// One mutex for every store object and file in the process, so only one store operation runs at a
// time here; the flock covers other processes.
std::mutex& process_lock() {
    static std::mutex m;
    return m;
}

// flock on "<file>.lock", released when the object goes.
class file_lock {
public:
    // Falls back to a read-only open when the lock file cannot be created or written. If both
    // opens fail, fd_ stays -1 and the caller proceeds without a file lock. flock is retried while
    // a signal interrupts it.
    file_lock(const std::string& store_file, bool exclusive) {
        std::string path = store_file + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ >= 0) {
            while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    // Closing the descriptor releases the flock, so the lock lasts exactly as long as the object.
    ~file_lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;

private:
    int fd_ = -1;
};

// False when the file exists but is not a store this version can read.
bool load(const std::string& file, store_data& data) {
    // Each line after the header is either K root path, which starts a key, or V name type
    // payload, which belongs to the latest K. A V before any K, a wrong field count, an unknown
    // payload letter or a bad escape rejects the whole file.
    data.keys.clear();
    std::vector<unsigned char> bytes;
    if (!read_binary_file(file, bytes)) {
        // A missing file is an empty store; an unreadable one is not.
        return !path_exists(file);
    }
    std::string text(bytes.begin(), bytes.end());
    if (text.empty()) return true;
    string_list lines = str_utils::split(text, "\n");
    if (lines.empty() || lines[0] != header_line) return false;
    key_entry* current = nullptr;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        string_list f = str_utils::split(lines[n], "\t");
        // split drops empty pieces; an empty field never occurs except for
        // an empty name or empty data, which are written as "%" markers below.
        if (f.size() == 3 && f[0] == "K") {
            key_entry k;
            k.root = std::atoi(f[1].c_str());
            std::string path;
            if (!unescape_field(f[2] == "-" ? std::string() : f[2], path)) return false;
            k.path = path;
            k.lower = str_utils::to_lower(path);
            data.keys.push_back(k);
            // current is re-pointed after each push_back, because a later push_back may move the
            // entries.
            current = &data.keys.back();
        } else if (f.size() == 4 && f[0] == "V" && current) {
            registry_value v;
            if (!unescape_field(f[1] == "-" ? std::string() : f[1], v.name)) return false;
            v.type = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10));
            // The first payload letter names the encoding, t for escaped text and x for hex bytes.
            // The letter also keeps the field non-empty when the data is empty, so split cannot
            // drop it.
            std::string payload = f[3].substr(1);
            if (f[3][0] == 't') {
                if (!unescape_field(payload, v.data)) return false;
            } else if (f[3][0] == 'x') {
                if (!hex_decode(payload, v.data)) return false;
            } else {
                return false;
            }
            current->values.push_back(v);
        } else {
            return false;
        }
    }
    return true;
}

// split() drops empty pieces, so an empty path or name is written as "-"
// (and a real "-" as "%2d").
std::string field(const std::string& text) {
    if (text.empty()) return "-";
    if (text == "-") return "%2d";
    return escape_field(text);
}

bool save(const std::string& file, const store_data& data) {
    std::string text = std::string(header_line) + "\n";
    for (const key_entry& k : data.keys) {
        text += "K\t" + std::to_string(k.root) + "\t" + field(k.path) + "\n";
        for (const registry_value& v : k.values) {
            std::string name = field(v.name);
            // Only reg_sz data is stored as escaped text; every other type is hex-encoded, so
            // arbitrary bytes, tabs and newlines survive the line-and-tab format.
            std::string payload = v.type == reg_sz ? "t" + escape_field(v.data) : "x" + hex_encode(v.data);
            text += "V\t" + name + "\t" + std::to_string(v.type) + "\t" + payload + "\n";
        }
    }
    std::string folder = path_folder(file);
    // The folder is created if missing before the whole text is handed to replace_file.
    if (!folder.empty() && !folder_exists(folder) && !create_folder(folder)) return false;
    return replace_file(file, text);
}

// Linear scan; the caller must pass an already normalised, lower-cased path.
key_entry* find_key(store_data& data, int root, const std::string& lower) {
    for (key_entry& k : data.keys) {
        if (k.root == root && k.lower == lower) return &k;
    }
    return nullptr;
}

// Names are compared without regard to case, so "Foo" and "foo" are one value.
registry_value* find_value(key_entry& key, const std::string& name) {
    for (registry_value& v : key.values) {
        if (str_utils::iequals(v.name, name)) return &v;
    }
    return nullptr;
}

// Only root numbers 1 to 4 pass; any other value makes each public operation fail before the file
// is touched.
bool valid_root(registry_root root) {
    int r = static_cast<int>(root);
    return r >= 1 && r <= 4;
}

// Runs a read-only step on a freshly loaded store.
template <typename F>
bool read_store(const std::string& file, F step) {
    // The mutex is taken before the flock, in the same order as in change_store. A load failure
    // returns false, just like a key or value that is not found.
    std::lock_guard<std::mutex> guard(process_lock());
    file_lock lock(file, false);
    store_data data;
    if (!load(file, data)) return false;
    return step(data);
}

// Loads, changes and (when the step returns true) saves the store under
// the exclusive lock.
template <typename F>
bool change_store(const std::string& file, F step) {
    // The folder is created before locking so that the ".lock" file beside the store can be
    // opened. Nothing is saved when the step returns false or leaves changed unset; in the second
    // case the result is true.
    std::lock_guard<std::mutex> guard(process_lock());
    std::string folder = path_folder(file);
    if (!folder.empty() && !folder_exists(folder)) create_folder(folder);
    file_lock lock(file, true);
    store_data data;
    if (!load(file, data)) return false;
    bool changed = false;
    if (!step(data, changed)) return false;
    return !changed || save(file, data);
}

}  // namespace

registry_store::registry_store() : file_(default_file()) {}

registry_store::registry_store(const std::string& file) : file_(file) {}

// An environment variable overrides the location. Otherwise the common application-data folder
// gets a subfolder holding the file, and the temp folder is used when that folder is unknown.
std::string registry_store::default_file() {
    const char* env = std::getenv("KORVELANDINE_REGISTRY");
    if (env && *env) return env;
    std::string base = special_folder(csidl_common_appdata);
    if (base.empty()) base = temp_folder();
    return path_combine(path_combine(base, "korvelandine"), "registry.txt");
}

std::string registry_store::normalise_path(const std::string& path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t end = path.find('\\', i);
        if (end == std::string::npos) end = path.size();
        if (end > i) {
            if (!out.empty()) out += '\\';
            out.append(path, i, end - i);
        }
        i = end + 1;
    }
    return out;
}

bool registry_store::key_exists(registry_root root, const std::string& path) const {
    if (!valid_root(root)) return false;
    std::string lower = str_utils::to_lower(normalise_path(path));
    // The root, the empty path, always exists, even in an empty or unreadable store.
    if (lower.empty()) return true;
    return read_store(file_, [&](store_data& d) { return find_key(d, static_cast<int>(root), lower) != nullptr; });
}

bool registry_store::create_key(registry_root root, const std::string& path) {
    if (!valid_root(root)) return false;
    std::string norm = normalise_path(path);
    return change_store(file_, [&](store_data& d, bool& changed) {
        // The root entry and every missing parent, outermost first.
        std::size_t pos = 0;
        for (;;) {
            std::size_t end = norm.find('\\', pos);
            // For A\B\C the prefixes are A, A\B and A\B\C, and each is added only if missing. An
            // empty path gives the single prefix "", which adds a root entry. Creating an existing
            // key succeeds without saving.
            std::string prefix = end == std::string::npos ? norm : norm.substr(0, end);
            std::string lower = str_utils::to_lower(prefix);
            if (!find_key(d, static_cast<int>(root), lower)) {
                key_entry k;
                k.root = static_cast<int>(root);
                k.path = prefix;
                k.lower = lower;
                d.keys.push_back(k);
                changed = true;
            }
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        return true;
    });
}

bool registry_store::delete_key(registry_root root, const std::string& path) {
    if (!valid_root(root)) return false;
    std::string lower = str_utils::to_lower(normalise_path(path));
    // Deleting the root is refused.
    if (lower.empty()) return false;
    // Removes the key and every key below it: deleting a\b also drops a\b\c but keeps a\bc, thanks
    // to the trailing backslash in below. A missing key returns false without saving.
    return change_store(file_, [&](store_data& d, bool& changed) {
        if (!find_key(d, static_cast<int>(root), lower)) return false;
        std::string below = lower + "\\";
        std::vector<key_entry> kept;
        for (key_entry& k : d.keys) {
            bool gone =
                k.root == static_cast<int>(root) && (k.lower == lower || k.lower.compare(0, below.size(), below) == 0);
            if (!gone) kept.push_back(std::move(k));
        }
        d.keys.swap(kept);
        changed = true;
        return true;
    });
}

bool registry_store::get_value(registry_root root, const std::string& path, const std::string& name,
                               registry_value& out) const {
    if (!valid_root(root)) return false;
    std::string lower = str_utils::to_lower(normalise_path(path));
    return read_store(file_, [&](store_data& d) {
        key_entry* k = find_key(d, static_cast<int>(root), lower);
        // A missing key or value returns false, the same result as a store that failed to load.
        if (!k) return false;
        registry_value* v = find_value(*k, name);
        if (!v) return false;
        out = *v;
        return true;
    });
}

bool registry_store::set_value(registry_root root, const std::string& path, const std::string& name, uint32_t type,
                               const std::string& data) {
    if (!valid_root(root)) return false;
    std::string norm = normalise_path(path);
    std::string lower = str_utils::to_lower(norm);
    return change_store(file_, [&](store_data& d, bool& changed) {
        key_entry* k = find_key(d, static_cast<int>(root), lower);
        // Only the root may be created implicitly, on its first value; setting a value under any
        // other missing key fails.
        if (!k) {
            if (!lower.empty()) return false;
            key_entry r;
            r.root = static_cast<int>(root);
            d.keys.push_back(r);
            k = &d.keys.back();
        }
        registry_value* v = find_value(*k, name);
        // An existing value, matched without case, gets the new type and data but keeps its
        // original name spelling.
        if (v) {
            v->type = type;
            v->data = data;
        } else {
            registry_value nv;
            nv.name = name;
            nv.type = type;
            nv.data = data;
            k->values.push_back(nv);
        }
        // The store is saved even when type and data were already identical.
        changed = true;
        return true;
    });
}

bool registry_store::delete_value(registry_root root, const std::string& path, const std::string& name) {
    if (!valid_root(root)) return false;
    std::string lower = str_utils::to_lower(normalise_path(path));
    return change_store(file_, [&](store_data& d, bool& changed) {
        key_entry* k = find_key(d, static_cast<int>(root), lower);
        if (!k) return false;
        // Only the first case-insensitive match is removed; a missing value returns false without
        // saving.
        for (auto it = k->values.begin(); it != k->values.end(); ++it) {
            if (str_utils::iequals(it->name, name)) {
                k->values.erase(it);
                changed = true;
                return true;
            }
        }
        return false;
    });
}

bool registry_store::list_values(registry_root root, const std::string& path, std::vector<std::string>& names) const {
    names.clear();
    if (!valid_root(root)) return false;
    std::string lower = str_utils::to_lower(normalise_path(path));
    return read_store(file_, [&](store_data& d) {
        key_entry* k = find_key(d, static_cast<int>(root), lower);
        // A root without an entry lists as empty and succeeds; any other missing key fails.
        if (!k) return lower.empty();
        for (const registry_value& v : k->values) names.push_back(v.name);
        return true;
    });
}

bool registry_store::list_subkeys(registry_root root, const std::string& path, std::vector<std::string>& names) const {
    names.clear();
    if (!valid_root(root)) return false;
    std::string lower = str_utils::to_lower(normalise_path(path));
    return read_store(file_, [&](store_data& d) {
        // For parent Software with keys software\A and software\A\B, only A is listed, because
        // deeper keys still hold a backslash after the prefix. At the root the prefix is empty, so
        // every top-level key is listed. Names are cut from path to keep their created spelling.
        if (!lower.empty() && !find_key(d, static_cast<int>(root), lower)) return false;
        std::string prefix = lower.empty() ? std::string() : lower + "\\";
        for (const key_entry& k : d.keys) {
            if (k.root != static_cast<int>(root) || k.lower.empty()) continue;
            if (k.lower.size() <= prefix.size() || k.lower.compare(0, prefix.size(), prefix) != 0) continue;
            if (k.lower.find('\\', prefix.size()) != std::string::npos) continue;
            names.push_back(k.path.substr(prefix.size()));
        }
        return true;
    });
}

}  // namespace platform
