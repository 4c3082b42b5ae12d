// A file deleted in two steps around a commit: recorded, set aside under a
// hidden name of its folder, then removed or put back, never lost on the
// way and never put in the place of another file; a record left by a run
// that ended between the steps is settled only for the very file it names.
#include "utils/file_set_aside.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/deletion_crash.h"
#include "tests/support/temp_folder.h"
#include "utils/deletion_journal.h"
#include "utils/file_faults.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

namespace {

using entries = std::vector<std::string>;

}  // namespace

// Fixture for the set-aside tests: it keeps one deletion journal per test in the temporary
// folder's "deletions/" folder, shared by every file_set_aside the test makes.
class FileSetAside : public kr_test::temp_folder_test {
protected:
    // The journal is made on first use, and each later call returns the same one. The tests that
    // count leftovers or check being_deleted across loop rounds rely on this single instance.
    deletion_journal& journal() {
        if (!journal_) journal_ = std::make_unique<deletion_journal>(tmp.file("deletions/"));
        return *journal_;
    }
    std::string aside_in(const std::string& folder) {
        for (const std::string& e : kr_test::temp_folder::entries(folder)) {
            std::string name;
            if (file_set_aside::is_aside_name(e, name)) return with_trailing_separator(folder) + e;
        }
        return std::string();
    }

    // A shortcut to kr_test::crash_after_rename on the fixture's journal. The returned record is
    // what the settle tests work from, and the record stays open in the journal.
    deletion_record crash_after_rename(const std::string& path) { return kr_test::crash_after_rename(journal(), path); }

    // Null until journal() is first called. It is owned by the fixture, so the journal lives for
    // the whole test, beyond each file_set_aside scope.
    std::unique_ptr<deletion_journal> journal_;
};

// The same path and journal are used twice: first finished with remove, then with put_back. The
// second round rewrites sos.mp3 into the folder the first left empty, and it ends with the file
// back in place, which the block after the loop reuses.
TEST_F(FileSetAside, RemovedOrPutBackEachStepRecordedFirst) {
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed" : "not committed");
        const std::string path = tmp.write_file("music/sos.mp3", "tune");
        file_set_aside file(path, journal());
        ASSERT_EQ(file.move_aside(), 0);
        const std::string aside = file.aside_path();
        EXPECT_FALSE(file_exists(path));
        EXPECT_EQ(kr_test::temp_folder::read_file(aside), "tune");
        EXPECT_EQ(path_folder(aside), tmp.file("music/"));
        // The aside entry lies in the file's own folder, and its name is recognised as made for
        // "sos.mp3".
        EXPECT_TRUE(file_set_aside::is_aside_name_of(path_file_name(aside), "sos.mp3")) << aside;
        EXPECT_TRUE(journal().being_deleted(path));
        // While aside, the file shows in the journal both as being deleted and as exactly this one
        // aside path.
        EXPECT_EQ(journal().now().asides, std::set<std::string>{aside});

        // Either step closes the record: the path is no longer being deleted, nothing is left
        // over, and aside_path goes back to empty.
        EXPECT_EQ(committed ? file.remove() : file.put_back(), 0);
        EXPECT_FALSE(journal().being_deleted(path));
        EXPECT_EQ(journal().leftovers(), 0u);
        EXPECT_EQ(file.aside_path(), "");
        EXPECT_EQ(kr_test::temp_folder::entries(tmp.file("music")), committed ? entries{} : entries{"sos.mp3"});
    }

    // An object that ends with its file aside, neither step taken, puts it back.
    const std::string path = tmp.file("music/sos.mp3");
    {
        // This is the file left in place by the loop's second round. Leaving this scope after
        // move_aside, with neither step taken, must bring it back under its own name.
        file_set_aside file(path, journal());
        ASSERT_EQ(file.move_aside(), 0);
    }
    EXPECT_EQ(kr_test::temp_folder::read_file(path), "tune");
    EXPECT_EQ(kr_test::temp_folder::entries(tmp.file("music")), entries{"sos.mp3"});
}

