/*
 * Tests a file-backed registry_store. Each test builds stores on one text file in its own
 * temporary folder, writes keys and values through one object, and reads them back through that
 * object or another. The checks cover lookups that ignore case yet report the stored spelling, a
 * separate tree per root, value names kept in creation order, and create_key making missing
 * parents. They also cover recursive delete_key, refusal to touch a file in a foreign format,
 * several stores writing the same file from threads, and how default_file picks its path from the
 * environment.
 */
#include "platform/registry_store.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/file_utils.h"

using namespace platform;
using namespace std::string_literals;

// The temp-folder base gives each test a folder of its own, so stores in different tests never
// share a file.
class RegistryStore : public kr_test::temp_folder_test {
protected:
    // Every store in a test opens this same path, which is how data written by one object becomes
    // visible to the next.
    std::string file() { return tmp.file("reg/store.txt"); }
};

TEST_F(RegistryStore, ValuesPersistAcrossObjectsCaseInsensitively) {
    {
        // The inner scope destroys a before b opens the file, so everything b reads must have come
        // through the file.
        registry_store a(file());
        // A fresh file has no keys, so create_key has to run first; set_value on a missing key
        // fails (see KeysAndSubkeys).
        EXPECT_FALSE(a.key_exists(registry_root::local_machine, "SOFTWARE\\Korvelandine"));
        ASSERT_TRUE(a.create_key(registry_root::local_machine, "SOFTWARE\\Korvelandine"));
        ASSERT_TRUE(a.set_value(registry_root::local_machine, "SOFTWARE\\Korvelandine", "Installation Directory",
                                reg_sz, "/opt/kr"));
        // Odd bytes in names and data survive the file.
        ASSERT_TRUE(a.set_value(registry_root::local_machine, "software\\korvelandine", "tab\there\n%", reg_binary,
                                "\0\1\xff\t\n"s));
        // An empty value name is kept, found and listed like any other name.
        ASSERT_TRUE(a.set_value(registry_root::local_machine, "software\\korvelandine", "", reg_sz, "default"));
        ASSERT_TRUE(a.set_value(registry_root::local_machine, "software\\korvelandine", "-", reg_sz, "dash"));
    }
    registry_store b(file());
    registry_value v;
    // Both the key path and the value name differ in case from what was written, yet the lookup
    // matches, and v.name gives back the spelling of the first set_value, not the one asked for.
    ASSERT_TRUE(b.get_value(registry_root::local_machine, "Software\\KORVELANDINE", "installation directory", v));
    EXPECT_EQ(v.type, reg_sz);
    EXPECT_EQ(v.data, "/opt/kr");
    EXPECT_EQ(v.name, "Installation Directory");
    ASSERT_TRUE(b.get_value(registry_root::local_machine, "Software\\Korvelandine", "TAB\tHERE\n%", v));
    EXPECT_EQ(v.data, "\0\1\xff\t\n"s);
    ASSERT_TRUE(b.get_value(registry_root::local_machine, "Software\\Korvelandine", "", v));
    EXPECT_EQ(v.data, "default");
    ASSERT_TRUE(b.get_value(registry_root::local_machine, "Software\\Korvelandine", "-", v));
    EXPECT_EQ(v.data, "dash");
    // Another root is another tree.
    EXPECT_FALSE(b.get_value(registry_root::current_user, "Software\\Korvelandine", "", v));
    std::vector<std::string> names;
    ASSERT_TRUE(b.list_values(registry_root::local_machine, "SOFTWARE\\Korvelandine", names));
    // Names come back in creation order with their original case, even though three were written
    // through a lowercase key path.
    EXPECT_EQ(names, (std::vector<std::string>{"Installation Directory", "tab\there\n%", "", "-"}));
    // Replacing keeps the value's place; deleting removes it.
    ASSERT_TRUE(
        b.set_value(registry_root::local_machine, "SOFTWARE\\Korvelandine", "INSTALLATION directory", reg_sz, "/srv"));
    // The first delete of "-" succeeds; the next line finds nothing left and gets false.
    ASSERT_TRUE(b.delete_value(registry_root::local_machine, "SOFTWARE\\Korvelandine", "-"));
    EXPECT_FALSE(b.delete_value(registry_root::local_machine, "SOFTWARE\\Korvelandine", "-"));
    ASSERT_TRUE(b.list_values(registry_root::local_machine, "SOFTWARE\\Korvelandine", names));
    // "Installation Directory" keeps its first place and its first spelling after being
    // overwritten as "INSTALLATION directory".
    EXPECT_EQ(names, (std::vector<std::string>{"Installation Directory", "tab\there\n%", ""}));
}

