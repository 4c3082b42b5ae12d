/*
 * Exercises the zip writer through its C-style calls zip_create, zip_add, zip_get_memory and
 * zip_close, and once through zip_writer directly, with file, descriptor, pipe and memory targets.
 * Each test builds an archive and parses it with zip_test::read_archive to compare header fields,
 * flags, times and attributes with what is expected. Most tests then pass the file through run to
 * unzip and, when installed, to Python's zipfile. Other tests cover argument and source errors,
 * the error state that refuses later additions, the texts of zip_format_message, and the ZIP64
 * handling of counts, offsets and sizes.
 */
#include "utils/zip_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/utils/deflate_test_data.h"
#include "tests/utils/zip_reader.h"
#include "utils/zip_archive.h"

namespace {

using kr_test::temp_folder;

struct command_result {
    int status = -1;  // exit status, 127 when the program could not start
    std::string output;
};

// Runs a program with stdout and stderr both sent into one pipe, and returns its exit status and
// all its output. O_CLOEXEC closes the original pipe ends in the child at exec, leaving only
// descriptors 1 and 2. The parent closes its write end so that read sees end of file once the
// child is done. A pipe failure gives status -1, an exec failure 127, and death by a signal -1.
command_result run(const std::vector<std::string>& args) {
    command_result r;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, std::size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Checks an archive file with Info-ZIP's unzip and with Python's zipfile.
void expect_readers_accept(const std::string& path) {
    // unzip -t tests every member's data and must exit with 0.
    const command_result unzip = run({"unzip", "-t", path});
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const command_result python = run({"python3", "-m", "zipfile", "-t", path});
    if (python.status == 127) return;  // no Python on this machine
    EXPECT_EQ(python.status, 0) << python.output;
    // The text is scanned as well, so a member reported as corrupted fails the test even when the
    // exit status is 0.
    EXPECT_EQ(python.output.find("corrupted"), std::string::npos) << python.output;
}

zip_test::archive read_file_archive(const std::string& path) {
    return zip_test::read_archive(temp_folder::read_file(path));
}

// Code 1 formats the result of the most recent call, as TextsAndTruncation shows after zip_create
// fails. Texts longer than 127 characters would be cut to fit buf.
std::string last_message() {
    char buf[128];
    zip_format_message(1, buf, sizeof buf);
    return buf;
}

// Returns the first entry with exactly this name, or null. Callers that use -> directly rely on
// the name being present.
const zip_test::entry* find(const zip_test::archive& a, const std::string& name) {
    for (const auto& e : a.entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

class ZipWriter : public kr_test::temp_folder_test {};

TEST_F(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
    const std::string path = tmp.file("empty.zip");
    zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_close(zip), zip_ok);
    // The expected 22 bytes are the end record signature followed by zero counts, sizes and
    // offsets: an archive without entries consists of nothing else.
    const std::string expected("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    EXPECT_EQ(temp_folder::read_file(path), expected);

    // A null address with a memory target lets the writer allocate the block, here of size 100.
    // zip_get_memory ends the archive and reports its address and length.
    zip = zip_create(nullptr, 100, zip_target_memory);
    ASSERT_NE(zip, nullptr);
    void* block = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(zip_get_memory(zip, &block, &size), zip_ok);
    ASSERT_EQ(size, 22u);
    EXPECT_EQ(std::string(static_cast<const char*>(block), 22), expected);
    EXPECT_EQ(zip_close(zip), zip_ok);
}

TEST_F(ZipWriter, FileArchiveRoundTrip) {
    const std::string text = deflate_test::text(1 << 20);
    const std::string random = deflate_test::random_bytes(100000);
    const std::string text_path = tmp.write_file("src/notes.txt", text);
    const std::string random_path = tmp.write_file("src/noise.bin", random);
    const std::string empty_path = tmp.write_file("src/empty.txt", "");
    const std::string gz_path = tmp.write_file("src/x.GZ", "already packed, they say");
    const std::string path = tmp.file("out.zip");

    zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_add(zip, "notes.txt", text_path.c_str(), 0, zip_source_file), zip_ok);
    EXPECT_EQ(zip_add(zip, "noise.bin", random_path.c_str(), 0, zip_source_file), zip_ok);
    EXPECT_EQ(zip_add(zip, "empty.txt", empty_path.c_str(), 0, zip_source_file), zip_ok);
    EXPECT_EQ(zip_add(zip, "x.GZ", gz_path.c_str(), 0, zip_source_file), zip_ok);
    EXPECT_EQ(zip_add(zip, "x.gz.txt", gz_path.c_str(), 0, zip_source_file), zip_ok);
    EXPECT_EQ(zip_add(zip, "a.b\\c", "from memory", 11, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_add(zip, "music", nullptr, 0, zip_source_folder), zip_ok);
    EXPECT_EQ(zip_add(zip, "music\\album\\", nullptr, 0, zip_source_folder), zip_ok);
    EXPECT_EQ(zip_close(zip), zip_ok);
    EXPECT_EQ(last_message(), "Success");

    const zip_test::archive a = read_file_archive(path);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 8u);
    EXPECT_FALSE(a.zip64_end);
    // Backslashes in names become slashes, and folder entries end in exactly one slash whether or
    // not the caller gave one.
    const std::vector<std::string> names = {"notes.txt", "noise.bin", "empty.txt", "x.GZ",
                                            "x.gz.txt",  "a.b/c",     "music/",    "music/album/"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(a.entries[i].name, names[i]);

    struct expectation {
        const char* name;
        std::uint16_t method;
        std::uint16_t flags;
        const std::string* data;
    };
    const std::string from_memory = "from memory", packed = "already packed, they say", none;
    // Deflated entries carry flags 2, even the empty one. x.GZ is stored with flags 0 while
    // x.gz.txt is deflated, so only a final .gz suffix, matched without regard to case, selects
    // storing.
    const expectation table[] = {
        {"notes.txt", 8, 2, &text}, {"noise.bin", 8, 2, &random},  {"empty.txt", 8, 2, &none},
        {"x.GZ", 0, 0, &packed},    {"x.gz.txt", 8, 2, &packed},   {"a.b/c", 8, 2, &from_memory},
        {"music/", 0, 0, &none},    {"music/album/", 0, 0, &none},
    };
    for (const auto& x : table) {
        SCOPED_TRACE(x.name);
        const zip_test::entry* e = find(a, x.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->method, x.method);
        EXPECT_EQ(e->flags, x.flags);
        EXPECT_TRUE(e->data_checked);
        EXPECT_TRUE(e->data == *x.data);
        // Seekable output: the local header was rewritten with the final values.
        EXPECT_FALSE(e->has_descriptor);
        EXPECT_EQ(e->local_flags, e->flags);
        EXPECT_EQ(e->local_method, e->method);
        EXPECT_EQ(e->local_crc, e->crc);
        EXPECT_EQ(e->local_compressed, e->compressed);
        EXPECT_EQ(e->local_uncompressed, e->uncompressed);
        EXPECT_EQ(e->version_made_by, 0x0B17);
        EXPECT_EQ(e->version_needed, 20);
        EXPECT_EQ(e->local_version, 20);
        EXPECT_EQ(e->internal_attributes, 0);
        // Every entry, including folders and memory sources, carries three Unix times in its local
        // UT field.
        EXPECT_EQ(e->local_unix_times().size(), 3u);
    }
    // Highly repetitive text must at least halve, which shows that deflate really ran.
    EXPECT_LT(find(a, "notes.txt")->compressed, text.size() / 2);
    EXPECT_EQ(find(a, "music/")->external_attributes, 0x41C00010u);
    EXPECT_EQ(find(a, "music/")->compressed, 0u);
    EXPECT_EQ(find(a, "music/")->uncompressed, 0u);
    EXPECT_EQ(find(a, "a.b/c")->external_attributes, 0x80000000u);
    expect_readers_accept(path);
}

TEST_F(ZipWriter, PipeOutputUsesDataDescriptors) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string received;
    // The drain thread empties the pipe while the writer fills it; without it the writer would
    // block once the pipe buffer is full.
    std::thread drain([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) received.append(buf, std::size_t(n));
    });
    const std::string text = deflate_test::text(300000);
    const std::string text_path = tmp.write_file("song.txt", text);
    const std::string packed_path = tmp.write_file("inner.zip", deflate_test::random_bytes(20000));

    zip_handle* zip = zip_create(&fds[1], 0, zip_target_handle);
    ASSERT_NE(zip, nullptr);
    close(fds[1]);  // the writer holds its own duplicate
    EXPECT_EQ(zip_add(zip, "song.txt", text_path.c_str(), 0, zip_source_file), zip_ok);
    EXPECT_EQ(zip_add(zip, "inner.zip", packed_path.c_str(), 0, zip_source_file), zip_ok);
    EXPECT_EQ(zip_add(zip, "memo", "remember", 8, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_add(zip, "folder", nullptr, 0, zip_source_folder), zip_ok);
    // The non-null starting value shows that a failing zip_get_memory still clears the address.
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(zip_get_memory(zip, &block, nullptr), zip_err_not_memory);
    EXPECT_EQ(block, nullptr);
    // The failed zip_get_memory has still ended additions, so later zip_add calls get
    // zip_err_ended.
    EXPECT_EQ(zip_add(zip, "late", "x", 1, zip_source_memory), zip_err_ended);
    EXPECT_EQ(zip_close(zip), zip_ok);
    // The drain thread ends only when the writer's duplicate is closed, which has to happen in
    // zip_close for this join to return.
    drain.join();
    close(fds[0]);

    const zip_test::archive a = zip_test::read_archive(received);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 4u);
    for (const auto& e : a.entries) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(e.data_checked);
        // A pipe cannot be rewound to patch headers. Each entry therefore sets flag 8, leaves the
        // local CRC at 0 and puts CRC and sizes in a 16-byte descriptor.
        EXPECT_EQ(e.local_flags & 8, 8);
        EXPECT_EQ(e.flags & 8, 8) << "the central directory keeps the local flags";
        EXPECT_EQ(e.local_crc, 0u);
        ASSERT_TRUE(e.has_descriptor);
        EXPECT_EQ(e.descriptor_size, 16u);
        EXPECT_EQ(e.descriptor_crc, e.crc);
        EXPECT_EQ(e.descriptor_compressed, e.compressed);
        EXPECT_EQ(e.descriptor_uncompressed, e.uncompressed);
    }
    const zip_test::entry* song = find(a, "song.txt");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->method, 8);
    // The file's length is known before writing but its compressed size is not: local_compressed
    // is 0 while local_uncompressed already holds the full length.
    EXPECT_EQ(song->local_compressed, 0u);
    EXPECT_EQ(song->local_uncompressed, text.size());
    EXPECT_TRUE(song->data == text);
    const zip_test::entry* inner = find(a, "inner.zip");
    ASSERT_NE(inner, nullptr);
    // A .zip source is stored, so its compressed size equals the known file size and goes into the
    // local header up front.
    EXPECT_EQ(inner->method, 0);
    EXPECT_EQ(inner->local_compressed, 20000u);

