// MEDIA rows: the row mapping, lookups, searches and deletes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>

#include "library/media_database.h"
#include "library/media_db_transaction.h"
#include "tests/library/media_db_fixture.h"
#include "tests/support/log_file.h"

namespace {

using kr_test::media_db_test;

media_item full_item() {
    media_item m;
    m.set_path("/music/Abba/Don't Stop.mp3");
    m.type = object_type_audio_track;
    m.parent_row_id = 1001;
    m.file_size = int64_t(5) << 32;
    m.last_modification = int64_t(1) << 33;  // after 2038
    m.title = "Don't Stop";
    m.date = "1979-01-02";
    m.album = "Voulez-Vous";
    m.album_index = 2;
    m.track_index = 7;
    m.compilation = true;
    m.genre = "Pop";
    m.artist = "ABBA";
    m.performer = "Agnetha";
    m.duration = 245;
    m.width = 640;
    m.height = 480;
    m.audio_codec = "mp3";
    m.audio_bitrate = 320;
    m.channels = 2;
    m.sample_rate = 44100;
    m.bits_per_sample = 16;
    m.video_codec = "h264";
    m.video_bitrate = 1234567;
    m.bits_per_pixel = 24;
    m.frames_per_second = 29.97002997;
    m.moviedb_id = "tv:1";
    m.version = 4;
    m.extra = "{\"a\":\"it's\"}";
    m.dynamic_range = 2;
    return m;
}

TEST_F(media_db_test, ItemRoundTripsThroughItsRow) {
    media_item m = full_item();
    ASSERT_TRUE(db.insert_media(m, 77));
    EXPECT_EQ(1001, m.row_id);
    EXPECT_EQ("1001", m.id);
    EXPECT_EQ("1001", m.parent_id);
    EXPECT_EQ(77, m.share_id);
    EXPECT_EQ("/music/Abba|Don't Stop.mp3", text("select FILEPATH || '|' || FILENAME from MEDIA where ID=1001"));

    media_item r;
    ASSERT_TRUE(db.get_media(1001, r));
    EXPECT_EQ(m.path, r.path);
    EXPECT_EQ("Don't Stop.mp3", r.file_name);
    EXPECT_EQ(77, r.share_id);
    EXPECT_EQ(1001, r.parent_row_id);
    EXPECT_EQ(m.type, r.type);
    EXPECT_EQ(m.file_size, r.file_size);
    EXPECT_EQ(m.last_modification, r.last_modification);
    EXPECT_EQ(m.title, r.title);
    EXPECT_EQ(m.date, r.date);
    EXPECT_EQ(m.album, r.album);
    EXPECT_EQ(2, r.album_index);
    EXPECT_EQ(7, r.track_index);
    EXPECT_TRUE(r.compilation);
    EXPECT_EQ("Pop", r.genre);
    EXPECT_EQ("ABBA", r.artist);
    EXPECT_EQ("Agnetha", r.performer);
    EXPECT_EQ(245, r.duration);
    EXPECT_EQ(640, r.width);
    EXPECT_EQ(480, r.height);
    EXPECT_EQ("mp3", r.audio_codec);
    EXPECT_EQ(320, r.audio_bitrate);
    EXPECT_EQ(2, r.channels);
    EXPECT_EQ(44100, r.sample_rate);
    EXPECT_EQ(16, r.bits_per_sample);
    EXPECT_EQ("h264", r.video_codec);
    EXPECT_EQ(24, r.bits_per_pixel);
    EXPECT_EQ("tv:1", r.moviedb_id);
    EXPECT_EQ(4, r.version);
    EXPECT_EQ(m.extra, r.extra);
    EXPECT_EQ(2, r.dynamic_range);
    EXPECT_EQ("1001", r.id);

    // Storing a stored item again replaces its row.
    r.title = "Again";
    ASSERT_TRUE(db.insert_media(r, 77));
    EXPECT_EQ(1001, r.row_id);
    EXPECT_EQ(2, scalar("select count(*) from MEDIA"));
    EXPECT_EQ("Again", text("select TITLE from MEDIA where ID=1001"));
}

// A global locale whose numpunct writes ',' as the decimal point and groups thousands with '.'
// every three digits, so a real written through the global locale would be stored as "29,97" or
// "1.234.570".
TEST_F(media_db_test, RealsAreWrittenWithSixDigitsWhateverTheLocale) {
    struct comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // std::locale::global returns the locale it replaces. It is put back before any assertion, so
    // a failing ASSERT cannot leave the comma locale in force for later tests.
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new comma));
    media_item m = full_item();
    const bool stored = db.insert_media(m, 1);
    std::locale::global(old);
    ASSERT_TRUE(stored);
    // Six significant digits round 29.97002997 to 29.97 and 1234567 to 1.23457e+06, which reads
    // back as 1234570.0. 320 is written "320" but concatenates as "320.0" because the column holds
    // a real.
    EXPECT_EQ("29.97|1234570.0|320.0", text("select FRAMES_PER_SECOND || '|' || VIDEO_BITRATE || '|' || AUDIO_BITRATE "
                                            "from MEDIA where ID=1001"));
    // The integer file size of 5<<32 is not touched by the locale and keeps all 64 bits.
    EXPECT_EQ(int64_t(5) << 32, scalar("select FILESIZE from MEDIA where ID=1001"));
}

