// Sort keys without leading articles, the UNPREFIXED collation and the
// containers_first function.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "library/CppSQLite3Exception.h"
#include "library/database_statement.h"
#include "library/sort_keys.h"
#include "tests/library/media_db_fixture.h"

namespace {

using kr_test::media_db_test;

// "L'" has no trailing space, so "L'Amour" loses "l'" with nothing after it to trim.
const string_list default_prefixes{"The", "Das", "Le", "La", "Les", "L'"};

// The prefix list is set through free functions and persists between tests, so each test starts
// from the defaults and ends with an empty list.
class SortKeysTest : public ::testing::Test {
protected:
    void SetUp() override { set_mute_prefixes(default_prefixes); }
    void TearDown() override { set_mute_prefixes({}); }
};

// A key is lower-cased, with accents removed and a leading article dropped only when it is a whole
// word: "Theatre" keeps its "the" and "the Sea" matches despite case. Both entry points must give
// the same key, and an empty title gives an empty key.
TEST_F(SortKeysTest, KeysDropTheLeadingArticleCaseAndAccents) {
    const std::pair<const char*, const char*> cases[] = {
        {"The Night", "night"}, {"L'Amour", "amour"}, {"Les Étoiles", "etoiles"},
        {"Theatre", "theatre"}, {"the Sea", "sea"},   {"ÉCOLE", "ecole"},
        {"Das Boot", "boot"},   {"Autumn", "autumn"}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, unprefixed_title(std::string(c.first))) << c.first;
        EXPECT_EQ(c.second, strip_mute_prefix(c.first)) << c.first;
    }
}

TEST_F(SortKeysTest, PrefixListIsTrimmedLoweredAndReplacedWhole) {
    // The comma operator empties the list first. With no articles the key is still lower-cased:
    // "the night".
    EXPECT_EQ("the night", (set_mute_prefixes({}), unprefixed_title(std::string("The Night"))));
    // Entries are trimmed and lower-cased, and blank ones are dropped, leaving {"la"}. Each call
    // replaces the whole list, which is why "The" is no longer muted.
    set_mute_prefixes({" la ", "", "  "});
    EXPECT_EQ((string_set{"la"}), mute_prefixes());
    EXPECT_EQ("vie", unprefixed_title(std::string("La Vie")));
    EXPECT_EQ("the night", unprefixed_title(std::string("The Night")));
    // A key computed for the old list is not reused after a change.
    set_mute_prefixes({"The"});
    EXPECT_EQ("la vie", unprefixed_title(std::string("La Vie")));
    EXPECT_EQ("night", unprefixed_title(std::string("The Night")));
}

// Comparison works on keys, so articles, case and accents don't count. "Ärger" folds to "arger"
// and so sorts before "zebra", and a shorter key that is a prefix of a longer one sorts first.
TEST_F(SortKeysTest, ComparisonOrdersByKeyBytes) {
    EXPECT_LT(compare_unprefixed("Autumn", "The Night"), 0);
    EXPECT_LT(compare_unprefixed("The Night", "the Sea"), 0);
    EXPECT_EQ(0, compare_unprefixed("Étoile", "etoile"));
    EXPECT_EQ(0, compare_unprefixed("ABBA", "abba"));
    EXPECT_LT(compare_unprefixed("abc", "abcd"), 0);
    EXPECT_GT(compare_unprefixed("zebra", "Ärger"), 0);
    // The lead byte 0xE3 is above 'z' (0x7A) only when bytes compare as unsigned.
    EXPECT_LT(compare_unprefixed("z", "\xE3\x81\x82"), 0);  // bytes compared unsigned
}

// Another thread swaps the list between {"The"} and {"Les"} 200 times. Every key computed
// meanwhile must match one whole list: "les" under {"The"} or "the les" under {"Les"}, where "Les"
// is not leading.
TEST_F(SortKeysTest, KeysStayRightWhileThePrefixesChangeUnderLoad) {
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; i < 200; ++i) set_mute_prefixes(i % 2 ? string_list{"The"} : string_list{"Les"});
        set_mute_prefixes({"The"});
        stop = true;
    });
    while (!stop) {
        const std::string key = unprefixed_title(std::string("The Les"));
        EXPECT_TRUE(key == "les" || key == "the les") << key;
    }
    changer.join();
    // The changer ended on {"The"}, so the key is settled as "les".
    EXPECT_EQ("les", unprefixed_title(std::string("The Les")));
}

class SqlFunctionsTest : public media_db_test {
protected:
    void SetUp() override {
        // The prefix list is in place before the base SetUp opens the database.
        set_mute_prefixes(default_prefixes);
        media_db_test::SetUp();
    }
    void TearDown() override { set_mute_prefixes({}); }
};

// containers_first puts 4 and 10 in group 1 and 1, 3 and 11 in group 2. NULL, text, real and blob
// arguments give NULL, while the integers 0, 12 and -1 raise an error that reaches the caller as
// CppSQLite3Exception.
TEST_F(SqlFunctionsTest, ContainersFirstGroupsObjectTypes) {
    CppSQLite3Query q = db.execute_query(
        "select containers_first(4), containers_first(10), containers_first(1), containers_first(3), "
        "containers_first(11), containers_first(NULL) is null, containers_first('abc') is null, "
        "containers_first(2.5) is null, containers_first(x'01') is null;");
    const int expected[] = {1, 1, 2, 2, 2, 1, 1, 1, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(expected[i], q.getIntField(i)) << i;
    for (const char* bad : {"0", "12", "-1"}) {
        EXPECT_THROW(db.execute_query(std::string("select containers_first(") + bad + ");"), CppSQLite3Exception)
            << bad;
    }
}

TEST_F(SqlFunctionsTest, UnprefixedCollationSortsTitlesWithoutArticles) {
    for (const char* title : {"The Night", "Autumn", "the Sea", "Les Étoiles", "Ending"}) {
        add(std::string("/m/") + title, object_type_audio_track, 1, title);
    }
    // "Les Étoiles" sorts as "etoiles", between "Ending" (since n comes before t) and the two
    // titles that become "night" and "sea".
    EXPECT_EQ((std::vector<std::string>{"Autumn", "Ending", "Les Étoiles", "The Night", "the Sea"}),
              texts("select TITLE from MEDIA where ID>1000 order by lower(TITLE) COLLATE UNPREFIXED"));
    // The collation folds accents in equality as well as in order.
    EXPECT_EQ(1, scalar("select 'Étoile' = 'etoile' COLLATE UNPREFIXED"));
}

}  // namespace
