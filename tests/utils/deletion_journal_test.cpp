// The journal of a run's deletions: written and synced before a rename,
// read at the next start only when the run that wrote it has ended, and
// bounded: a torn, damaged or hostile journal yields only records of the
// exact form, never more than its bounds.
#include "utils/deletion_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/deletion_crash.h"
#include "tests/support/temp_folder.h"
#include "utils/file_faults.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

namespace {

// A line as the journal writes it, its check included.
std::string line(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char check[17];
    std::snprintf(check, sizeof(check), "%016llx", static_cast<unsigned long long>(h));
    return text + " " + check + "\n";
}

std::vector<std::string> paths_of(const std::vector<deletion_record>& records) {
    std::vector<std::string> out;
    for (const deletion_record& r : records) out.push_back(r.path + " " + r.aside_name);
    return out;
}

}  // namespace

class DeletionJournal : public kr_test::temp_folder_test {
protected:
    std::string folder() { return tmp.file("deletions/"); }
    std::vector<std::string> journal_files() { return kr_test::temp_folder::entries(folder()); }
};

// A run's records are read only once it has ended, by one run, and its
// journal goes once they are settled; a run with nothing open leaves no
// journal behind.
TEST_F(DeletionJournal, ARunsRecordsAreTakenOverOnlyOnceItEnded) {
    const std::string a = tmp.write_file("m/a.mp3", "a");
    const std::string b = tmp.write_file("m/b.mp3", "b");
    auto first = std::make_unique<deletion_journal>(folder());
    const deletion_record ra = kr_test::crash_after_rename(*first, a);
    deletion_record rb = kr_test::crash_after_rename(*first, b);
    first->end(rb.id);  // b's deletion completed
    ASSERT_EQ(journal_files().size(), 1u);

    // Another run on the same data folder meanwhile: not its records.
    deletion_journal second(folder());
    EXPECT_TRUE(second.take_leftovers().empty());
    EXPECT_EQ(journal_files().size(), 1u);

    first.reset();  // killed: its journal stays
    const std::vector<deletion_record> taken = second.take_leftovers();
    ASSERT_EQ(paths_of(taken), std::vector<std::string>{a + " " + ra.aside_name});
    EXPECT_EQ(taken[0].inode, ra.inode);
    EXPECT_EQ(taken[0].size, 1);
    EXPECT_EQ(second.leftovers(), 1u);
    EXPECT_EQ(second.leftover_at(ra.aside_path())->path, a);
    // A third run does not take them again while the second holds them.
    deletion_journal third(folder());
    EXPECT_TRUE(third.take_leftovers().empty());
    second.end(taken[0].id);
    EXPECT_EQ(journal_files(), std::vector<std::string>{}) << "a settled journal is removed";

    // A run whose deletions all completed leaves none.
    {
        deletion_journal run(folder());
        deletion_record r = kr_test::crash_after_rename(run, tmp.write_file("m/c.mp3", "c"));
        EXPECT_EQ(journal_files().size(), 1u);
        run.end(r.id);
    }
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
}