// Each refusal returns the errno at once: ENOENT for a missing file or folder, EISDIR for a
// folder. The final check of an empty now().paths shows that nothing was recorded for any of them.
TEST_F(FileSetAside, NothingMovedThatIsNotAFile) {
    file_set_aside missing(tmp.file("none.mp3"), journal());
    EXPECT_EQ(missing.move_aside(), ENOENT);
    EXPECT_EQ(missing.aside_path(), "");
    file_set_aside no_folder(tmp.file("nowhere/none.mp3"), journal());
    EXPECT_EQ(no_folder.move_aside(), ENOENT);

    tmp.write_file("folder.mp3/inside", "x");
    file_set_aside folder(tmp.file("folder.mp3"), journal());
    EXPECT_EQ(folder.move_aside(), EISDIR);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("folder.mp3/inside")), "x");
    EXPECT_EQ(journal().now().paths.size(), 0u);
}

// Its name taken meanwhile, a file is not put back over the newcomer; it
// stays aside, its record left over for a later settling.
TEST_F(FileSetAside, PutBackNeverReplaces) {
    const std::string path = tmp.write_file("a.mkv", "old");
    file_set_aside file(path, journal());
    ASSERT_EQ(file.move_aside(), 0);
    // The newcomer takes the original name while the old file sits aside.
    tmp.write_file("a.mkv", "new");
    // put_back answers EEXIST rather than overwrite. The old content stays at its aside path, and
    // the record turns from being_deleted into a leftover found by that aside path.
    EXPECT_EQ(file.put_back(), EEXIST);
    EXPECT_EQ(kr_test::temp_folder::read_file(path), "new");
    EXPECT_EQ(kr_test::temp_folder::read_file(file.aside_path()), "old");
    EXPECT_FALSE(journal().being_deleted(path));
    EXPECT_EQ(journal().leftovers(), 1u);
    EXPECT_TRUE(journal().leftover_at(file.aside_path()).has_value());
}

TEST_F(FileSetAside, NamesOfAnyLength) {
    // The longest name a file may have still gets an aside name of its
    // folder, cut before the extension.
    const std::string long_name = std::string(251, 'x') + ".mp3";
    // The name is 251 + 4 = 255 bytes, so an aside name made from it must be shortened to fit in
    // 255. It must still match the full long name, but not a short one such as "x.mp3".
    const std::string path = tmp.write_file(long_name, "tune");
    file_set_aside file(path, journal());
    ASSERT_EQ(file.move_aside(), 0);
    const std::string entry = path_file_name(file.aside_path());
    EXPECT_LE(entry.size(), 255u);
    EXPECT_TRUE(file_set_aside::is_aside_name_of(entry, long_name));
    EXPECT_FALSE(file_set_aside::is_aside_name_of(entry, "x.mp3"));
    EXPECT_EQ(file.put_back(), 0);
    EXPECT_EQ(kr_test::temp_folder::read_file(path), "tune");

    // Accepted is only a leading dot, the file name, the delete marker and a six-letter-or-digit
    // tail. Rejected: no leading dot, another marker word, a five-character tail, a dash in the
    // tail, an empty file name, or no marker at all.
    const struct {
        const char* entry;
        const char* file_name;  // null: not an aside name
    } names[] = {
        {".sos.mp3.korvelandine-delete-Ab3x9Z", "sos.mp3"},
        {"sos.mp3.korvelandine-delete-Ab3x9Z", nullptr},
        {".sos.mp3.korvelandine-save-Ab3x9Z", nullptr},
        {".sos.mp3.korvelandine-delete-Ab3x9", nullptr},
        {".sos.mp3.korvelandine-delete-Ab-x9Z", nullptr},
        {".korvelandine-delete-Ab3x9Z", nullptr},
        {".sos.mp3", nullptr},
    };
    for (const auto& n : names) {
        // The output is seeded with "untouched" to prove that is_aside_name writes its output only
        // when it answers true.
        std::string found = "untouched";
        EXPECT_EQ(file_set_aside::is_aside_name(n.entry, found), n.file_name != nullptr) << n.entry;
        EXPECT_EQ(found, n.file_name ? n.file_name : "untouched") << n.entry;
        EXPECT_EQ(file_set_aside::is_aside_name_of(n.entry, "sos.mp3"), n.file_name != nullptr) << n.entry;
    }
    // Matching is on the whole file name: "os.mp3" is a tail of "sos.mp3" yet does not match.
    EXPECT_FALSE(file_set_aside::is_aside_name_of(".sos.mp3.korvelandine-delete-Ab3x9Z", "os.mp3"));
}