// A NaN and an infinity each end up as 0.0 in their real column.
TEST_F(media_db_test, NotFiniteRealsAreStoredAsZero) {
    media_item m = full_item();
    m.frames_per_second = std::numeric_limits<double>::quiet_NaN();
    m.video_bitrate = std::numeric_limits<double>::infinity();
    ASSERT_TRUE(db.insert_media(m, 1));
    EXPECT_EQ("0.0|0.0", text("select FRAMES_PER_SECOND || '|' || VIDEO_BITRATE from MEDIA where ID=1001"));
}

// The stored reals are the values SQLite reads from the number written as a
// default output stream writes it, in every real column: the rounding to 6
// significant digits is part of what is stored, not only how it is written.
// SQLite's own reading of a decimal is not always the nearest double (0.549012
// reads as 0.5490120000000001), so a stored value is pinned to SQLite's
// reading, not to the C library's.
TEST_F(media_db_test, StoredRealsAreTheValuesOfTheirSixDigitForm) {
    // Hand-picked values cover rounding ties, negative zero, a value just past exact double
    // integers, values needing many digits, and the largest, smallest normal and smallest denormal
    // doubles.
    std::vector<double> values = {29.97002997,
                                  23.976023976,
                                  1234567,
                                  320,
                                  0.1,
                                  1e-7,
                                  -0.0,
                                  -44.1,
                                  99999.95,
                                  0.30000000000000004,
                                  9007199254740993.0,
                                  0.549012,
                                  0.468639,
                                  3.0122e-08,
                                  3.54256e+121,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min()};
    // A fixed seed makes the 3000 random values the same on every run, so a failing value can be
    // reproduced from the message.
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> mantissa(1, 10);
    std::uniform_int_distribution<int> exponent(-300, 300);
    // Each random value is a mantissa in [1, 10) scaled by a power of ten between -300 and 300,
    // covering almost the whole exponent range of a double.
    for (int i = 0; i < 3000; ++i) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));

    media_item m = full_item();
    // One transaction wraps the more than 3000 replacements of row 1001, so they are committed
    // once at the end rather than one by one.
    media_db_transaction tr(db);
    tr.begin();
    for (double v : values) {
        // The expected text is written by a stream with the classic locale and default precision,
        // which gives the six-digit form the test says is stored.
        std::ostringstream six;
        six.imbue(std::locale::classic());
        six << v;
        // All three real columns get the same value, so one comparison checks every real column.
        m.audio_bitrate = m.video_bitrate = m.frames_per_second = v;
        ASSERT_TRUE(db.insert_media(m, 1));
        const std::string literal = "(" + six.str() + ")";
        // Comparing each column to SQLite's own reading of the six-digit literal pins the stored
        // value to SQLite's decimal parser, as the comment above requires.
        ASSERT_EQ(1, scalar("select AUDIO_BITRATE=" + literal + " and VIDEO_BITRATE=" + literal +
                            " and FRAMES_PER_SECOND=" + literal + " from MEDIA where ID=1001"))
            << six.str();
        // typeof must report real, so a whole-number value such as 320 or 1234567 is not stored as
        // an integer or as text.
        ASSERT_EQ("real", text("select typeof(AUDIO_BITRATE) from MEDIA where ID=1001")) << six.str();
    }
    tr.end(true);
    // Every insert replaced row 1001, so the table still holds only that row and the one the
    // fixture starts with.
    EXPECT_EQ(2, scalar("select count(*) from MEDIA"));
}

// As a quoted literal has always written them.
TEST_F(media_db_test, TextsAreStoredUpToANulByte) {
    media_item m = full_item();
    // The title is 13 bytes with a NUL at index 5.
    m.title = std::string("Intro\0padding", 13);
    ASSERT_TRUE(db.insert_media(m, 1));
    // Casting to blob counts bytes rather than characters, so this shows that nothing after the
    // NUL was stored.
    EXPECT_EQ(5, scalar("select length(cast(TITLE as blob)) from MEDIA where ID=1001"));
    media_item r;
    ASSERT_TRUE(db.get_media(1001, r));
    EXPECT_EQ("Intro", r.title);
}

TEST_F(media_db_test, AFailedInsertLeavesTheItemAsItWas) {
    // log_file captures log output for the duration of the test, so the error text can be checked.
    kr_test::log_file log;
    media_item m = full_item();
    m.share_id = 5;
    // With the connection closed the insert must fail before it touches the item.
    db.close();
    EXPECT_FALSE(db.insert_media(m, 1));
    // row_id keeps its default of -1, and share_id keeps 5 rather than taking the share passed in.
    EXPECT_EQ(-1, m.row_id);
    EXPECT_EQ(5, m.share_id);
    EXPECT_TRUE(log.contains("SQLite error 1000: CPPSQLITE_ERROR[1000]: Database not open")) << log.text();
}