TEST_F(RegistryStore, KeysAndSubkeys) {
    registry_store s(file());
    // set_value never creates keys, so it fails on a path nothing has made yet.
    EXPECT_FALSE(s.set_value(registry_root::local_machine, "A\\B", "x", reg_sz, "1"));  // no such key
    // Missing parents are made too: after this call A and A\B exist, which the key_exists check
    // below relies on.
    ASSERT_TRUE(s.create_key(registry_root::local_machine, "A\\B\\C"));
    // Leading, trailing and doubled backslashes are dropped, and "a" matches the existing "A", so
    // this call adds only D under A; the listing below shows the stored spellings "A", "B" and
    // "D".
    ASSERT_TRUE(s.create_key(registry_root::local_machine, "\\a\\\\D\\"));
    EXPECT_TRUE(s.key_exists(registry_root::local_machine, "a\\b"));
    std::vector<std::string> names;
    ASSERT_TRUE(s.list_subkeys(registry_root::local_machine, "A", names));
    EXPECT_EQ(names, (std::vector<std::string>{"B", "D"}));
    // An empty path lists the top-level keys of the root.
    ASSERT_TRUE(s.list_subkeys(registry_root::local_machine, "", names));
    EXPECT_EQ(names, (std::vector<std::string>{"A"}));
    // A missing key gives false rather than an empty list.
    EXPECT_FALSE(s.list_subkeys(registry_root::local_machine, "Z", names));
    // The value under C makes the delete below remove a key that still holds values, one level
    // down.
    ASSERT_TRUE(s.set_value(registry_root::local_machine, "A\\B\\C", "v", reg_dword, "\1\0\0\0"s));
    // Deletion is recursive: C goes with B, while the sibling D stays.
    ASSERT_TRUE(s.delete_key(registry_root::local_machine, "a\\B"));
    EXPECT_FALSE(s.key_exists(registry_root::local_machine, "A\\B\\C"));
    EXPECT_TRUE(s.key_exists(registry_root::local_machine, "A\\D"));
    EXPECT_FALSE(s.delete_key(registry_root::local_machine, "A\\B"));
    // The root itself, given as an empty path, cannot be deleted.
    EXPECT_FALSE(s.delete_key(registry_root::local_machine, ""));
    // registry_root::none is refused even for creation.
    EXPECT_FALSE(s.create_key(registry_root::none, "A"));
}

TEST_F(RegistryStore, AFileItCannotReadIsNeverOverwritten) {
    std::string foreign = "something else entirely\n";
    tmp.write_file("reg/store.txt", foreign);
    registry_store s(file());
    // The store cannot parse the file, so it refuses the write instead of replacing the file with
    // a fresh one.
    EXPECT_FALSE(s.create_key(registry_root::local_machine, "A"));
    EXPECT_FALSE(s.key_exists(registry_root::local_machine, "A"));
    EXPECT_EQ(read_text_file(file()), foreign);
}

// Four threads each add 20 distinct names such as "2-13" through separate objects on one file. All
// 80 must be there afterwards, so no writer may save over another's additions from a stale copy.
TEST_F(RegistryStore, ConcurrentWritersLoseNothing) {
    registry_store s(file());
    ASSERT_TRUE(s.create_key(registry_root::current_user, "K"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            // An object per thread means the writers can coordinate only through the file, not
            // through a lock inside one object.
            registry_store mine(file());
            for (int i = 0; i < 20; ++i) {
                mine.set_value(registry_root::current_user, "K", std::to_string(t) + "-" + std::to_string(i), reg_sz,
                               "x");
            }
        });
    }
    for (auto& th : threads) th.join();
    std::vector<std::string> names;
    // s was opened before the threads ran and still sees their 80 values, so its reads go to the
    // file rather than to a copy loaded at construction.
    ASSERT_TRUE(s.list_values(registry_root::current_user, "K", names));
    EXPECT_EQ(names.size(), 80u);
}

// Without KORVELANDINE_REGISTRY the path lies under the redirected application data folder; with
// it, the variable's value is returned unchanged. It is unset at the end so later tests see the
// default again.
TEST_F(RegistryStore, DefaultLocationFollowsTheEnvironment) {
    // temp_folder moved the application data folder here.
    EXPECT_EQ(registry_store::default_file(), tmp.path() + "korvelandine/registry.txt");
    ::setenv("KORVELANDINE_REGISTRY", file().c_str(), 1);
    EXPECT_EQ(registry_store::default_file(), file());
    ::unsetenv("KORVELANDINE_REGISTRY");
}