    const std::string path = tmp.write_file("piped.zip", received);
    expect_readers_accept(path);
}

TEST_F(ZipWriter, HandleOutputStartsAtTheCurrentOffset) {
    // 1000 bytes of prefix stand before the archive. The writer starts at the descriptor's current
    // offset and writes absolute offsets, so the first local header is at 1000.
    const std::string path = tmp.write_file("prefixed.zip", std::string(1000, 'P'));
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_END), 1000);
    // A source descriptor is read from its start, whatever its offset.
    const std::string source = deflate_test::text(50000);
    const int src = open(tmp.write_file("src.txt", source).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(src, 0);
    ASSERT_EQ(lseek(src, 1234, SEEK_SET), 1234);

    zip_handle* zip = zip_create(&fd, 0, zip_target_handle);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_add(zip, "src.txt", &src, 0, zip_source_handle), zip_ok);
    EXPECT_EQ(lseek(src, 0, SEEK_CUR), 1234) << "the source's offset is left alone";
    EXPECT_EQ(zip_add(zip, "second.txt", "second", 6, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_close(zip), zip_ok);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), st.st_size) << "the caller's descriptor is left at the archive's end";
    close(fd);
    close(src);

    const std::string bytes = temp_folder::read_file(path);
    EXPECT_EQ(bytes.substr(0, 1000), std::string(1000, 'P'));
    const zip_test::archive a = zip_test::read_archive(bytes);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[0].offset, 1000u);
    EXPECT_TRUE(a.entries[0].data == source);
    EXPECT_FALSE(a.entries[0].has_descriptor);
    // Only the upper 16 bits are compared, which the TimesAndAttributes test shows follow the
    // source file's permissions.
    EXPECT_EQ(a.entries[0].external_attributes & 0xFFFF0000u, 0x81800000u);
    expect_readers_accept(path);
}