// Rows are written with raw SQL, so the stored texts and flags can be values that insert_media
// itself would not write.
TEST_F(media_db_test, StoredTextsMapToFlagsAndDynamicRange) {
    const std::vector<std::tuple<const char*, int, int32_t, bool>> cases = {
        // DYNAMIC_RANGE, COMPILATION -> dynamic range, compilation
        {"sdr", 1, 1, true},
        {"hdr", 0, 2, false},
        {"HDR", 2, 0, false},
        {"unknown", -1, 0, false},
    };
    for (const auto& c : cases) {
        // Row 1001 is deleted first, so each case inserts a fresh row with only ID, TYPE and the
        // two tested columns set.
        db.connection().execDML("delete from MEDIA where ID=1001;");
        db.connection().execDML(
            std::string("insert into MEDIA(ID, TYPE, DYNAMIC_RANGE, COMPILATION) values(1001, 3, '") + std::get<0>(c) +
            "', " + std::to_string(std::get<1>(c)) + ");");
        media_item r;
        ASSERT_TRUE(db.get_media(1001, r));
        EXPECT_EQ(std::get<2>(c), r.dynamic_range) << std::get<0>(c);
        EXPECT_EQ(std::get<3>(c), r.compilation) << std::get<1>(c);
        EXPECT_EQ("", r.title);  // NULL texts read empty
        EXPECT_EQ(0, r.width);   // NULL numbers read 0
    }
    // Writing maps back the other way: a dynamic range of 0 is stored as "unknown" and 1 as "sdr".
    media_item m = full_item();
    m.dynamic_range = 0;
    ASSERT_TRUE(db.insert_media(m, 1));
    EXPECT_EQ("unknown", text("select DYNAMIC_RANGE from MEDIA where ID=" + std::to_string(m.row_id)));
    m.dynamic_range = 1;
    ASSERT_TRUE(db.insert_media(m, 1));
    EXPECT_EQ("sdr", text("select DYNAMIC_RANGE from MEDIA where ID=" + std::to_string(m.row_id)));
}

TEST_F(media_db_test, RowIdsBeyondThirtyTwoBitsAddressTheirOwnRow) {
    // big is 2^32 + 1001, so a row id cut to 32 bits would land on the row of ID 1001 and read or
    // change the wrong row.
    const int64_t big = (int64_t(1) << 32) + 1001;  // low 32 bits: 1001
    media_item low = item("/m/low.jpg", object_type_picture);
    ASSERT_TRUE(db.insert_media(low, 1));
    ASSERT_EQ(1001, low.row_id);
    media_item high = item("/m/high.jpg", object_type_picture);
    high.row_id = big;
    // A preset row_id is used as the new row's ID. Passing big as the share id also checks that
    // the share id keeps its high bits.
    ASSERT_TRUE(db.insert_media(high, big));

    media_item r;
    ASSERT_TRUE(db.get_media(big, r));
    EXPECT_EQ("/m/high.jpg", r.path);
    EXPECT_EQ(big, r.share_id);
    // Only the high row's version moves from 1 to 2; the row at 1001 keeps version 1.
    db.bump_media_version(big);
    EXPECT_EQ(2, scalar("select VERSION from MEDIA where ID=" + std::to_string(big)));
    EXPECT_EQ(1, scalar("select VERSION from MEDIA where ID=1001"));
    std::vector<media_item> children;
    // Filtering children by the share id big returns only the high row.
    ASSERT_TRUE(db.get_children(big, 1000, children));
    EXPECT_EQ(std::vector<std::string>{"/m/high.jpg"}, paths(children));
}