// A record left by a run that ended between the steps settles only the
// file it names, under the aside name made for its path, as it was.
TEST_F(FileSetAside, ALeftoverIsSettledOnlyForTheFileItRecorded) {
    // Each shape holds what changed after the simulated crash, whether the path is still listed,
    // and the expected outcome and folder entries. A listed file is put back; an unlisted one is
    // removed.
    struct shape {
        const char* name;
        bool listed;
        std::function<void(const deletion_record&)> meanwhile;  // after the crash
        file_set_aside::outcome outcome;
        entries after;
    };
    // This builds a meanwhile step that renames the aside file to another aside-looking name. The
    // recorded aside name then no longer exists, settle answers gone, and it leaves the other
    // entry alone.
    const auto rename_to = [this](const std::string& aside) {
        return [this, aside](const deletion_record& r) {
            ASSERT_EQ(::rename(r.aside_path().c_str(), tmp.file("f/" + aside).c_str()), 0);
        };
    };
    const std::string other = ".sos.mp3.korvelandine-delete-Zz9Zz9";
    // When the name was taken, the newcomer stays and the aside copy is removed. A hard link under
    // both names settles like the plain case. A replaced or truncated aside file is not_ours and
    // kept. A folder renamed away gives kept.
    const std::vector<shape> shapes = {
        {"still listed: put back", true, nullptr, file_set_aside::outcome::put_back, {"sos.mp3"}},
        {"committed: removed", false, nullptr, file_set_aside::outcome::removed, {}},
        {"its name taken: the newcomer stays, the deletion is finished",
         true,
         [this](const deletion_record&) { tmp.write_file("f/sos.mp3", "newcomer"); },
         file_set_aside::outcome::removed,
         {"sos.mp3"}},
        {"under both names (a link that was not unlinked), listed",
         true,
         [](const deletion_record& r) { ASSERT_EQ(::link(r.aside_path().c_str(), r.path.c_str()), 0); },
         file_set_aside::outcome::put_back,
         {"sos.mp3"}},
        {"under both names, committed",
         false,
         [](const deletion_record& r) { ASSERT_EQ(::link(r.aside_path().c_str(), r.path.c_str()), 0); },
         file_set_aside::outcome::removed,
         {}},
        {"nothing aside any more",
         true,
         [](const deletion_record& r) { ::unlink(r.aside_path().c_str()); },
         file_set_aside::outcome::gone,
         {}},
        {"another file under the aside name",
         false,
         [this](const deletion_record& r) {
             ::unlink(r.aside_path().c_str());
             tmp.write_file("f/" + r.aside_name, "a person's");
         },
         file_set_aside::outcome::not_ours,
         {"ASIDE"}},
        {"the file changed",
         true,
         [](const deletion_record& r) { ASSERT_EQ(::truncate(r.aside_path().c_str(), 2), 0); },
         file_set_aside::outcome::not_ours,
         {"ASIDE"}},
        {"its folder gone (a disk not mounted)",
         true,
         [this](const deletion_record&) { ASSERT_EQ(::rename(tmp.file("f").c_str(), tmp.file("g").c_str()), 0); },
         file_set_aside::outcome::kept,
         {}},
        {"its file moved under another aside-looking name",
         false,
         rename_to(other),
         file_set_aside::outcome::gone,
         {other}},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        // Both folders are cleared each round, since one shape renames f to g and others leave
        // entries behind in f.
        delete_folder_tree(tmp.file("f"));
        delete_folder_tree(tmp.file("g"));
        const std::string path = tmp.write_file("f/sos.mp3", "tune");
        // Each round takes a fresh record from the same journal and never ends it. settle is
        // called on the record itself, not on the journal's leftovers.
        const deletion_record record = crash_after_rename(path);
        if (s.meanwhile) s.meanwhile(record);
        int error = 0;
        // settle works from the record and the listed flag alone. The record carries inode and
        // size, so a new file under the aside name, or the aside file cut from 4 to 2 bytes,
        // answers not_ours and stays. The error is streamed only to explain a mismatch.
        EXPECT_EQ(file_set_aside::settle(record, s.listed, error), s.outcome) << error;
        entries expected = s.after;
        for (std::string& e : expected) {
            if (e == "ASIDE") e = record.aside_name;
        }
        EXPECT_EQ(kr_test::temp_folder::entries(tmp.file("f")), expected);
        if (s.outcome == file_set_aside::outcome::put_back) {
            EXPECT_EQ(kr_test::temp_folder::read_file(path), "tune");
        }
    }
}