TEST_F(ZipWriter, PipeSourceIsReadToItsEnd) {
    const std::string data = deflate_test::text(200000);
    const std::string path = tmp.file("from-pipe.zip");
    zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
    ASSERT_NE(zip, nullptr);
    // The same data is added twice from a pipe: once with announced size 0, treated as unknown,
    // and once with the exact size. Both must be read to the pipe's end.
    for (std::uint64_t announced : {std::uint64_t(0), std::uint64_t(data.size())}) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // The feeding thread writes in 7000-byte pieces and then closes its end, which is what
        // gives zip_add end of file.
        std::thread feed([&] {
            std::size_t at = 0;
            while (at < data.size()) {
                const ssize_t n = write(fds[1], data.data() + at, std::min<std::size_t>(7000, data.size() - at));
                if (n <= 0) break;
                at += std::size_t(n);
            }
            close(fds[1]);
        });
        const std::string name = "pipe" + std::to_string(announced);
        EXPECT_EQ(zip_add(zip, name.c_str(), &fds[0], announced, zip_source_handle), zip_ok);
        feed.join();
        close(fds[0]);
    }
    EXPECT_EQ(zip_close(zip), zip_ok);
    const zip_test::archive a = read_file_archive(path);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 2u);
    for (const auto& e : a.entries) {
        EXPECT_TRUE(e.data == data) << e.name;
        // Pipe sources get the same value as the memory source a.b/c in the round-trip test.
        EXPECT_EQ(e.external_attributes, 0x80000000u);
    }
    // A source of unknown size might pass 4 GiB: its local header has room
    // for 64-bit sizes.
    EXPECT_TRUE(a.entries[0].local_zip64);
    EXPECT_EQ(a.entries[0].local_uncompressed, data.size());
    // With the size announced, 200000 bytes fit the 32-bit fields and no local ZIP64 block is
    // written.
    EXPECT_FALSE(a.entries[1].local_zip64);
    expect_readers_accept(path);
}

