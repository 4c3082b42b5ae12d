/*
 * Pins down the behaviour of the str_utils helpers with gtest cases, most of them table-driven
 * loops that print their inputs on failure. replace_all and ireplace_all are also checked against
 * reference_replace on 20000 pseudo-random inputs from a fixed seed, so any mismatch reproduces.
 * The resource test installs a lookup and puts nullptr back before it ends. The logging test opens
 * and closes the process-wide logger. Both therefore touch state that other tests share.
 */
#include "utils/str_utils.h"

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/logger.h"
#include "tests/support/temp_folder.h"

namespace su = str_utils;
using namespace std::string_literals;

// Only ASCII letters change case, and multi-byte UTF-8 sequences pass through byte for byte.
// equals and iequals stop at the first NUL, so the tails after an embedded NUL never take part.
TEST(StrUtils, CaseChangesAsciiOnly) {
    EXPECT_EQ(su::to_lower("AbC-\xC3\x89Z"), "abc-\xC3\x89z");
    EXPECT_EQ(su::to_upper("abc-\xC3\xA9z"), "ABC-\xC3\xA9Z");
    EXPECT_TRUE(su::iequals("Music", "mUSIC"));
    EXPECT_FALSE(su::iequals("\xC3\x89", "\xC3\xA9"));  // É and é are not folded
    EXPECT_TRUE(su::equals("ab\0x"s, "ab\0y"s));        // compared up to the first NUL
    EXPECT_FALSE(su::equals("ab", "abc"));
    EXPECT_TRUE(su::iequals("AB\0x"s, "ab"));
}

// Only the given character is stripped, and a string made of nothing else trims to empty.
TEST(StrUtils, Trim) {
    EXPECT_EQ(su::trim("  a b  ", ' '), "a b");
    EXPECT_EQ(su::trim_left("xxaxx", 'x'), "axx");
    EXPECT_EQ(su::trim_right("xxaxx", 'x'), "xxa");
    EXPECT_EQ(su::trim("    ", ' '), "");
}

