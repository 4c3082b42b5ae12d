#pragma once
// One open key of the key store (platform/registry_store.h), with typed
// value access: what the Windows code did with an HKEY.
//
// Open modes: 0 opens an existing key for reading; 1 opens an existing key
// for reading and writing; 2 creates the key when missing (with its
// parents) and opens it for reading and writing.
//
// Full paths start with a root name, case-sensitive, followed by "\":
// "HKLM"/"HKEY_LOCAL_MACHINE", "HKCU"/"HKEY_CURRENT_USER",
// "HKCR"/"HKEY_CLASSES_ROOT" and "HKEY_USERS".
//
// Nothing throws. Reads without an open key (or of a missing value) give
// their default, 0 or nothing; writes without an open key, on a key opened
// for reading, or on a key deleted meanwhile give false. Key and value
// names compare without regard to ASCII case. An empty value name is the
// key's default value.
#include <cstdint>
#include <string>

#include "platform/registry_store.h"
#include "utils/str_utils.h"

class CkrRegistryHelper {
public:
    using root_key = platform::registry_root;

    CkrRegistryHelper();
    CkrRegistryHelper(root_key root, const std::string& subkey, int mode = 0);
    explicit CkrRegistryHelper(const std::string& full_path, int mode = 0);
    virtual ~CkrRegistryHelper();

    // Closes the current key first. False (no key open) for a null root or
    // a missing key without mode 2.
    bool Open(root_key root, const std::string& subkey, int mode = 0);
    void Close();
    bool IsOpen() const { return root_ != root_key::none; }

    // The root named at the start of the path; the path then holds the rest
    // after the root name and its "\". A path that is only a root name gives
    // that root and "". Any other path gives root_key::none and stays as it was.
    static root_key ParseRootKey(std::string& path);

    // Deletes the key with its subkeys and values; false for a null root or
    // a missing key.
    static bool DeleteKey(root_key root, const std::string& subkey);
    static bool DeleteKey(const std::string& full_path);

    // The value's bytes up to the first NUL, or the default.
    std::string GetString(const std::string& value_name, const std::string& default_value = std::string()) const;
    // A string value of the text's bytes (no terminating NUL).
    bool SetString(const std::string& value_name, const std::string& text);
    // Appends each NUL-terminated item of the value, stopping at the first
    // empty one; nothing when the value cannot be read.
    void GetStringList(const std::string& value_name, string_list& list) const;
    // The 32-bit value; 0 when it cannot be read or holds more than 4 bytes.
    uint32_t GetDWord(const std::string& value_name) const;
    bool GetBool(const std::string& value_name) const { return GetDWord(value_name) != 0; }
    bool SetDWord(const std::string& value_name, uint32_t value);
    bool SetBool(const std::string& value_name, bool value) { return SetDWord(value_name, value ? 1 : 0); }
    // Zero-fills `size` bytes of the buffer, then copies the value into it
    // and sets size to the value's size. When the value is larger than the
    // buffer nothing is copied, size becomes the needed size and the result
    // is false (as the Windows call reports "more data").
    bool GetBinary(const std::string& value_name, void* buffer, uint32_t& size) const;
    bool SetBinary(const std::string& value_name, const void* data, uint32_t size);
    bool DeleteValue(const std::string& value_name);

    // Append the names of the key's values, or of its direct subkeys, in
    // their order of creation.
    void EnumValues(string_list& list) const;
    void EnumKeys(string_list& list) const;

private:
    bool read(const std::string& value_name, platform::registry_value& out) const;
    bool write(const std::string& value_name, uint32_t type, const std::string& data);

    platform::registry_store store_;
    root_key root_ = root_key::none;
    std::string path_;
    bool writable_ = false;
};