TEST_F(ZipWriter, MemoryBlocks) {
    const std::string text = deflate_test::text(30000);
    // build writes a.txt and a folder into the given block and hands back the zip_add and
    // zip_get_memory results and the archive bytes. A caller's block must come back as the same
    // address. Afterwards a late addition gets zip_err_ended if zip_get_memory succeeded and
    // zip_err_previous otherwise, and zip_close repeats that zip_get_memory result.
    auto build = [&](void* block, std::uint64_t size, zip_result& add1, zip_result& end, std::string& out) {
        zip_handle* zip = zip_create(block, size, zip_target_memory);
        if (zip == nullptr) return;
        add1 = zip_add(zip, "a.txt", text.data(), text.size(), zip_source_memory);
        zip_add(zip, "dir", nullptr, 0, zip_source_folder);
        void* address = nullptr;
        std::uint64_t length = 0;
        end = zip_get_memory(zip, &address, &length);
        if (block != nullptr) {
            EXPECT_EQ(address, block);
        }
        if (address != nullptr) out.assign(static_cast<const char*>(address), std::size_t(length));
        EXPECT_EQ(zip_add(zip, "late", "x", 1, zip_source_memory), end == zip_ok ? zip_err_ended : zip_err_previous);
        EXPECT_EQ(zip_close(zip), end);
    };
    // A block the writer makes.
    zip_result add1 = 1, end = 1;
    std::string archive;
    build(nullptr, 1 << 20, add1, end, archive);
    EXPECT_EQ(add1, zip_ok);
    ASSERT_EQ(end, zip_ok);
    const zip_test::archive a = zip_test::read_archive(archive);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_TRUE(a.entries[0].data == text);
    const std::string path = tmp.write_file("memory.zip", archive);
    expect_readers_accept(path);

    // The caller's block: it holds at most its size less one byte.
    std::vector<char> exact(archive.size());
    std::string out;
    // a.txt is still accepted into the exact-size block; the shortage appears only at
    // zip_get_memory, and one extra byte is enough.
    build(exact.data(), exact.size(), add1, end, out);
    EXPECT_EQ(add1, zip_ok);
    EXPECT_EQ(end, zip_err_memory_size);
    std::vector<char> enough(archive.size() + 1);
    build(enough.data(), enough.size(), add1, end, out);
    EXPECT_EQ(end, zip_ok);
    EXPECT_EQ(out.size(), archive.size());

    // A block that runs full while an entry is written: that entry fails
    // with the block's error and every later addition is refused.
    std::vector<char> small(1000);
    zip_handle* zip = zip_create(small.data(), small.size(), zip_target_memory);
    ASSERT_NE(zip, nullptr);
    // The 1000-byte block fills while this entry is written. From then on the handle is in an
    // error state.
    EXPECT_EQ(zip_add(zip, "big.bin", archive.data(), archive.size(), zip_source_memory), zip_err_memory_size);
    EXPECT_EQ(zip_add(zip, "small", "x", 1, zip_source_memory), zip_err_previous);
    EXPECT_EQ(last_message(), "Caller: there was a previous error");
    // zip_close reports the first error, not the later zip_err_previous.
    EXPECT_EQ(zip_close(zip), zip_err_memory_size);

    // A memory target needs a nonzero size even when the writer allocates the block itself.
    EXPECT_EQ(zip_create(nullptr, 0, zip_target_memory), nullptr);
    EXPECT_EQ(last_message(), "Caller: not enough space allocated for memory zipfile");
}

