#pragma once
// The key store that stands in for the Windows registry.
//
// Linux form: one text file holds every root. Key paths use "\" between
// names, as on Windows; key and value names compare without regard to ASCII
// case and keep the case they were created with; values keep their order of
// creation (the enumeration order). Values are typed with the Windows type
// numbers (string, DWORD, binary, multi-string) and hold raw bytes.
//
// The server and the tray controller are separate processes: every call
// reads the file under a shared lock (flock on "<file>.lock"), and every
// change is made under the exclusive lock by reading the file, changing it
// and writing a new file renamed over the old one, so a reader never sees a
// half-written store and a crash never loses it. A file this version cannot
// read is never overwritten: changes then fail.
//
// Location: $KORVELANDINE_REGISTRY (a file path) when set, else
// "registry.txt" in the application data folder (which tests move with
// KORVELANDINE_APPDATA).
//
// Every operation may be called from any thread; none throws.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class registry_root : int { none = 0, classes_root = 1, current_user = 2, local_machine = 3, users = 4 };

enum registry_type : uint32_t {
    reg_none = 0,
    reg_sz = 1,
    reg_binary = 3,
    reg_dword = 4,
    reg_multi_sz = 7,
};

struct registry_value {
    std::string name;
    uint32_t type = reg_none;
    std::string data;  // raw bytes (a DWORD is 4 bytes, little-endian)
};

class registry_store {
public:
    // The store in default_file().
    registry_store();
    explicit registry_store(const std::string& file);

    // $KORVELANDINE_REGISTRY, else the application data folder + "registry.txt".
    static std::string default_file();
    const std::string& file() const { return file_; }

    // The root key itself (an empty path) always exists.
    bool key_exists(registry_root root, const std::string& path) const;
    // Creates the key and its missing parents; true when it exists afterwards.
    bool create_key(registry_root root, const std::string& path);
    // Deletes the key with its subkeys and values; false when it is missing
    // (or is a root).
    bool delete_key(registry_root root, const std::string& path);

    // False when the key or the value is missing. An empty name is the key's
    // default value.
    bool get_value(registry_root root, const std::string& path, const std::string& name, registry_value& out) const;
    // Creates or replaces a value of an existing key; false when the key is missing.
    bool set_value(registry_root root, const std::string& path, const std::string& name, uint32_t type,
                   const std::string& data);
    bool delete_value(registry_root root, const std::string& path, const std::string& name);
    // Names of the key's values, in creation order; false when the key is missing.
    bool list_values(registry_root root, const std::string& path, std::vector<std::string>& names) const;
    // Names of the key's direct subkeys, in creation order; false when the key is missing.
    bool list_subkeys(registry_root root, const std::string& path, std::vector<std::string>& names) const;

    // "a\\b\\" and "\\a\\\\b" both give "a\\b": empty names are dropped.
    static std::string normalise_path(const std::string& path);

private:
    std::string file_;
};

}  // namespace platform
