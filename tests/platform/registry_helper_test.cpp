/*
 * Tests CkrRegistryHelper, a Windows-style registry interface whose keys and values are kept in a
 * store under the test's temporary application data folder. ParseRootKey removes a root prefix
 * from a path in place and returns the root. Open and the constructors take a root, a subkey and a
 * mode: in the tests, modes 0 and 1 fail on a missing key while mode 2 creates it, and mode 0
 * refuses writes. Key and value names match regardless of case, but root prefixes do not. Values
 * keep their types, so a typed read of a value of another shape gives the default.
 */
#include "platform/CkrRegistryHelper.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

using namespace std::string_literals;
using root = CkrRegistryHelper::root_key;

// temp_folder points the application data folder, and so the key store, here.
class RegistryHelper : public kr_test::temp_folder_test {};

// A prefix counts only in its exact upper-case spelling and only when a backslash or the end of
// the text follows it; "HKLMX", "HKU" and "hklm" leave the path as it was and return none. A bare
// "HKLM" leaves an empty rest.
TEST_F(RegistryHelper, ParseRootKey) {
    struct {
        std::string path;
        root expected;
        std::string rest;
    } cases[] = {
        {"HKLM\\SOFTWARE\\X", root::local_machine, "SOFTWARE\\X"},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE", root::local_machine, "SOFTWARE"},
        {"HKCU\\a", root::current_user, "a"},
        {"HKEY_CURRENT_USER\\a", root::current_user, "a"},
        {"HKCR\\.htm", root::classes_root, ".htm"},
        {"HKEY_CLASSES_ROOT\\x", root::classes_root, "x"},
        {"HKEY_USERS\\S-1", root::users, "S-1"},
        {"HKLM", root::local_machine, ""},
        {"hklm\\SOFTWARE\\X", root::none, "hklm\\SOFTWARE\\X"},
        {"HKLMX\\a", root::none, "HKLMX\\a"},
        {"HKU\\a", root::none, "HKU\\a"},
    };
    for (auto& c : cases) {
        std::string p = c.path;
        EXPECT_EQ(CkrRegistryHelper::ParseRootKey(p), c.expected) << c.path;
        EXPECT_EQ(p, c.rest) << c.path;
    }
}

// Modes 0 and 1 fail while the key is missing, and a none root fails even in mode 2.
TEST_F(RegistryHelper, OpenModes) {
    CkrRegistryHelper reg;
    EXPECT_FALSE(reg.Open(root::local_machine, "SOFTWARE\\Korvelandine", 0));
    EXPECT_FALSE(reg.IsOpen());
    EXPECT_FALSE(reg.Open(root::local_machine, "SOFTWARE\\Korvelandine", 1));
    EXPECT_FALSE(reg.Open(root::none, "SOFTWARE", 2));
    ASSERT_TRUE(reg.Open(root::local_machine, "SOFTWARE\\Korvelandine", 2));
    EXPECT_TRUE(reg.SetString("Installation Directory", "/opt/korvelandine"));

    CkrRegistryHelper reader("HKLM\\SOFTWARE\\KORVELANDINE", 0);
    ASSERT_TRUE(reader.IsOpen());
    // The key path is upper case and the value name lower case, yet the value written through reg
    // is found.
    EXPECT_EQ(reader.GetString("installation directory"), "/opt/korvelandine");
    // Opened for reading: writes fail and change nothing.
    EXPECT_FALSE(reader.SetString("Installation Directory", "/tmp"));
    EXPECT_FALSE(reader.DeleteValue("Installation Directory"));
    EXPECT_EQ(reader.GetString("Installation Directory"), "/opt/korvelandine");

    // The same path with a lower-case root prefix does not open, because ParseRootKey does not
    // accept "hklm".
    CkrRegistryHelper lower("hklm\\SOFTWARE\\Korvelandine", 2);
    EXPECT_FALSE(lower.IsOpen());
}