TEST_F(ZipWriter, ArgumentErrors) {
    void* address = reinterpret_cast<void*>(1);
    std::uint64_t size = 5;
    // A null handle fails and still clears both outputs.
    EXPECT_EQ(zip_get_memory(nullptr, &address, &size), zip_err_arguments);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(zip_add(nullptr, "a", "b", 1, zip_source_memory), zip_err_arguments);
    EXPECT_EQ(zip_close(nullptr), zip_err_arguments);

    // A handle whose kind is 1 is refused by each call with zip_err_mixed, even though it holds a
    // writer.
    zip_handle other;
    other.kind = 1;
    other.writer = std::make_unique<zip_writer>();
    EXPECT_EQ(zip_add(&other, "a", "b", 1, zip_source_memory), zip_err_mixed);
    EXPECT_EQ(zip_get_memory(&other, &address, &size), zip_err_mixed);
    EXPECT_EQ(zip_close(&other), zip_err_mixed);

    // Target kind 7 is not one of the targets used elsewhere and is refused.
    EXPECT_EQ(zip_create("x", 0, 7), nullptr);
    EXPECT_EQ(last_message(), "Caller: faulty arguments");
    EXPECT_EQ(zip_create(tmp.file("missing/folder/a.zip").c_str(), 0, zip_target_file), nullptr);
    EXPECT_EQ(last_message(), "Couldn't create/open file");
    const int bad_fd = 9999;
    EXPECT_EQ(zip_create(&bad_fd, 0, zip_target_handle), nullptr);
    EXPECT_EQ(last_message(), "Culdn't duplicate handle");

    const std::string path = tmp.file("args.zip");
    zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
    ASSERT_NE(zip, nullptr);
    // Source kind 9, an empty or null name, null data and a zero-length memory source are all
    // refused. So is a 70000-byte name, longer than the 65535 bytes a 16-bit name length can hold.
    EXPECT_EQ(zip_add(zip, "a", "b", 1, 9), zip_err_arguments);
    EXPECT_EQ(zip_add(zip, "", "b", 1, zip_source_memory), zip_err_arguments);
    EXPECT_EQ(zip_add(zip, nullptr, "b", 1, zip_source_memory), zip_err_arguments);
    EXPECT_EQ(zip_add(zip, "a", nullptr, 1, zip_source_memory), zip_err_arguments);
    EXPECT_EQ(zip_add(zip, "a", "b", 0, zip_source_memory), zip_err_arguments);
    EXPECT_EQ(zip_add(zip, std::string(70000, 'n').c_str(), "b", 1, zip_source_memory), zip_err_arguments);
    // Sources that cannot be read fail only their own entry.
    EXPECT_EQ(zip_add(zip, "gone", tmp.file("no-such-file").c_str(), 0, zip_source_file), zip_err_create);
    // A folder path is refused as a file source with the same error as a missing file.
    EXPECT_EQ(zip_add(zip, "dir", tmp.path().c_str(), 0, zip_source_file), zip_err_create);
    EXPECT_EQ(zip_add(zip, "bad", &bad_fd, 0, zip_source_handle), zip_err_create);
    // A source whose reads fail is not stored cut short: its entry fails.
    const int folder_fd = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_fd, 0);
    EXPECT_EQ(zip_add(zip, "unreadable", &folder_fd, 0, zip_source_handle), zip_err_read);
    EXPECT_EQ(last_message(), "Error reading file");
    close(folder_fd);
    // The failed sources left no error state: this entry is accepted and ends up as the only one
    // in the archive.
    EXPECT_EQ(zip_add(zip, "kept", "still fine", 10, zip_source_memory), zip_ok);
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(zip_get_memory(zip, &block, &size), zip_err_not_memory);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(zip_add(zip, "late", "x", 1, zip_source_memory), zip_err_ended);
    EXPECT_EQ(zip_close(zip), zip_ok);
    const zip_test::archive a = read_file_archive(path);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].data, "still fine");
    expect_readers_accept(path);
}