// Every failure of a system call on the way: the file is where it was, or
// the answer says where it stayed, and its record says the same; nothing
// is ever put in another file's place.
TEST_F(FileSetAside, EveryFailingCallLeavesTheFileWhereItSays) {
    struct shape {
        const char* name;
        file_call call;
        int error;
        // skip counts matching calls let through before the fault starts, and times limits how
        // often it fails. With skip 1 and times 1 on sync, the journal's sync passes and the
        // folder's sync after the rename fails once.
        int skip;
        int times;
        int moved;   // move_aside's result
        bool aside;  // the file stays aside (aside_path set)
    };
    const shape shapes[] = {
        {"its folder cannot be opened", file_call::open, EACCES, 0, -1, EACCES, false},
        {"the file cannot be looked at", file_call::stat, EIO, 0, -1, EIO, false},
        {"the journal cannot be written (full disk)", file_call::write, ENOSPC, 0, -1, ENOSPC, false},
        {"the journal cannot be synced", file_call::sync, EIO, 0, -1, EIO, false},
        {"the rename fails", file_call::renameat2, EIO, 0, -1, EIO, false},
        {"no RENAME_NOREPLACE: a link and an unlink", file_call::renameat2, EINVAL, 0, -1, 0, true},
        {"no RENAME_NOREPLACE, no hard links: refused", file_call::linkat, EPERM, 0, -1, EPERM, false},
        {"the folder's sync after the rename fails: put back", file_call::sync, EIO, 1, 1, EIO, false},
        {"that sync fails and the file cannot be put back", file_call::sync, EIO, 1, 1, EIO, true},
    };
    // The run's journal made first (at its first deletion): each shape
    // meets only the calls of its own deletion.
    {
        file_set_aside first(tmp.write_file("m/first.mp3", "x"), journal());
        ASSERT_EQ(first.move_aside(), 0);
        ASSERT_EQ(first.remove(), 0);
    }
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string path = tmp.write_file("m/sos.mp3", "tune");
        std::unique_ptr<file_fault> no_noreplace;
        // For the linkat shape, renameat2 is also made to fail with EINVAL. The code then takes
        // its link-and-unlink path, where the linkat fault is met.
        if (s.call == file_call::linkat) no_noreplace = std::make_unique<file_fault>(file_call::renameat2, EINVAL);
        std::unique_ptr<file_fault> put_back_fails;
        // The last shape differs from the one before only by its name, so its extra fault is
        // chosen by the name. With skip 1 on renameat2, the move goes through and the put back
        // after the failed folder sync fails.
        if (std::string(s.name).find("cannot be put back") != std::string::npos) {
            put_back_fails = std::make_unique<file_fault>(file_call::renameat2, EIO, 1);
        }
        file_set_aside file(path, journal());
        int moved = 0;
        {
            // The fault lasts only for move_aside, so the later remove, settle and end run without
            // it. failed() >= 1 proves that each shape's fault was actually reached.
            const file_fault fault(s.call, s.error, s.skip, s.times);
            moved = file.move_aside();
            EXPECT_GE(fault.failed(), 1);
        }
        EXPECT_EQ(moved, s.moved);
        EXPECT_EQ(!file.aside_path().empty(), s.aside) << file.aside_path();
        // Three ends are checked. Not aside: the folder is as before and nothing is recorded.
        // Aside with result 0 (the link fallback): still being deleted, and remove finishes it.
        // Aside with an error: a leftover record remains to settle.
        if (!s.aside) {
            EXPECT_EQ(kr_test::temp_folder::entries(tmp.file("m")), entries{"sos.mp3"});
            EXPECT_EQ(journal().now().paths.size(), 0u);
            EXPECT_EQ(journal().leftovers(), 0u);
        } else if (moved == 0) {
            EXPECT_TRUE(journal().being_deleted(path));
            EXPECT_EQ(file.remove(), 0);
            EXPECT_EQ(kr_test::temp_folder::entries(tmp.file("m")), entries{});
        } else {
            // Left over: the next start or crawl puts it back.
            EXPECT_EQ(kr_test::temp_folder::read_file(file.aside_path()), "tune");
            EXPECT_EQ(journal().leftovers(), 1u);
            // The put-back fault is dropped before settling, or settle's own rename would fail the
            // same way.
            put_back_fails.reset();
            int error = 0;
            EXPECT_EQ(file_set_aside::settle(*journal().leftover_at(file.aside_path()), true, error),
                      file_set_aside::outcome::put_back);
            // Ending the leftover clears the journal for the next shape, whose not-aside branch
            // expects zero leftovers.
            journal().end(journal().leftover_at(file.aside_path())->id);
        }
        delete_folder_tree(tmp.file("m"));
    }
}