// Rows by id come in the order asked (an id asked twice twice), in chunks
// for long lists; a missing id fails the call and appends nothing. The rows
// of a Browse hold the same values in the columns they read.
TEST_F(media_db_test, MediaRowsComeInTheOrderAskedAndAMissingIdAppendsNothing) {
    // 1200 ids are more than one statement is asked to read, so get_media_rows must split the list
    // into chunks.
    std::vector<int64_t> ids;
    for (int i = 0; i < 1200; ++i) {
        media_item m;
        m.set_path("/m/" + std::to_string(i) + (i % 3 == 0 ? ".mp3" : ".jpg"));
        m.type = i % 3 == 0 ? object_type_audio_track : object_type_picture;
        m.title = "T" + std::to_string(i);
        m.date = "2011-05-03";
        m.album = i % 2 ? "Album" : "";
        m.genre = "Rock";
        m.artist = "A & B";
        m.track_index = i % 17;
        m.file_size = 1000 + i;
        m.duration = i;
        m.width = 640;
        m.height = 480;
        m.audio_codec = "mp3";
        m.audio_bitrate = 128.5;
        m.channels = 2;
        m.sample_rate = 44100;
        m.bits_per_sample = 16;
        m.video_codec = "h264";
        m.video_bitrate = 2000;
        m.bits_per_pixel = 24;
        m.performer = "left out";
        ASSERT_TRUE(db.insert_media(m, 1));
        ids.push_back(m.row_id);
    }
    // The ids are asked newest first, with ids[5] added at position 40 and again at the end, so
    // repeats and order across chunk borders are both checked.
    std::vector<int64_t> asked(ids.rbegin(), ids.rend());
    asked.insert(asked.begin() + 40, ids[5]);
    asked.push_back(ids[5]);
    // out starts with one element; results are appended after it, so out[i + 1] matches asked[i].
    std::vector<media_item> out(1);  // what was there stays
    ASSERT_TRUE(db.get_media_rows(asked, out));
    ASSERT_EQ(asked.size() + 1, out.size());
    for (std::size_t i = 0; i < asked.size(); ++i) ASSERT_EQ(asked[i], out[i + 1].row_id) << i;
    // The first id asked is the last one inserted, i = 1199; 1199 % 3 is 2, so that item is a
    // picture, as is item 5.
    EXPECT_EQ("/m/1199.jpg", out[1].path);
    EXPECT_EQ("/m/5.jpg", out.back().path);

    // A Browse read of the same ids must give, for each row, equal values in every column listed
    // in the tie below.
    std::vector<media_item> browse(1);
    ASSERT_TRUE(db.get_browse_rows(asked, browse));
    ASSERT_EQ(out.size(), browse.size());
    for (std::size_t i = 1; i < out.size(); ++i) {
        const media_item& w = out[i];
        const media_item& b = browse[i];
        ASSERT_EQ(std::tie(w.row_id, w.type, w.file_name, w.file_size, w.title, w.date, w.album, w.track_index, w.genre,
                           w.artist, w.duration, w.width, w.height, w.audio_codec, w.audio_bitrate, w.channels,
                           w.sample_rate, w.bits_per_sample, w.video_codec, w.video_bitrate, w.bits_per_pixel),
                  std::tie(b.row_id, b.type, b.file_name, b.file_size, b.title, b.date, b.album, b.track_index, b.genre,
                           b.artist, b.duration, b.width, b.height, b.audio_codec, b.audio_bitrate, b.channels,
                           b.sample_rate, b.bits_per_sample, b.video_codec, b.video_bitrate, b.bits_per_pixel))
            << i;
        EXPECT_TRUE(b.performer.empty() && b.id.empty() && b.path.empty()) << "columns a Browse does not read";
    }

    // 999999999 is an id that was never inserted, so both calls fail and leave the vector empty
    // although the ids around it exist.
    std::vector<media_item> none;
    EXPECT_FALSE(db.get_media_rows({ids[0], 999999999, ids[1]}, none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(db.get_browse_rows({ids[0], 999999999, ids[1]}, none));
    EXPECT_TRUE(none.empty());
}

TEST_F(media_db_test, PathsMatchByteForByte) {
    // '_' and '%' are LIKE wildcards in SQL. These paths would match each other if lookups used
    // LIKE instead of comparing bytes.
    add("/m/a_b.mp3", object_type_audio_track);
    add("/m/axb.mp3", object_type_audio_track);
    add("/m/Abba/song.MP3", object_type_audio_track);
    add("/m/100%/x.mp3", object_type_audio_track);
    media_item r;
    ASSERT_TRUE(db.find_media_by_path("/m/a_b.mp3", -1, r));
    EXPECT_EQ("/m/a_b.mp3", r.path);
    EXPECT_FALSE(db.find_media_by_path("/m/aXb.mp3", -1, r));
    EXPECT_FALSE(db.find_media_by_path("/m/abba/song.MP3", -1, r));  // folders differing in case are two folders
    EXPECT_FALSE(db.find_media_by_path("/m/Abba/Song.mp3", -1, r));
    EXPECT_TRUE(db.find_media_by_path("/m/100%/x.mp3", -1, r));
    // A share of -1 matches any share. Item "/m/Abba/song.MP3" was added to share 1, so share 1
    // finds it and share 2 does not.
    EXPECT_TRUE(db.find_media_by_path("/m/Abba/song.MP3", 1, r));
    EXPECT_FALSE(db.find_media_by_path("/m/Abba/song.MP3", 2, r));

    db.delete_media_by_path("/m/a_b.mp3", 2);  // other share: nothing
    // As a pattern, "/m/a%b.mp3" would match both a_b and axb. Compared byte for byte it matches
    // no row, so axb survives.
    db.delete_media_by_path("/m/a%b.mp3", 1);
    db.delete_media_by_path("/m/a_b.mp3", 1);
    EXPECT_FALSE(db.find_media_by_path("/m/a_b.mp3", -1, r));
    EXPECT_TRUE(db.find_media_by_path("/m/axb.mp3", -1, r));
}

// The rows of many paths at once, as find_media_by_path finds each (the
// lowest ID of its stored folder and name, byte for byte), kept only when
// that row's media path is enabled.
TEST_F(media_db_test, EnabledEntriesAreTheLowestRowOfEachPath) {
    // Media path 1 ('/m') is enabled and path 2 ('/off') is not. Share 10 belongs to path 1, share
    // 12 to path 2, and share 13 to path 9, which has no MEDIA_PATH row.
    db.connection().execDML(
        "insert into MEDIA_PATH values(1, '/m', 1, 1, 0); insert into MEDIA_PATH values(2, '/off', 0, 1, 0);"
        "insert into MEDIA_SHARE values(10, 1, 2, '', 1); insert into MEDIA_SHARE values(12, 2, 2, '', 1);"
        "insert into MEDIA_SHARE values(13, 9, 2, '', 1);");
    const int32_t track = object_type_audio_track;
    const int64_t ax = add("/m/a/x.mp3", track, 10);
    const int64_t bx = add("/m/b/x.mp3", track, 10);
    // The lowest row of a path decides the result. Here that row is in a disabled share, so
    // "/m/a/dup.mp3" is not found even though a higher row is enabled; "/m/a/two.mp3" is the
    // opposite case.
    add("/m/a/dup.mp3", track, 12);  // the lower row, of a disabled path
    add("/m/a/dup.mp3", track, 10);
    const int64_t two = add("/m/a/two.mp3", track, 10);
    add("/m/a/two.mp3", track, 12);
    add("/m/a/off.mp3", track, 12);
    add("/m/a/orphan.mp3", track, 13);  // a share of no media path
    const int64_t a = add("/m/a", object_type_storage_folder, 10);
    const int64_t upper = add("/m/a/Case.mp3", track, 10);
    const int64_t bare = add("bare.mp3", track, 10);  // no folder part
    const int64_t top = add("/top.mp3", track, 10);
    const int64_t odd = add("/m/a/odd.mp3", track, 10);
    // TYPE 99 is not one of the known object types; the entry found for this row reports type 0,
    // as the check further down expects.
    db.connection().execDML("update MEDIA set TYPE=99 where ID=" + std::to_string(odd));
    std::vector<std::pair<std::string, int64_t>> cases = {
        {"/m/a/x.mp3", ax},
        {"/m/b/x.mp3", bx},
        {"/m/c/x.mp3", -1},
        {"/m/a/X.mp3", -1},
        {"/m/A/x.mp3", -1},
        {"/m/a/case.mp3", -1},
        {"/m/a/Case.mp3", upper},
        {"/m/a/x.mp3/", ax},  // as stored: without the trailing "/"
        {"/m/a//x.mp3", -1},
        {"/m/a", a},
        {"/m/a/", a},
        {"/m/a/dup.mp3", -1},
        {"/m/a/two.mp3", two},
        {"/m/a/off.mp3", -1},
        {"/m/a/orphan.mp3", -1},
        {"bare.mp3", bare},
        {"/top.mp3", top},
        {"/", -1},
        {std::string("/m/a/x.mp3\0z", 12), -1},
        {"/m/a/odd.mp3", odd},
        {"/m/a/x.mp3", ax},
    };
    // More names of one folder than one statement asks for.
    for (int i = 0; i < 70; ++i) {
        // The second 35 paths repeat the first 35, and each expects the id found for the entry 35
        // places before it.
        const std::string path = "/m/many/" + std::to_string(i % 35) + ".mp3";
        cases.emplace_back(path, i < 35 ? add(path, track, 10) : cases[cases.size() - 35].second);
    }
    // A few names far apart in a folder of many: each name sought. Two rows
    // of one name, the lower ID the later in the index (of a higher TYPE).
    std::vector<int64_t> big;
    for (int i = 0; i < 60; ++i) big.push_back(add("/m/big/" + std::to_string(100 + i), track, 10));
    const int64_t video = add("/m/big/type", object_type_video, 10);
    add("/m/big/type", object_type_picture, 10);
    // The same pair of types under "/m/a" checks that the video row, inserted first and so of
    // lower ID, is chosen in a small folder as well as in a big one.
    const int64_t video_first = add("/m/a/type", object_type_video, 10);
    add("/m/a/type", object_type_picture, 10);
    for (const int i : {0, 31, 45, 59}) cases.emplace_back("/m/big/" + std::to_string(100 + i), big[i]);
    cases.emplace_back("/m/big/130x", -1);
    cases.emplace_back("/m/big/type", video);
    cases.emplace_back("/m/a/type", video_first);
    // The string_views point into cases, which must not change while they are in use.
    std::vector<std::string_view> paths;
    for (const auto& c : cases) paths.emplace_back(c.first);
    std::vector<std::optional<child_entry>> found;
    ASSERT_TRUE(db.find_enabled_entries_by_path(paths, found));
    ASSERT_EQ(found.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string& path = cases[i].first;
        EXPECT_EQ(found[i] ? found[i]->row_id : -1, cases[i].second) << i << " " << path;
        if (!found[i]) continue;
        media_item row;
        // Every path found is cross-checked against find_media_by_path with any share.
        ASSERT_TRUE(db.find_media_by_path(path, -1, row)) << path;
        EXPECT_EQ(row.row_id, found[i]->row_id) << path;
        // The entry's type matches the row's type, except for the TYPE 99 row, which reads as 0.
        EXPECT_EQ(found[i]->type, row.row_id == odd ? 0 : row.type) << path;
    }
    // The entry's file_name holds only the name part of the path.
    EXPECT_EQ(found[0]->file_name, "x.mp3");

    // `keep` is asked once for each path that has a row, paths written
    // alike one after another, and a path it refuses has none.
    std::vector<std::size_t> asked;
    std::vector<std::optional<child_entry>> kept;
    // keep receives an index into paths. Refusing "/m/a/x.mp3" must clear both entries that repeat
    // that path.
    ASSERT_TRUE(db.find_enabled_entries_by_path(paths, kept, [&](std::size_t i) {
        asked.push_back(i);
        return cases[i].first != "/m/a/x.mp3";
    }));
    std::vector<std::size_t> with_rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (found[i]) with_rows.push_back(i);
        // A path is kept exactly when it has a row and keep accepted it.
        EXPECT_EQ(kept[i].has_value(), found[i] && cases[i].first != "/m/a/x.mp3") << cases[i].first;
    }
    std::set<std::string> seen;
    // Each asked path either repeats the path asked just before it or has not been asked before,
    // so equal paths are asked one after another.
    for (std::size_t k = 0; k < asked.size(); ++k) {
        const std::string& path = cases[asked[k]].first;
        EXPECT_TRUE(k == 0 || path == cases[asked[k - 1]].first || seen.count(path) == 0)
            << path << " asked apart from the paths written alike";
        seen.insert(path);
    }
    // After sorting, asked must equal the indices of the paths that have rows, so keep is called
    // once for each such path and never for a path without a row.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, with_rows);
}

TEST_F(media_db_test, FolderListingsAndChildren) {
    // The helper's arguments after the type are share, title and parent row. The folder "/m/Rock"
    // differs from "/m/rock" only in case.
    const int64_t rock = add("/m/rock", object_type_storage_folder, 1, "rock", 1);
    add("/m/rock/2.mp3", object_type_audio_track, 1, "B", rock);
    add("/m/rock/sub", object_type_storage_folder, 1, "sub", rock);
    add("/m/rock/1.mp3", object_type_audio_track, 1, "A", rock);
    add("/m/rock/other.mp3", object_type_audio_track, 2, "C", rock);
    add("/m/Rock", object_type_storage_folder, 1, "Rock", 1);

    std::vector<media_item> children;
    ASSERT_TRUE(db.get_children(-1, rock, children));
    // A share of -1 lists children of every share: folders come first, then items by title,
    // including C from share 2.
    EXPECT_EQ((std::vector<std::string>{"sub", "A", "B", "C"}), titles(children));  // folders first
    children.clear();
    ASSERT_TRUE(db.get_children(1, rock, children));
    // Listing for share 1 leaves out C, which belongs to share 2.
    EXPECT_EQ((std::vector<std::string>{"sub", "A", "B"}), titles(children));

    std::vector<media_item> in_folder;
    // The listing is by folder path and share 1: other.mp3 of share 2 is left out, and the rest
    // are ordered by file name.
    ASSERT_TRUE(db.get_folder_media("/m/rock", 1, in_folder));
    EXPECT_EQ((std::vector<std::string>{"1.mp3", "2.mp3", "sub"}),
              (std::vector<std::string>{in_folder[0].file_name, in_folder[1].file_name, in_folder[2].file_name}));
    EXPECT_EQ(3u, in_folder.size());

    std::vector<media_item> folders;
    // Only the row whose own path is "/m/rock" comes back; "/m/Rock" is a different folder.
    ASSERT_TRUE(db.get_folder_rows("/m/rock", folders));
    ASSERT_EQ(1u, folders.size());
    EXPECT_EQ(rock, folders[0].row_id);
}

TEST_F(media_db_test, AlbumsAndArtists) {
    auto track = [&](const std::string& path, const std::string& album, const std::string& artist, int disc, int no,
                     bool compilation) {
        // Each track is inserted into share 1 with its path as its title.
        media_item m = item(path, object_type_audio_track, path);
        m.album = album;
        m.artist = artist;
        m.album_index = disc;
        m.track_index = no;
        m.compilation = compilation;
        EXPECT_TRUE(db.insert_media(m, 1));
        return m.row_id;
    };
    const int64_t a2 = track("/m/a2", "Gold", "ABBA", 1, 2, false);
    const int64_t a1 = track("/m/a1", "Gold", "ABBA", 1, 1, false);
    const int64_t c1 = track("/m/c1", "Gold", "Various", 1, 3, true);
    track("/m/z", "Arrival", "ABBA", 1, 1, false);
    track("/m/y", "Hits", "ABBA", 1, 1, true);

    // An empty artist finds the track with the lowest track index on the album among all its
    // tracks. "[compilation]" selects the album's compilation track, and an artist with no track
    // on the album gives -1.
    EXPECT_EQ(a1, db.find_album_first_item("Gold", ""));
    EXPECT_EQ(a1, db.find_album_first_item("Gold", "ABBA"));
    EXPECT_EQ(c1, db.find_album_first_item("Gold", "[compilation]"));
    EXPECT_EQ(-1, db.find_album_first_item("Gold", "Nobody"));

    string_list albums;
    ASSERT_TRUE(db.get_artist_albums("ABBA", albums));
    // Albums of the artist come back sorted by name, and include one whose track is marked as a
    // compilation.
    EXPECT_EQ((string_list{"Arrival", "Gold", "Hits"}), albums);

    std::vector<media_item> tracks;
    // The artist and album match whatever their case. The tracks come back by track index, and the
    // compilation track of another artist is not included.
    ASSERT_TRUE(db.get_album_tracks("abba", "GOLD", tracks));
    EXPECT_EQ((std::vector<int64_t>{a1, a2}), (std::vector<int64_t>{tracks[0].row_id, tracks[1].row_id}));
    EXPECT_EQ(2u, tracks.size());
    tracks.clear();
    // An empty artist with the album name returns only the album's compilation track.
    ASSERT_TRUE(db.get_album_tracks("", "gold", tracks));
    ASSERT_EQ(1u, tracks.size());
    EXPECT_EQ(c1, tracks[0].row_id);
}

TEST_F(media_db_test, SearchMatchesEveryTermInTheJoinedColumns) {
    auto song = [&](const std::string& title, const std::string& album, int track_no) {
        media_item m = item("/m/" + title, object_type_audio_track, title);
        m.album = album;
        m.track_index = track_no;
        EXPECT_TRUE(db.insert_media(m, 1));
    };
    song("Crazy little thing", "Love", 2);
    song("All you need is LOVE", "Yellow", 1);
    song("Other", "Album", 1);
    song("Love me do", "Please", 3);
    media_item photo = item("/p/love.jpg", object_type_picture, "love");
    ASSERT_TRUE(db.insert_media(photo, 1));

    std::vector<media_item> out;
    // "love" is matched case-insensitively against the album or title. The picture titled "love"
    // is left out because only audio tracks are searched.
    ASSERT_TRUE(db.search_media(object_type_audio_track, {"ALBUM", "MEDIA.TITLE"}, {"love"}, {}, out));
    EXPECT_EQ((std::vector<std::string>{"Crazy little thing", "Love me do", "All you need is LOVE"}), titles(out));
    out.clear();
    ASSERT_TRUE(
        db.search_media(object_type_audio_track, {"ALBUM", "TITLE"}, {"love", "me"}, {"MEDIA.TRACK_INDEX"}, out));
    EXPECT_EQ((std::vector<std::string>{"Love me do"}), titles(out));
    out.clear();
    // Terms reach SQL only as parameters.
    ASSERT_TRUE(db.search_media(object_type_audio_track, {"TITLE"}, {"' or 1=1 --"}, {}, out));
    EXPECT_TRUE(out.empty());
    // With no columns and no terms every audio track is returned, and the picture is not.
    ASSERT_TRUE(db.search_media(object_type_audio_track, {}, {}, {}, out));
    EXPECT_EQ(4u, out.size());
}

TEST_F(media_db_test, ColumnNamesOutsideTheMediaTableAreRefused) {
    const int64_t id = add("/m/a.mp3", object_type_audio_track, 1, "Title");
    media_item m;
    ASSERT_TRUE(db.get_media(id, m));
    kr_test::log_file log;
    std::vector<media_item> out;
    // Each bad name is refused in all three places: as a search column, as a sort column, and as
    // the column of an update.
    for (const std::string bad : {"TITLE||(select PATH from MEDIA_PATH)", "MEDIA_PATH.PATH", "TITLE desc", "",
                                  "TITLE; drop table MEDIA", "MEDIA.MEDIA.TITLE"}) {
        EXPECT_FALSE(db.search_media(object_type_audio_track, {bad}, {"x"}, {}, out)) << bad;
        EXPECT_FALSE(db.search_media(object_type_audio_track, {"TITLE"}, {"x"}, {bad}, out)) << bad;
        EXPECT_FALSE(db.update_media_field(m, bad, "1")) << bad;
    }
    // The refusal is logged with the refused name in quotes.
    EXPECT_TRUE(log.contains("Media update refused the column name \"MEDIA_PATH.PATH\"")) << log.text();
    // The refused update changed nothing, and the count of 2 shows that MEDIA still exists with
    // both its rows.
    EXPECT_EQ("Title", text("select TITLE from MEDIA where ID=" + std::to_string(id)));
    EXPECT_EQ(2, scalar("select count(*) from MEDIA"));

    // A column qualified with MEDIA. is accepted, and so is a lowercase name.
    ASSERT_TRUE(db.update_media_field(m, "MEDIA.VERSION", "3"));
    EXPECT_EQ(3, scalar("select VERSION from MEDIA where ID=" + std::to_string(id)));
    // The quotes in the value are stored exactly as given.
    ASSERT_TRUE(db.update_media_field(m, "moviedb_id", "movie:'12'"));
    EXPECT_EQ("movie:'12'", text("select MOVIEDB_ID from MEDIA where ID=" + std::to_string(id)));
}

TEST_F(media_db_test, RandomPhotoHonoursYearAndOrientation) {
    auto photo = [&](const std::string& path, const std::string& date, int w, int h) {
        media_item m = item(path, object_type_picture);
        m.date = date;
        m.width = w;
        m.height = h;
        EXPECT_TRUE(db.insert_media(m, 1));
        return m.row_id;
    };
    // A taller than wide picture is portrait and a wider than tall one is landscape.
    const int64_t portrait = photo("/p/1.jpg", "2019-05-01", 100, 200);
    const int64_t landscape = photo("/p/2.jpg", "2020-05-01", 200, 100);
    // The orientation filter accepts any prefix of the word in any case ("p", "L", "portrait").
    // The year is matched against the date. Filters that no photo satisfies together give -1.
    EXPECT_EQ(portrait, db.random_photo_id({{"orientation", "Portrait"}}));
    EXPECT_EQ(portrait, db.random_photo_id({{"orientation", "p"}, {"year", "2019"}}));
    EXPECT_EQ(landscape, db.random_photo_id({{"orientation", "L"}}));
    EXPECT_EQ(landscape, db.random_photo_id({{"year", "2020"}}));
    EXPECT_EQ(-1, db.random_photo_id({{"year", "2020"}, {"orientation", "portrait"}}));
    EXPECT_EQ(-1, db.random_photo_id({{"year", "1999"}}));
    // An orientation that is not recognised applies no orientation filter, so either photo may
    // come back.
    const int64_t any = db.random_photo_id({{"orientation", "square"}});
    EXPECT_TRUE(any == portrait || any == landscape);
}

TEST_F(media_db_test, LatestVideosOfEnabledSharesNewestFirst) {
    // Share 10 is enabled on the enabled path '/v'. Share 11 has 0 in its last column and is left
    // out, and share 12 sits on the disabled path '/off'.
    db.connection().execDML(
        "insert into MEDIA_PATH values(1, '/v', 1, 1, 0); insert into MEDIA_PATH values(2, '/off', 0, 1, 0);"
        "insert into MEDIA_SHARE values(10, 1, 3, '', 1); insert into MEDIA_SHARE values(11, 1, 3, '', 0);"
        "insert into MEDIA_SHARE values(12, 2, 3, '', 1);");
    // Ages count back from the current time, so the age limits below hold on whatever day the test
    // runs.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    auto video = [&](const std::string& title, int64_t share, int64_t age, int32_t type = object_type_video) {
        media_item m = item("/v/" + title, type, title);
        m.last_modification = now - age;
        EXPECT_TRUE(db.insert_media(m, share));
    };
    video("old", 10, 1000);
    video("new", 10, 10);
    video("ancient", 10, 100000);
    video("disabled share", 11, 10);
    video("disabled path", 12, 10);
    video("a picture", 10, 10, object_type_picture);

    std::vector<media_item> out;
    // A limit of 5000 seconds admits the videos aged 10 and 1000 seconds but not the one aged
    // 100000. The picture and the videos of the disabled share and path never appear, and the
    // newest comes first.
    ASSERT_TRUE(db.get_latest_videos(5000, out));
    EXPECT_EQ((std::vector<std::string>{"new", "old"}), titles(out));
    // One cached statement serves every age.
    const std::size_t cached = db.cached_statement_count();
    out.clear();
    ASSERT_TRUE(db.get_latest_videos(200000, out));
    EXPECT_EQ((std::vector<std::string>{"new", "old", "ancient"}), titles(out));
    EXPECT_EQ(cached, db.cached_statement_count());
}

TEST_F(media_db_test, DeleteMediaTakesItsThumbnail) {
    const int64_t id = add("/m/a.jpg", object_type_picture);
    const unsigned char bytes[] = {9};
    // A one-byte thumbnail is stored for the picture so its removal can be seen.
    db.save_thumbnail(id, false, "image/jpeg", bytes, 1);
    media_item m;
    ASSERT_TRUE(db.get_media(id, m));
    m.id = "1 or 1=1";  // the id text is never written into SQL
    // The delete goes by row_id, so the altered id text removes only this row. The fixture's row
    // remains, and the thumbnail goes with the item.
    db.delete_media(m);
    EXPECT_EQ(1, scalar("select count(*) from MEDIA"));
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAIL"));
}

TEST_F(media_db_test, UnknownIdIsLoggedAndFails) {
    kr_test::log_file log;
    media_item m;
    // 4711 is an id that was never inserted; the read fails and logs the id it was asked for.
    EXPECT_FALSE(db.get_media(4711, m));
    EXPECT_TRUE(log.contains("Error while reading item in SQLite for item 4711")) << log.text();
}

}  // namespace