TEST(ZipFormatMessage, TextsAndTruncation) {
    struct {
        zip_result code;
        const char* text;
    } table[] = {
        {0, "Success"},
        {0x100, "Culdn't duplicate handle"},
        {0x400, "Error writing to file"},
        {0x700, "Zipfile is corrupt or not a zipfile"},
        {0x50000, "Caller: additions to the zip have already been ended"},
        {0x4000000, "Zip-bug: tried to change mind, but not allowed"},
        {0x5000000, "Zip-bug: an internal error during flation"},
        {0x12345, "unknown zip result code"},
    };
    char buf[128];
    for (const auto& t : table) {
        // The return value is the text's full length, and buf receives the whole text when it
        // fits.
        EXPECT_EQ(zip_format_message(t.code, buf, sizeof buf), std::strlen(t.text));
        EXPECT_STREQ(buf, t.text);
    }
    EXPECT_EQ(zip_create(nullptr, 0, zip_target_memory), nullptr);  // last result 0x30000
    const std::string full = "Caller: not enough space allocated for memory zipfile";
    char four[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(zip_format_message(1, four, sizeof four), full.size());
    // A 4-byte buffer holds three characters and the terminating NUL.
    EXPECT_EQ(std::string(four, 4), std::string("Cal\0", 4));
    // A null buffer of size 0 just measures the text.
    EXPECT_EQ(zip_format_message(1, nullptr, 0), full.size());
    char untouched = 'u';
    // Code 0 gives "Success", 7 characters, and a size-0 buffer is not written to at all.
    EXPECT_EQ(zip_format_message(0, &untouched, 0), 7u);
    EXPECT_EQ(untouched, 'u');
}

TEST_F(ZipWriter, TimesAndAttributesOfFiles) {
    // A zone far from UTC, so that local and universal times differ.
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz != nullptr ? old_tz : "";
    setenv("TZ", "KRT-5:30", 1);
    // tzset makes the C library reread TZ. The same is done after restoring TZ, so later tests see
    // the original zone.
    tzset();

    const std::string plain = tmp.write_file("plain.txt", "plain");
    const std::string program = tmp.write_file("run.sh", "#!/bin/sh\n");
    const std::string locked = tmp.write_file("locked.txt", "locked");
    const std::string ancient = tmp.write_file("ancient.txt", "1960");
    // Three permission variants follow: the default mode, executable 0755 and read-only 0444. The
    // attributes checked below differ between them.
    chmod(program.c_str(), 0755);
    chmod(locked.c_str(), 0444);
    const std::time_t mtime = 1700000000;  // 2023-11-14 22:13:20 UTC
    const std::time_t atime = 1700001000;
    // utimensat takes the access time first, then the modification time.
    const timespec times[2] = {{atime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, plain.c_str(), times, 0), 0);
    const timespec old_times[2] = {{-315619200, 0}, {-315619200, 0}};  // 1960
    ASSERT_EQ(utimensat(AT_FDCWD, ancient.c_str(), old_times, 0), 0);

    const std::string path = tmp.file("times.zip");
    zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
    ASSERT_NE(zip, nullptr);
    for (const auto& f : {plain, program, locked, ancient}) {
        const std::string name = f.substr(f.rfind('/') + 1);
        EXPECT_EQ(zip_add(zip, name.c_str(), f.c_str(), 0, zip_source_file), zip_ok);
    }
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(zip_add(zip, "now.txt", "now", 3, zip_source_memory), zip_ok);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(zip_close(zip), zip_ok);
    if (old_tz != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();

    const zip_test::archive a = read_file_archive(path);
    ASSERT_TRUE(a.ok) << a.error;
    const zip_test::entry* e = find(a, "plain.txt");
    ASSERT_NE(e, nullptr);
    // 22:13:20 UTC is 03:43:20 the next day at UTC+5:30.
    EXPECT_EQ(e->dos_date, ((2023 - 1980) << 9) | (11 << 5) | 15);
    EXPECT_EQ(e->dos_time, (3 << 11) | (43 << 5) | (20 / 2));
    const std::vector<std::uint32_t> ut = e->local_unix_times();
    ASSERT_EQ(ut.size(), 3u);
    EXPECT_EQ(ut[0], std::uint32_t(mtime));
    EXPECT_EQ(ut[1], std::uint32_t(atime));
    // The central UT field's first time, after its 4-byte block header and 1 flags byte, is the
    // modification time.
    EXPECT_EQ(zip_test::le(e->central_extra, 5, 4), std::uint64_t(mtime));
    EXPECT_EQ(e->external_attributes, (0x8180u << 16) | 0x20);

    EXPECT_EQ(find(a, "run.sh")->external_attributes, (0x81C0u << 16) | 0x20);
    // The read-only file also differs in the low byte, 0x21 rather than 0x20.
    EXPECT_EQ(find(a, "locked.txt")->external_attributes, (0x8100u << 16) | 0x21);
    const zip_test::entry* old = find(a, "ancient.txt");
    EXPECT_EQ(old->dos_date, (0 << 9) | (1 << 5) | 1) << "clamped to 1980-01-01";
    EXPECT_EQ(old->dos_time, 0);
    EXPECT_EQ(old->local_unix_times()[0], 0u) << "clamped to 1970";

    const std::vector<std::uint32_t> now = find(a, "now.txt")->local_unix_times();
    ASSERT_EQ(now.size(), 3u);
    // A memory source is stamped with the time of the zip_add call, bracketed here by before and
    // after.
    EXPECT_GE(now[0], std::uint32_t(before));
    EXPECT_LE(now[0], std::uint32_t(after));
    expect_readers_accept(path);
}

TEST_F(ZipWriter, Utf8NamesAreMarked) {
    const std::string path = tmp.file("names.zip");
    zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_add(zip, "Caf\xc3\xa9 del Mar.mp3", "x", 1, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_add(zip, "plain.mp3", "x", 1, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_add(zip, "latin1-\xe9.mp3", "x", 1, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_close(zip), zip_ok);
    const zip_test::archive a = read_file_archive(path);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 3u);
    // Flag 0x800 is set in both central and local header for a valid multibyte UTF-8 name. It
    // stays clear for plain ASCII and for a lone 0xE9 byte, which is not valid UTF-8.
    EXPECT_EQ(a.entries[0].flags & 0x800, 0x800);
    EXPECT_EQ(a.entries[0].local_flags & 0x800, 0x800);
    EXPECT_EQ(a.entries[1].flags & 0x800, 0);
    EXPECT_EQ(a.entries[2].flags & 0x800, 0) << "not UTF-8: no claim that it is";
    expect_readers_accept(path);
}

// Lists the names in a folder other than . and .., or nothing when the folder cannot be opened.
std::vector<std::string> folder_names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

TEST_F(ZipWriter, ReplacesAFileOnlyWhenComplete) {
    // The target already exists with other content and is the only file in its folder.
    const std::string path = tmp.write_file("out/archive.zip", "the previous archive");
    const std::string folder = tmp.file("out");
    {
        zip_writer writer;
        ASSERT_EQ(writer.create_file(path), zip_ok);
        ASSERT_EQ(writer.add_memory("a.txt", "new", 3), zip_ok);
        EXPECT_EQ(temp_folder::read_file(path), "the previous archive") << "untouched while writing";
        // Dropped without close: the old file stays and nothing is left behind.
    }
    EXPECT_EQ(temp_folder::read_file(path), "the previous archive");
    // Only archive.zip remains, so whatever the unclosed writer created in the folder is gone.
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"archive.zip"});

    zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_add(zip, "a.txt", "new", 3, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_close(zip), zip_ok);
    // After a completed close, the file has been replaced and no other file is left in the folder.
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"archive.zip"});
    const zip_test::archive a = read_file_archive(path);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].data, "new");
}