// An empty part is both a prefix and a suffix of any text, including the empty one. A part longer
// than the text never matches, and "abab" shows that both ends can match the same part.
TEST(StrUtils, PrefixAndSuffixRules) {
    struct {
        const char* text;
        const char* part;
        bool starts;
        bool ends;
    } cases[] = {
        {"", "", true, true},       {"", "a", false, false},    {"abc", "", true, true},
        {"abc", "ab", true, false}, {"abc", "bc", false, true}, {"abc", "xabc", false, false},
        {"abab", "ab", true, true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(su::starts_with(c.text, c.part), c.starts) << c.text << " / " << c.part;
        EXPECT_EQ(su::ends_with(c.text, c.part), c.ends) << c.text << " / " << c.part;
    }
    // istarts_with folds case but still fails when the text is shorter than the prefix.
    EXPECT_TRUE(su::istarts_with("HTTP/1.1", "http/"));
    EXPECT_FALSE(su::istarts_with("HT", "http"));
    // When the prefix is absent, remove_prefix returns the text unchanged rather than empty.
    EXPECT_EQ(su::remove_prefix("/music/a", "/music"), "/a");
    EXPECT_EQ(su::remove_prefix("/video/a", "/music"), "/video/a");
    EXPECT_EQ(su::remove_suffix("a.tmp", ".tmp"), "a");
}

TEST(StrUtils, SearchAndBetween) {
    // The search starts at 2, so the "bc" at 1 is skipped and 4 is returned. find_end returns
    // where the last match begins (3), not where it ends.
    EXPECT_EQ(su::find("abcabc", "bc", 2), 4u);
    EXPECT_EQ(su::find("abc", "x"), std::string::npos);
    EXPECT_EQ(su::find_end("abcabc", "bc"), 3u);
    EXPECT_EQ(su::find_end("abc", "x"), std::string::npos);
    EXPECT_EQ(su::ifind("Hello WORLD", "world"), 6u);
    // From a start of 1 only "bc" remains, which is too short for a three-character needle, so the
    // result is npos.
    EXPECT_EQ(su::ifind("abc", "ABC", 1), std::string::npos);
    EXPECT_TRUE(su::icontains("Content-Type", "TYPE"));
    EXPECT_TRUE(su::contains("abc", ""));
    // The fourth argument picks the zero-based occurrence of the opening marker. When the closing
    // marker is missing, the rest of the text is returned; when the opening one is missing, the
    // result is empty.
    EXPECT_EQ(su::between("<a>x</a><a>y</a>", "<a>", "</a>"), "x");
    EXPECT_EQ(su::between("<a>x</a><a>y</a>", "<a>", "</a>", 1), "y");
    EXPECT_EQ(su::between("key=value", "=", ";"), "value");
    EXPECT_EQ(su::between("key", "=", ";"), "");
}

// After a match the search resumes at its position plus one plus however much the replacement grew
// the text. With "aa" -> "ba" on "aaa", the first pass gives "baa" and resumes at 1, where "aa"
// matches again: "bba". An empty needle inserts the replacement before each character and at the
// end. A removal resumes where the match was, so "aab" loses both a's.
TEST(StrUtils, ReplaceAllResumeRule) {
    struct {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"a.b.c", ".", "\\.", "a\\.b\\.c"},
        {"aaa", "a", "aa", "aaaaaa"},
        {"aaa", "aa", "ba", "bba"},
        {"abab", "ab", "b", "bb"},
        {"ab", "", "X", "XaXbX"},
        {"ab", "", "", "ab"},
        {"", "a", "b", ""},
        {"abc", "abcd", "x", "abc"},
        {"aab", "a", "", "b"},  // removal leaves no neighbour behind
        {"a  b", " ", "", "ab"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(su::replace_all(c.text, c.from, c.to), c.result) << c.text << " " << c.from << "->" << c.to;
    }
    // Matching ignores case but the replacement is inserted as given, and it is not searched
    // again: "AaA" becomes three "Aa".
    EXPECT_EQ(su::ireplace_all("The THE the", "the", "a"), "a a a");
    EXPECT_EQ(su::ireplace_all("AaA", "a", "Aa"), "AaAaAa");
    EXPECT_EQ(su::escape_backslashes("C:\\x\\y"), "C:\\\\x\\\\y");
}

// The replace loop written the plain way, one std::string::replace per match,
// to check the one-pass version against.
std::string reference_replace(const std::string& text, const std::string& from, const std::string& to, bool fold) {
    // With an empty needle and an empty replacement the position would never advance, so the text
    // is returned at once.
    if (from.empty() && to.empty()) return text;
    std::string result = text;
    // hay receives the same replacements as result, so match positions found in the (possibly
    // lower-cased) copy stay valid in result.
    std::string hay = fold ? su::to_lower(text) : text;
    std::string needle = fold ? su::to_lower(from) : from;
    std::size_t start = 0;
    // start may equal the size, so an empty needle still matches once at the very end.
    while (start <= hay.size() && hay.size() - start >= needle.size()) {
        std::size_t p = needle.empty() ? start : hay.find(needle, start);
        if (p == std::string::npos) break;
        result.replace(p, from.size(), to);
        hay.replace(p, from.size(), to);
        // Keeping start at p lets a match begin right where a removed one did. Otherwise the
        // search skips past p and the growth: "a" -> "aa" at p=0 resumes at 2, past the inserted
        // "a".
        if (to.empty()) {
            start = p;
        } else {
            start = to.size() <= from.size() ? p + 1 : p + 1 + (to.size() - from.size());
        }
    }
    return result;
}

// The fixed seed gives the same inputs on every run. ASSERT stops at the first mismatch and prints
// its inputs.
TEST(StrUtils, ReplaceAllAgreesWithThePlainLoop) {
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        // Each call advances the generator and returns a value in [0, n) taken from the state's
        // upper bits.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto word = [&](unsigned min, unsigned max) {
        std::string w;
        // The length is min plus 0..max-min. Drawing from only a, A, b and B makes matches
        // frequent and gives case folding something to do.
        for (unsigned k = min + next(max - min + 1); k > 0; --k) w += "aAbB"[next(4)];
        return w;
    };
    for (int i = 0; i < 20000; ++i) {
        // from has 1 to 3 characters and is never empty, while to may be empty, which exercises
        // removal.
        std::string text = word(0, 12), from = word(1, 3), to = word(0, 4);
        ASSERT_EQ(su::replace_all(text, from, to), reference_replace(text, from, to, false))
            << text << " " << from << "->" << to;
        ASSERT_EQ(su::ireplace_all(text, from, to), reference_replace(text, from, to, true))
            << text << " " << from << "->" << to << " (ignoring case)";
    }
}