// remove and put_back that fail keep the file aside with its record left
// over; a step done whose folder sync fails is done, its record left over
// (found settled later).
TEST_F(FileSetAside, AFailingRemoveOrPutBackLeavesItsRecordOver) {
    struct shape {
        const char* name;
        bool remove;
        file_call call;
        int error;
        int result;
        entries after;  // "ASIDE" for the aside name
    };
    // The step's own call decides the result. A failed unlink or rename returns its errno and
    // keeps the file aside. A failed folder sync after a completed step still returns 0.
    const shape shapes[] = {
        {"unlink fails", true, file_call::unlinkat, EIO, EIO, {"ASIDE"}},
        {"removed, its folder's sync fails", true, file_call::sync, EIO, 0, {}},
        {"put back fails", false, file_call::renameat2, EIO, EIO, {"ASIDE"}},
        {"put back, its folder's sync fails", false, file_call::sync, EIO, 0, {"sos.mp3"}},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string path = tmp.write_file("m/sos.mp3", "tune");
        file_set_aside file(path, journal());
        ASSERT_EQ(file.move_aside(), 0);
        const std::string aside_name = path_file_name(file.aside_path());
        const std::string aside = file.aside_path();
        {
            const file_fault fault(s.call, s.error);
            EXPECT_EQ(s.remove ? file.remove() : file.put_back(), s.result);
        }
        entries expected = s.after;
        for (std::string& e : expected) {
            if (e == "ASIDE") e = aside_name;
        }
        EXPECT_EQ(kr_test::temp_folder::entries(tmp.file("m")), expected);
        EXPECT_EQ(file.aside_path(), s.result == 0 ? "" : aside);
        // In all four shapes the path is no longer being deleted. Yet exactly one leftover
        // remains, found by the aside path taken before the step.
        EXPECT_FALSE(journal().being_deleted(path));
        ASSERT_EQ(journal().leftovers(), 1u);
        const deletion_record left = *journal().leftover_at(aside);
        int error = 0;
        // Settling shows which state the step left. After a completed step nothing is at the aside
        // path, so the answer is gone. After a failed one the file is still aside and listed, so
        // it is put back.
        EXPECT_EQ(file_set_aside::settle(left, true, error),
                  s.result == 0 ? file_set_aside::outcome::gone : file_set_aside::outcome::put_back);
        // The leftover is ended so the next shape starts with a journal holding none, as its exact
        // count of one leftover requires.
        journal().end(left.id);
        delete_folder_tree(tmp.file("m"));
    }
}