// Only whole lines of the exact form whose check holds become records; a
// path must be absolute and plain, a name one plain part. Everything else
// is left out, and a file that is not a journal is left as it is.
TEST_F(DeletionJournal, ATornDamagedOrHostileJournalYieldsOnlyExactRecords) {
    const std::string header = line("korvelandine-deletions 1");
    const std::string good = line("A 1 5 6 7 8 /m/a.mp3 .a.mp3.korvelandine-delete-Ab3x9Z");
    const std::string spaced = line("A 9 5 6 7 -8 /m/my%20song.mp3 .my%20song.mp3.korvelandine-delete-Ab3x9Z");
    const std::string bad[] = {
        line("A 2 5 6 7 8 m/relative.mp3 .x"),
        line("A 3 5 6 7 8 /m/../etc/passwd .x"),
        line("A 4 5 6 7 8 /m//a.mp3 .x"),
        line("A 5 5 6 7 8 /m/a.mp3/ .x"),
        line("A 6 5 6 7 8 /m/a.mp3 ../x"),
        line("A 7 5 6 7 8 /m/a.mp3 %2Fetc"),
        line("A 8 5 6 7 8 /m/a.mp3 .."),
        line("A 10 05 6 7 8 /m/a.mp3 .x"),
        line("A 11 5 6 7 8 /m/a%00.mp3 .x"),
        line("A 12 5 6 7 8 /m/a%2.mp3 .x"),
        line("A 13 99999999999999999999 6 7 8 /m/a.mp3 .x"),
        line("A 14 5 6 7 8 /m/a.mp3 .x extra"),
        line("A 1 5 6 7 8 /m/again.mp3 .x"),  // a number already open
        line("B 15 5 6 7 8 /m/a.mp3 .x"),
        "A 16 5 6 7 8 /m/a.mp3 .x 0123456789abcdef\n",  // a wrong check
        line("A 17 5 6 7 8 /" + std::string(4100, 'x') + " .x"),
    };
    std::string text = header + good;
    for (const std::string& b : bad) text += b;
    text += spaced + line("E 42") + "A 18 5 6 7 8 /m/torn";  // an end of nothing; a torn last line
    ASSERT_TRUE(create_folder(folder()));
    tmp.write_file("deletions/run-Ab3x9Z.journal", text);
    tmp.write_file("deletions/run-empty0.journal", "");
    tmp.write_file("deletions/run-other0.journal", "not a journal\n" + good);
    tmp.write_file("deletions/notes.journal", header + good);  // not of a journal's name

    deletion_journal run(folder());
    const std::vector<deletion_record> taken = run.take_leftovers();
    EXPECT_EQ(paths_of(taken), (std::vector<std::string>{"/m/a.mp3 .a.mp3.korvelandine-delete-Ab3x9Z",
                                                         "/m/my song.mp3 .my song.mp3.korvelandine-delete-Ab3x9Z"}));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].modified_ns, -8);
    // The empty one (a run killed as it made it) is removed; what is not a
    // journal is left as it is.
    EXPECT_EQ(journal_files(), (std::vector<std::string>{"notes.journal", "run-Ab3x9Z.journal", "run-other0.journal"}));
    // Ends follow the last whole line; settled, the journal goes.
    for (const deletion_record& r : taken) run.end(r.id);
    EXPECT_EQ(journal_files(), (std::vector<std::string>{"notes.journal", "run-other0.journal"}));
}

// No more than the bounds are read: journals, open records of each.
TEST_F(DeletionJournal, ReadingIsBounded) {
    ASSERT_TRUE(create_folder(folder()));
    std::string text = line("korvelandine-deletions 1");
    for (std::size_t i = 1; i <= deletion_journal::max_open + 10; ++i) {
        text += line("A " + std::to_string(i) + " 5 6 7 8 /m/" + std::to_string(i) + ".mp3 .x");
    }
    tmp.write_file("deletions/run-many00.journal", text);
    const std::string one = line("korvelandine-deletions 1") + line("A 1 5 6 7 8 /m/a.mp3 .x");
    for (std::size_t i = 0; i < deletion_journal::max_journals + 5; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "deletions/run-z%05zu.journal", i);
        tmp.write_file(name, one);
    }
    deletion_journal run(folder());
    EXPECT_EQ(run.take_leftovers().size(), deletion_journal::max_open + deletion_journal::max_journals - 1);
}

// Every call on the way to the run's first record that fails leaves no
// record and no half journal; the next deletion makes it.
TEST_F(DeletionJournal, AJournalThatCannotBeMadeRecordsNothing) {
    const struct {
        file_call call;
        int error;
    } failures[] = {
        {file_call::open, EACCES},
        {file_call::lock, ENOLCK},
        {file_call::write, ENOSPC},
        {file_call::sync, EIO},
    };
    deletion_journal run(folder());
    for (const auto& f : failures) {
        SCOPED_TRACE(static_cast<int>(f.call));
        deletion_record r;
        r.path = "/m/a.mp3";
        r.aside_name = ".a.mp3.korvelandine-delete-Ab3x9Z";
        const file_fault fault(f.call, f.error);
        EXPECT_EQ(run.begin(r), f.error);
        EXPECT_EQ(journal_files(), std::vector<std::string>{});
        EXPECT_TRUE(run.now().paths.empty());
    }
    // Not a folder where the journals go.
    tmp.write_file("blocked", "x");
    deletion_journal blocked(tmp.file("blocked/deletions/"));
    deletion_record r;
    r.path = "/m/a.mp3";
    r.aside_name = ".a";
    EXPECT_NE(blocked.begin(r), 0);
}