// Matching is case-sensitive, "?" takes exactly one character, a dot is literal, and "[ab]" and
// "(nfo|txt)" act as a set and an alternation.
TEST(StrUtils, WildcardMatch) {
    struct {
        const char* text;
        const char* pattern;
        bool match;
    } cases[] = {
        {"song.mp3", "*.mp3", true},    {"songXmp3", "*.mp3", false}, {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},     {"A.MP3", "*.mp3", false},    {"Thumbs.db", "Thumbs.db", true},
        {"b.jpg", "[ab].jpg", true},    {"c.jpg", "[ab].jpg", false}, {".mediaignore", ".*", true},
        {"x.nfo", "*.(nfo|txt)", true},
    };
    for (auto& c : cases) EXPECT_EQ(su::wildcard_match(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
}

// A malformed pattern yields false without throwing, both on first use and when used again.
TEST(StrUtils, InvalidWildcardPatternMatchesNothingAndDoesNotThrow) {
    for (const char* bad : {"[a", "(", "a)", "a{2"}) {
        EXPECT_NO_THROW(EXPECT_FALSE(su::wildcard_match("a", bad))) << bad;
        EXPECT_NO_THROW(EXPECT_FALSE(su::wildcard_match("[a", bad))) << bad;  // cached failure, still false
    }
}

// Eight threads match the same 20 patterns at once. Each thread writes only its own slot in hits,
// so the counters need no lock. Each count must reach 500.
TEST(StrUtils, WildcardMatchFromManyThreads) {
    std::vector<std::thread> threads;
    std::vector<int> hits(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &hits] {
            for (int i = 0; i < 500; ++i) {
                std::string pattern = "*." + std::to_string(i % 20);
                if (su::wildcard_match("f." + std::to_string(i % 20), pattern)) ++hits[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int h : hits) EXPECT_EQ(h, 500);
}

// Output is capped: a 32767-character result comes back whole, while a 40000-character one is cut
// to 32767 and its trailing "!" is lost. check_format throws on the %I64 modifier, which only
// format64 rewrites.
TEST(StrUtils, Format) {
    EXPECT_EQ(su::format("%05d|%s", 42, "x"), "00042|x");
    EXPECT_EQ(su::format64("%I64d/%I64u", static_cast<long long>(INT64_MIN), 18446744073709551615ULL),
              "-9223372036854775808/18446744073709551615");
    EXPECT_EQ(su::format64("Model I64 %5I64d", 7LL), "Model I64     7");  // only the modifier is rewritten
    EXPECT_EQ(su::format("%" PRId64, INT64_C(5000000000)), "5000000000");
    EXPECT_EQ(su::format(std::string("%d-%s"), 3, "y"), "3-y");
    EXPECT_EQ(su::format("a%cb", 0), "a");  // ends at the first NUL
    std::string exact(32767, 'z');
    EXPECT_EQ(su::format("%s", exact.c_str()), exact);
    std::string longer(40000, 'z');
    EXPECT_EQ(su::format("%s!", longer.c_str()), exact);  // cut, never overrun
    EXPECT_THROW(su::check_format("%I64d"), std::runtime_error);
    EXPECT_NO_THROW(su::check_format("%lld"));
}

// Before any lookup is installed, and for any id the lookup maps to nullptr, the string is empty
// and format_resource yields empty too.
TEST(StrUtils, ResourceStringsComeFromTheInstalledTable) {
    EXPECT_EQ(su::load_resource_string(101), "");
    su::set_resource_lookup([](unsigned id) -> const char* { return id == 101 ? "%d files in %s" : nullptr; });
    EXPECT_EQ(su::load_resource_string(101), "%d files in %s");
    EXPECT_EQ(su::load_resource_string(102), "");
    EXPECT_EQ(su::format_resource(101, 3, "Music"), "3 files in Music");
    EXPECT_EQ(su::format_resource(102, 3), "");
    // Clearing the lookup keeps it from reaching later tests.
    su::set_resource_lookup(nullptr);
}

// parse_int skips leading characters until a sign or digit, so "abc-12x" gives -12. Out-of-range
// values clamp to INT_MAX or INT_MIN, and a lone sign gives 0. parse_float likewise reads "v.5" as
// 0.5, accepts an exponent, ignores a dangling "e", and gives 0 for hex and inf.
TEST(StrUtils, ParseNumbers) {
    struct {
        const char* text;
        int value;
    } ints[] = {
        {"abc-12x", -12},
        {"+7", 7},
        {"", 0},
        {"none", 0},
        {"  42 ", 42},
        {"-", 0},
        {"99999999999999", INT_MAX},
        {"-99999999999999", INT_MIN},
        {"1080p", 1080},
    };
    for (auto& c : ints) EXPECT_EQ(su::parse_int(c.text), c.value) << c.text;
    struct {
        const char* text;
        float value;
    } floats[] = {
        {"v.5", 0.5f},    {"-2.25", -2.25f}, {"x", 0.0f},    {"fps 29.97", 29.97f},
        {"1e3", 1000.0f}, {"0x10", 0.0f},    {"-inf", 0.0f}, {"3.5e", 3.5f},
    };
    for (auto& c : floats) EXPECT_FLOAT_EQ(su::parse_float(c.text), c.value) << c.text;
}

// Here only white space may precede the number, so "x12" gives 0. leading_number stops taking
// digits before the 64-bit value would overflow: twenty 9s give eighteen. leading_int clamps to 32
// bits, so -3000000000 becomes INT32_MIN.
TEST(StrUtils, LeadingNumbersAsAtoiReadsThem) {
    struct {
        const char* text;
        int64_t number;
        int32_t clamped;
    } cases[] = {
        {"3/12", 3, 3},
        {" \t\n-7x", -7, -7},
        {"+12", 12, 12},
        {"x12", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {"9223372036854775807", INT64_MAX, INT32_MAX},
        {"99999999999999999999", 999999999999999999, INT32_MAX},  // stops before it overflows
        {"-3000000000", -3000000000LL, INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(su::leading_number(c.text), c.number) << c.text;
        EXPECT_EQ(su::leading_int(c.text), c.clamped) << c.text;
    }
}

// The empty string fails, and so does any control character other than tab, CR and LF, DEL
// included. Malformed and truncated sequences fail, while bytes after an embedded NUL are not
// examined.
TEST(StrUtils, IsUtf8) {
    struct {
        std::string text;
        bool utf8;
    } cases[] = {
        {"", false},
        {"abc", true},
        {"a\tb\rc\nd", true},
        {"a\x7F", false},
        {"\x01", false},
        {"\xC3\xA9", true},
        {"\xE9", false},
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xC0\xAF", false},
        {"ab\xC3", false},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x8E\xB5", true},
        {"\xE0\x80\xAF", false},
        {"ok\0\xFF"s, true},
        {"\x80", false},
    };
    for (auto& c : cases) EXPECT_EQ(su::is_utf8(c.text), c.utf8) << testing::PrintToString(c.text);
}

TEST(StrUtils, EncodingConversions) {
    // Valid UTF-8 passes; other bytes are Windows-1252.
    EXPECT_EQ(su::ansi_to_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(su::ansi_to_utf8("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(su::ansi_to_utf8("\x80 \x9F"), "\xE2\x82\xAC \xC5\xB8");
    // Conversion stops at an embedded NUL; utf8_to_ansi and wide_to_ansi below do the same.
    EXPECT_EQ(su::ansi_to_utf8("ab\0cd"s), "ab");
    EXPECT_EQ(su::ensure_utf8("Bj\xF6rk"), "Bj\xC3\xB6rk");
    EXPECT_EQ(su::ensure_utf8("Bj\xC3\xB6rk"), "Bj\xC3\xB6rk");
    // Malformed UTF-8 becomes U+FFFD.
    EXPECT_EQ(su::utf8_to_ansi("a\xFF"
                               "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(su::utf8_to_ansi("a\xE2\x82"), "a\xEF\xBF\xBD");
    EXPECT_EQ(su::utf8_to_ansi("x\0y"s), "x");
    EXPECT_EQ(su::ensure_ansi("\xE9t\xE9"), "\xE9t\xE9");  // not UTF-8: unchanged
    // UTF-16.
    EXPECT_EQ(su::ansi_to_wide("\xC3\xA9\xF0\x9F\x8E\xB5"), (std::u16string{0xE9, 0xD83C, 0xDFB5}));
    EXPECT_EQ(su::wide_to_ansi(std::u16string{0xE9, 0xD83C, 0xDFB5}), "\xC3\xA9\xF0\x9F\x8E\xB5");
    EXPECT_EQ(su::wide_to_ansi(std::u16string{'a', 0xD800, 'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(su::wide_to_ansi(std::u16string{'a', 0, 'b'}), "a");
    // Text round-trips through to_bstr, and an empty string gives an empty result.
    EXPECT_EQ(su::from_bstr(su::to_bstr("Motörhead")), "Motörhead");
    EXPECT_TRUE(su::to_bstr("").empty());
}

// Empty pieces are dropped, so leading, trailing and doubled separators vanish. A multi-character
// separator is matched left to right, so "a---b" leaves "-b". An empty separator returns the whole
// text, and an empty text gives no pieces.
TEST(StrUtils, SplitAndJoin) {
    EXPECT_EQ(su::split(";a;;b;", ";"), (string_list{"a", "b"}));
    EXPECT_EQ(su::split("a--b", "--"), (string_list{"a", "b"}));
    EXPECT_EQ(su::split("a---b", "--"), (string_list{"a", "-b"}));
    EXPECT_EQ(su::split("abc", ""), (string_list{"abc"}));
    EXPECT_TRUE(su::split("", ";").empty());
    EXPECT_EQ(su::join({}, ";"), "");
    EXPECT_EQ(su::join({"a"}, ";"), "a");
    // The separator goes only between items, and any container of strings is accepted.
    EXPECT_EQ(su::join({"80", "8000", "9000-9999"}, ";"), "80;8000;9000-9999");
    EXPECT_EQ(su::join(std::list<std::string>{"a", "b"}, ", "), "a, b");
}

// An article is dropped only as a whole word: "theatre" stays, and "the" alone becomes empty. A
// word with an apostrophe that is not in the set comes back with a space after the apostrophe.
TEST(StrUtils, SortAndSearchKeys) {
    string_set articles{"the", "l'"};
    EXPECT_EQ(su::unprefix("the beatles", articles), "beatles");
    EXPECT_EQ(su::unprefix("l'amour", articles), "amour");
    EXPECT_EQ(su::unprefix("theatre", articles), "theatre");
    EXPECT_EQ(su::unprefix("o'brien", articles), "o' brien");
    EXPECT_EQ(su::unprefix("the", articles), "");
    EXPECT_EQ(su::unprefix("", articles), "");
    // Word matching is case-sensitive. Punctuation such as the parentheses and dash is dropped,
    // and spaces collapse to one.
    EXPECT_EQ(su::remove_words("Song (Live) - Remix", string_set{"Live"}), "Song Remix");
    EXPECT_EQ(su::remove_words("Song (Live) - Remix", string_set{"live"}), "Song Live Remix");
    // With the flag set, ASCII letters are also lower-cased. Letters outside the fold table keep
    // their bytes.
    EXPECT_EQ(su::remove_accents("\xC3\x89l\xC3\xA9phant \xC3\x85ngstr\xC3\xB6m", true), "elephant \xC3\x85ngstrom");
    EXPECT_EQ(su::remove_accents("\xC3\x89l\xC3\xA9phant", false), "Elephant");
    EXPECT_EQ(su::remove_accents("Cr\xE8me", false), "Creme");  // a Latin-1 byte is folded too
    // All 51 folded letters, in table order, and the ones that stay.
    std::u16string accented;
    for (char16_t c : std::u16string(u"àáâãäçèéêëìíîïñòóôõöùúûüýÿÀÁÂÃÄÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜÝ")) accented += c;
    EXPECT_EQ(su::remove_accents(su::wide_to_ansi(accented), false),
              "aaaaaceeeeiiiinooooouuuuyyAAAAACEEEEIIIINOOOOOUUUUY");
    // Letters outside the fold table pass through unchanged.
    EXPECT_EQ(su::remove_accents("åæøðþßŸ", false), "åæøðþßŸ");
}

// The same bad pattern is matched three times, yet the warning must appear once.
TEST(StrUtils, InvalidWildcardPatternIsLoggedOnce) {
    kr_test::temp_folder tmp;
    ASSERT_TRUE(logger::instance().open(tmp.file("k.log"), log_info, false));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(su::wildcard_match("x", "(logged*"));
    logger::instance().close();
    std::string log = kr_test::temp_folder::read_file(tmp.file("k.log"));
    std::size_t first = log.find("[WRN] Invalid wildcard pattern \"(logged*\" matches nothing");
    EXPECT_NE(first, std::string::npos) << log;
    // Searching from ten characters past the first hit cannot find that hit again, so any match
    // here is a repeat.
    EXPECT_EQ(log.find("Invalid wildcard pattern", first + 10), std::string::npos) << log;
}
