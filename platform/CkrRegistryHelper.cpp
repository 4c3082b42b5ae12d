/*
 * Wraps one key of platform::registry_store as an open handle. Open checks or creates the key,
 * then records the root, normalised path and writability, and each later read or write passes
 * these to the store again. Typed getters and setters turn the stored bytes into strings,
 * NUL-separated lists, little-endian 32-bit numbers or raw buffers. The private read and write
 * refuse a closed key, and write also refuses a read-only one. Static helpers parse a root name
 * off a full path and delete keys without opening them.
 */
#include "platform/CkrRegistryHelper.h"

#include <cstring>

using platform::registry_root;
using platform::registry_store;
using platform::registry_value;

CkrRegistryHelper::CkrRegistryHelper() = default;

CkrRegistryHelper::CkrRegistryHelper(root_key root, const std::string& subkey, int mode) { Open(root, subkey, mode); }

// The copy is needed because ParseRootKey strips the root prefix in place; an unknown root gives
// root_key::none, which Open refuses, so the helper stays closed.
CkrRegistryHelper::CkrRegistryHelper(const std::string& full_path, int mode) {
    std::string rest = full_path;
    root_key root = ParseRootKey(rest);
    Open(root, rest, mode);
}

CkrRegistryHelper::~CkrRegistryHelper() { Close(); }

bool CkrRegistryHelper::Open(root_key root, const std::string& subkey, int mode) {
    // Closing first means a failed Open leaves no key open, not the previous one.
    Close();
    if (root == root_key::none) return false;
    // The store's location is taken at every open, so a changed
    // KORVELANDINE_REGISTRY (tests) applies to keys opened afterwards.
    registry_store store;
    // Bit 2 of the mode creates the key; without it the key must already exist.
    bool ok = (mode & 2) ? store.create_key(root, subkey) : store.key_exists(root, subkey);
    if (!ok) return false;
    // The store and path are kept only after the key was found or created.
    store_ = store;
    root_ = root;
    path_ = registry_store::normalise_path(subkey);
    // Modes 1 and 2 (and 3) are writable; mode 0 is read-only.
    writable_ = (mode & 3) != 0;
    return true;
}

void CkrRegistryHelper::Close() {
    root_ = root_key::none;
    path_.clear();
    writable_ = false;
}

// A root name counts only when the end of the path or a backslash follows it, so "HKLMX\a" matches
// nothing and stays unchanged, while "HKEY_CURRENT_USER\Soft" gives current_user and leaves
// "Soft".
CkrRegistryHelper::root_key CkrRegistryHelper::ParseRootKey(std::string& path) {
    static const struct {
        const char* name;
        root_key root;
    } roots[] = {
        {"HKLM", root_key::local_machine}, {"HKEY_LOCAL_MACHINE", root_key::local_machine},
        {"HKCU", root_key::current_user},  {"HKEY_CURRENT_USER", root_key::current_user},
        {"HKCR", root_key::classes_root},  {"HKEY_CLASSES_ROOT", root_key::classes_root},
        {"HKEY_USERS", root_key::users},
    };
    for (const auto& r : roots) {
        std::size_t n = std::strlen(r.name);
        if (path.compare(0, n, r.name) != 0) continue;
        if (path.size() == n) {
            path.clear();
            return r.root;
        }
        if (path[n] == '\\') {
            path.erase(0, n + 1);
            return r.root;
        }
    }
    return root_key::none;
}

bool CkrRegistryHelper::DeleteKey(root_key root, const std::string& subkey) {
    if (root == root_key::none) return false;
    registry_store store;
    return store.delete_key(root, subkey);
}

bool CkrRegistryHelper::DeleteKey(const std::string& full_path) {
    std::string rest = full_path;
    root_key root = ParseRootKey(rest);
    return DeleteKey(root, rest);
}

bool CkrRegistryHelper::read(const std::string& value_name, registry_value& out) const {
    if (!IsOpen()) return false;
    return store_.get_value(root_, path_, value_name, out);
}

