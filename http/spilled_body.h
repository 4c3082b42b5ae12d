#pragma once
// spilled_body: the bytes of a request body kept in a temporary file rather
// than in memory: every body longer than the in-memory buffer of a request
// (body_budget::small_body_bytes), written as its bytes arrive
// (http/head_collector.h). The file is made in the process's private 0700
// temporary folder (made again when a cleaner of old temporary files
// removed it: utils/path_utils.h, make_temp_file), or in the folder given,
// and unlinked at once: nobody else can open it, and it goes with its
// descriptor whatever ends the process. The disk it may use is counted in
// a disk budget (for the client address): reserve() takes the whole length
// at once (a body admitted is never refused for room later), and a byte
// written beyond what is reserved takes its room first. All of it goes
// back when the body goes.
//
// A body of at most body_budget::collect_body_bytes is kept in memory
// instead (keep_in_memory) while the collecting budget has room for its
// whole length: no file, no write and no read back, the same disk
// reservation, and its memory counted in that budget until the body goes
// or its handler takes it over (take_all).
//
//     auto file = spilled_body::open(folder, disk, client);
//     if (!file || !file->reserve(length)) ...   // refuse before the body
//     file->append(bytes, n);
//     std::string body;
//     file->read_all(body);
//
// One thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/body_budget.h"

class spilled_body {
public:
    // A new empty file in `folder` ("" for the private temporary folder);
    // null when it could not be made (errno tells why).
    static std::unique_ptr<spilled_body> open(const std::string& folder, std::shared_ptr<body_budget> disk,
                                              uint32_t client);
    // A body of `length` bytes kept in memory, its whole length taken from
    // `memory` at once; null when that has no room for it (the body then
    // goes to a file).
    static std::unique_ptr<spilled_body> keep_in_memory(std::shared_ptr<body_budget> disk, uint32_t client,
                                                        const std::shared_ptr<body_budget>& memory, int64_t length);
    ~spilled_body();
    spilled_body(const spilled_body&) = delete;
    spilled_body& operator=(const spilled_body&) = delete;

    // Takes room for `bytes` in all from the disk budget; false (nothing
    // taken, out_of_room() then tells) when it has not that much left.
    bool reserve(int64_t bytes);
    // Writes the bytes at the end; false when the disk budget has no room
    // for them (out_of_room() then tells) or the write failed (errno:
    // ENOSPC or EDQUOT when the disk is full; ENOMEM for a body kept in
    // memory given more than its length).
    bool append(const char* bytes, std::size_t count);
    bool out_of_room() const { return out_of_room_; }
    // -1 for a body kept in memory.
    int descriptor() const { return fd_; }
    bool in_memory() const { return fd_ < 0; }
    // The bytes written.
    std::size_t size() const { return size_; }
    // Reads every byte written onto the end of `out`; false (`out` as it
    // was) when the read failed or came short.
    bool read_all(std::string& out) const;
    // The same, moving the memory of a body kept in memory into an empty
    // `out` (its share of the memory goes back then).
    bool take_all(std::string& out);

    // The memory of the last large body (spare_min or more) handed to its
    // handler, kept for the next one: a client that uploads one body after
    // the other has it read into memory that is there already, not into
    // new pages each time (which the system would have to map and clear),
    // and the process holds at most one such buffer beyond the bodies
    // being handled. take_spare: that memory (empty) when it holds `bytes`
    // and no more than `at_most`, else an empty string; keep_spare: keeps
    // `body`'s memory when it is larger than the one kept (false when it
    // was left to be freed). Any thread.
    static constexpr std::size_t spare_min = 1024 * 1024;
    static std::string take_spare(std::size_t bytes, std::size_t at_most = SIZE_MAX);
    static bool keep_spare(std::string& body);

private:
    spilled_body(int fd, std::shared_ptr<body_budget> disk, uint32_t client);
    int fd_;
    body_budget::share share_;
    std::string memory_;               // the bytes of a body kept in memory
    body_budget::share memory_share_;  // and their room
    std::size_t size_ = 0;
    bool out_of_room_ = false;
};