// More than 65535 entries: the counts go into a ZIP64 end record.
TEST_F(ZipWriter, Zip64EntryCount) {
    const std::size_t count = 70000;
    // The writer allocates a 16 MiB block, and the .gz suffix keeps each one-byte entry stored.
    zip_handle* zip = zip_create(nullptr, 16u << 20, zip_target_memory);
    ASSERT_NE(zip, nullptr);
    char name[32];
    for (std::size_t i = 0; i < count; ++i) {
        // %05zu yields e00000 through e69999, so the name of the last entry is known.
        std::snprintf(name, sizeof name, "e%05zu.gz", i);
        const char byte = char('a' + i % 26);
        ASSERT_EQ(zip_add(zip, name, &byte, 1, zip_source_memory), zip_ok) << i;
    }
    void* block = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(zip_get_memory(zip, &block, &size), zip_ok);
    const std::string bytes(static_cast<const char*>(block), std::size_t(size));
    EXPECT_EQ(zip_close(zip), zip_ok);

    const zip_test::archive a = zip_test::read_archive(bytes);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.zip64_end);
    EXPECT_EQ(a.entry_count, count);
    // The 16-bit fields of the end record say "see the ZIP64 record".
    EXPECT_EQ(zip_test::le(bytes, bytes.size() - 22 + 10, 2), 0xFFFFu);
    EXPECT_EQ(a.entries[count - 1].name, "e69999.gz");
    EXPECT_EQ(a.entries[count - 1].data, std::string(1, char('a' + (count - 1) % 26)));
    expect_readers_accept(tmp.write_file("many.zip", bytes));
}