// With no key open, every read returns its default, the lists passed in keep their contents, and
// every write fails.
TEST_F(RegistryHelper, NoKeyOpen) {
    CkrRegistryHelper reg;
    EXPECT_EQ(reg.GetString("x", "dflt"), "dflt");
    EXPECT_EQ(reg.GetDWord("x"), 0u);
    EXPECT_FALSE(reg.GetBool("x"));
    string_list list{"keep"};
    reg.GetStringList("x", list);
    reg.EnumValues(list);
    reg.EnumKeys(list);
    EXPECT_EQ(list, string_list{"keep"});
    EXPECT_FALSE(reg.SetString("x", "y"));
    EXPECT_FALSE(reg.SetDWord("x", 1));
    EXPECT_FALSE(reg.SetBinary("x", "a", 1));
    EXPECT_FALSE(reg.DeleteValue("x"));
    unsigned char buf[4] = {1, 2, 3, 4};
    uint32_t size = 4;
    EXPECT_FALSE(reg.GetBinary("x", buf, size));
    EXPECT_EQ(buf[0], 0);  // zero-filled all the same
}

TEST_F(RegistryHelper, TypedValuesPersist) {
    {
        CkrRegistryHelper w(root::current_user, "Software\\Test", 2);
        ASSERT_TRUE(w.IsOpen());
        // 3000 characters ending in 'z' show that a long string is read back whole.
        std::string big(3000, 'x');
        big[2999] = 'z';
        EXPECT_TRUE(w.SetString("big", big));
        EXPECT_TRUE(w.SetString("", "default value"));
        EXPECT_TRUE(w.SetDWord("n", 0xDEADBEEF));
        EXPECT_TRUE(w.SetBool("flag", true));
        const unsigned char bin[] = {0, 1, 2, 255, 0};
        EXPECT_TRUE(w.SetBinary("bin", bin, sizeof(bin)));
        // A multi-string: items a, b, an empty one, then c.
        platform::registry_store store;
        EXPECT_TRUE(
            store.set_value(root::current_user, "Software\\Test", "multi", platform::reg_multi_sz, "a\0b\0\0c\0\0"s));
        // Opening Sub in mode 2 creates the subkey that EnumKeys later lists.
        CkrRegistryHelper sub(root::current_user, "Software\\Test\\Sub", 2);
        EXPECT_TRUE(sub.IsOpen());
    }
    CkrRegistryHelper r("HKCU\\Software\\Test");
    ASSERT_TRUE(r.IsOpen());
    std::string big = r.GetString("big");
    EXPECT_EQ(big.size(), 3000u);
    EXPECT_EQ(big.back(), 'z');
    EXPECT_EQ(r.GetString(""), "default value");
    // Asking for "N" finds the value stored as "n".
    EXPECT_EQ(r.GetDWord("N"), 0xDEADBEEFu);
    EXPECT_TRUE(r.GetBool("flag"));
    EXPECT_EQ(r.GetString("missing", "d"), "d");
    string_list items;
    r.GetStringList("multi", items);
    EXPECT_EQ(items, (string_list{"a", "b"}));
    EXPECT_EQ(r.GetDWord("big"), 0u);  // more than 4 bytes

    unsigned char buf[8];
    uint32_t size = sizeof(buf);
    // The 5-byte value fits in 8 bytes: size is set to 5, and the 3 bytes after the value come
    // back zeroed.
    ASSERT_TRUE(r.GetBinary("bin", buf, size));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 8), "\0\1\2\xff\0\0\0\0"s);
    // Too small a buffer: nothing is copied past it, the needed size comes back.
    unsigned char small[3] = {9, 9, 9};
    uint32_t small_size = 3;
    EXPECT_FALSE(r.GetBinary("bin", small, small_size));
    EXPECT_EQ(small_size, 5u);

    string_list names;
    r.EnumValues(names);
    // Value names come back in the order they were written, including the empty default name.
    EXPECT_EQ(names, (string_list{"big", "", "n", "flag", "bin", "multi"}));
    string_list keys;
    r.EnumKeys(keys);
    EXPECT_EQ(keys, string_list{"Sub"});

    // Mode 1 opens the key, which already exists, for writing; deleting "BIG" removes "big".
    CkrRegistryHelper w("HKCU\\Software\\Test", 1);
    EXPECT_TRUE(w.DeleteValue("BIG"));
    EXPECT_EQ(r.GetString("big", "gone"), "gone");
    // Deleting the key removes its subkey Sub too, as the check on Sub below shows. w stays open,
    // but its writes now fail.
    EXPECT_TRUE(CkrRegistryHelper::DeleteKey("HKCU\\Software\\Test"));
    EXPECT_FALSE(w.SetString("x", "y"));  // the key went away meanwhile
    EXPECT_FALSE(CkrRegistryHelper::DeleteKey(root::none, "Software"));
    EXPECT_FALSE(CkrRegistryHelper(root::current_user, "Software\\Test\\Sub").IsOpen());
}