bool CkrRegistryHelper::write(const std::string& value_name, uint32_t type, const std::string& data) {
    if (!IsOpen() || !writable_) return false;
    return store_.set_value(root_, path_, value_name, type, data);
}

std::string CkrRegistryHelper::GetString(const std::string& value_name, const std::string& default_value) const {
    registry_value v;
    if (!read(value_name, v)) return default_value;
    // A value stored with a terminating NUL reads back without it: "abc\0" gives "abc".
    std::size_t nul = v.data.find('\0');
    return nul == std::string::npos ? v.data : v.data.substr(0, nul);
}

bool CkrRegistryHelper::SetString(const std::string& value_name, const std::string& text) {
    std::size_t nul = text.find('\0');
    // Text after an embedded NUL is not stored: "ab\0cd" is written as "ab".
    return write(value_name, platform::reg_sz, nul == std::string::npos ? text : text.substr(0, nul));
}

void CkrRegistryHelper::GetStringList(const std::string& value_name, string_list& list) const {
    registry_value v;
    if (!read(value_name, v)) return;
    std::size_t pos = 0;
    // Items are split at each NUL, and a last item without a NUL runs to the end: "a\0b\0\0c"
    // appends "a" and "b", then stops at the empty item.
    while (pos < v.data.size()) {
        std::size_t end = v.data.find('\0', pos);
        if (end == std::string::npos) end = v.data.size();
        if (end == pos) break;  // the first empty item ends the list
        list.push_back(v.data.substr(pos, end - pos));
        pos = end + 1;
    }
}

uint32_t CkrRegistryHelper::GetDWord(const std::string& value_name) const {
    registry_value v;
    // Bytes are little-endian and may be fewer than four: {0x01, 0x02} gives 0x0201, and an empty
    // value gives 0.
    if (!read(value_name, v) || v.data.size() > 4) return 0;
    uint32_t value = 0;
    for (std::size_t i = 0; i < v.data.size(); ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
    }
    return value;
}

bool CkrRegistryHelper::SetDWord(const std::string& value_name, uint32_t value) {
    std::string data(4, '\0');
    // Always four bytes, lowest first, matching what GetDWord reads.
    for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return write(value_name, platform::reg_dword, data);
}

bool CkrRegistryHelper::GetBinary(const std::string& value_name, void* buffer, uint32_t& size) const {
    // The buffer is zeroed before the read, so a missing value also leaves it zero-filled.
    if (buffer && size > 0) std::memset(buffer, 0, size);
    registry_value v;
    if (!read(value_name, v)) return false;
    // A null buffer with a non-empty value also reports the needed size; a null buffer with an
    // empty value succeeds with size 0.
    if (v.data.size() > size || (!buffer && !v.data.empty())) {
        size = static_cast<uint32_t>(v.data.size());
        return false;
    }
    if (!v.data.empty()) std::memcpy(buffer, v.data.data(), v.data.size());
    size = static_cast<uint32_t>(v.data.size());
    return true;
}

bool CkrRegistryHelper::SetBinary(const std::string& value_name, const void* data, uint32_t size) {
    // Null data is accepted only with size 0, which writes an empty binary value.
    if (!data && size > 0) return false;
    return write(value_name, platform::reg_binary,
                 size ? std::string(static_cast<const char*>(data), size) : std::string());
}

bool CkrRegistryHelper::DeleteValue(const std::string& value_name) {
    if (!IsOpen() || !writable_) return false;
    return store_.delete_value(root_, path_, value_name);
}

void CkrRegistryHelper::EnumValues(string_list& list) const {
    if (!IsOpen()) return;
    std::vector<std::string> names;
    // Names are appended to what the list already holds; a failed listing adds nothing.
    if (store_.list_values(root_, path_, names)) list.insert(list.end(), names.begin(), names.end());
}

void CkrRegistryHelper::EnumKeys(string_list& list) const {
    if (!IsOpen()) return;
    std::vector<std::string> names;
    if (store_.list_subkeys(root_, path_, names)) list.insert(list.end(), names.begin(), names.end());
}