// An archive that starts 5 GiB into a (sparse) file: every offset needs 64 bits.
TEST_F(ZipWriter, Zip64Offsets) {
    const std::string path = tmp.file("far.zip");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Seeking 5 GiB into an empty file leaves a hole. Because the writer starts at the
    // descriptor's offset, every header offset needs more than 32 bits.
    const off_t start = off_t(5) << 30;
    ASSERT_EQ(lseek(fd, start, SEEK_SET), start);
    const std::string text = deflate_test::text(100000);
    zip_handle* zip = zip_create(&fd, 0, zip_target_handle);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_add(zip, "one.txt", text.data(), text.size(), zip_source_memory), zip_ok);
    EXPECT_EQ(zip_add(zip, "two.txt", "two", 3, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_close(zip), zip_ok);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    // A pread-based byte_source reads the file on demand instead of loading all 5 GiB.
    auto get = [fd](std::uint64_t offset, std::size_t n) {
        std::string s(n, '\0');
        const ssize_t got = pread(fd, &s[0], n, off_t(offset));
        s.resize(got > 0 ? std::size_t(got) : 0);
        return s;
    };
    const zip_test::archive a = zip_test::read_archive(get, std::uint64_t(st.st_size));
    close(fd);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.zip64_end);
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[0].offset, std::uint64_t(start));
    EXPECT_GT(a.entries[1].offset, std::uint64_t(start));
    EXPECT_TRUE(a.entries[0].data == text);
    EXPECT_EQ(a.entries[1].data, "two");
    // 45 is the version needed to extract entries that use ZIP64.
    EXPECT_EQ(a.entries[0].version_needed, 45);
    expect_readers_accept(path);
}

// A (sparse) file over 4 GiB: its sizes need the ZIP64 fields. This one
// reads and deflates 4 GiB, so it takes a while.
TEST_F(ZipWriter, Zip64LargeFileSlow) {
    const std::string big = tmp.file("big.bin");
    const std::uint64_t size = (std::uint64_t(4) << 30) + 12345;
    {
        const int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate makes a sparse file of zeros 12345 bytes past 4 GiB, and the known tail is
        // written at its very end.
        ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
        const std::string tail = "the end of a very long film";
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), off_t(size - tail.size())), ssize_t(tail.size()));
        close(fd);
    }
    const std::string path = tmp.file("big.zip");
    zip_handle* zip = zip_create(path.c_str(), 0, zip_target_file);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip_add(zip, "small.txt", "small", 5, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_add(zip, "big.bin", big.c_str(), 0, zip_source_file), zip_ok);
    EXPECT_EQ(zip_add(zip, "after.txt", "after", 5, zip_source_memory), zip_ok);
    EXPECT_EQ(zip_close(zip), zip_ok);

    const zip_test::archive a = read_file_archive(path);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.entries.size(), 3u);
    const zip_test::entry& e = a.entries[1];
    // This central size comes from the ZIP64 extra field, since 4 GiB + 12345 does not fit 32
    // bits.
    EXPECT_EQ(e.uncompressed, size);
    EXPECT_TRUE(e.local_zip64);
    EXPECT_EQ(e.local_uncompressed, size);
    // The local ZIP64 block, rewritten after the data on this seekable file, matches the central
    // compressed size.
    EXPECT_EQ(e.local_compressed, e.compressed);
    EXPECT_EQ(e.version_needed, 45);
    EXPECT_EQ(e.local_version, 45);
    EXPECT_FALSE(e.data_checked);  // too big for the test reader; unzip and Python check it
    EXPECT_FALSE(a.entries[0].local_zip64);
    EXPECT_EQ(a.entries[2].data, "after");
    expect_readers_accept(path);
}

}  // namespace
