#pragma once
// What an HTTP server is configured with (the host fills it from the
// configuration where the configuration has a key for it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/body_budget.h"
#include "http/http_limits.h"

struct http_server_settings {
    http_limits limits;
    // The memory of the request bodies being handled, read whole from their
    // temporary files for their handlers (http/body_budget.h): a worker
    // waits for room in it. Every server shares the process's unless told
    // otherwise.
    std::shared_ptr<body_budget> bodies = body_budget::process();
    // The disk that bodies beyond the in-memory buffer reserve in temporary
    // files when their heads are admitted (http/spilled_body.h), and where
    // those files are made ("": the process's private temporary folder).
    std::shared_ptr<body_budget> spilled_bodies = body_budget::spill_process();
    std::string spill_folder;
    // The memory that bodies of up to 1 MiB are kept in as they come, while
    // it has room for them, instead of a file (http/spilled_body.h).
    std::shared_ptr<body_budget> collected_bodies = body_budget::collect_process();
    // Time a connection may stay silent: before its first byte and within
    // every later read. 0 or less: none.
    int receive_timeout_ms = 30000;
    // Time from a connection's acceptance to the end of its request head
    // (request line and headers), however its bytes trickle in: a client
    // sending a byte now and then holds a worker no longer than this. 0 or
    // less: none.
    int head_timeout_ms = 30000;
    // Time a send may make no progress (the client does not read) before
    // the connection is closed. 0 or less: none.
    int send_timeout_ms = 60000;
    // Stopping: time the workers get to end after the signal, then time
    // after their connections were shut.
    int stop_deadline_ms = 5000;
    int stop_grace_ms = 2000;
    // Connections served at once (one worker thread each). A connection
    // beyond it is closed at once (logged), so that a flood of connections
    // cannot exhaust the threads of the process.
    int max_workers = 1000;
    // Connections that may be sending their request head, or the body it
    // announced, at once (read on the accept threads, no worker each); a
    // new one beyond makes one that may go give way, answered, of the
    // client address with the most of those (http/upload_room.h). Never
    // more than an eighth of the descriptor limit.
    int max_unfinished_heads = 1024;
    // The floor rate of a request body: from its admission on, at least
    // this many bytes a second must come within each window of
    // body_floor_window_ms, else the request is answered 408 and closed
    // (http/head_collector.h). A phone on weak Wi-Fi sends hundreds of
    // times more; a client that sends a body fast and then a byte now and
    // then is cut off within two windows. Window 0 or less: no floor.
    int64_t body_floor_bytes_per_second = 1024;
    int body_floor_window_ms = 10000;
    // The pace that keeps a body's room on the disk budget while another
    // host's upload waits for room (http/upload_room.h): a body that, from
    // its first bytes on, brings less than this many bytes a second gives
    // its room up, the slowest first, answered 408; one at this pace or
    // above never does. A body that has sent nothing has body_pace_grace_ms
    // for its start (the round trip of "100 Continue", its client beginning
    // to send), and is behind the pace after it. 0 or less: bodies never
    // give their room up. An upload that finds no room in the whole budget
    // waits in line up to body_room_wait_ms for it, unread and not told to
    // continue, before it is answered 503.
    int64_t body_pace_bytes_per_second = 200 * 1000;
    int body_pace_grace_ms = 500;
    int body_room_wait_ms = 2000;
    // Threads that accept connections and read their request heads, each
    // with an equal share of max_unfinished_heads. The requests of routes
    // that answer from memory are answered on them (http/memory_answer.h):
    // more than one answers those on as many cores. At least 1.
    int accept_threads = 1;
    // Connections one client address may hold at once; a connection beyond
    // it is closed at once (logged), so one host can never take the
    // capacity the others need. 0 or less: no limit.
    int max_connections_per_client = 32;
    // Stack of one worker thread (one per connection).
    std::size_t worker_stack_size = 512 * 1024;
    // Header lines every answer of the server carries, whatever writes it:
    // a route's answer, a static file, the worker's error, 204 and 304
    // answers, an answer made on the accept thread, the long poll's answer
    // and the 503 of a connection that finds no descriptor. The web control
    // server forbids framing by other sites with them. Names are plain
    // tokens; a value's control bytes become spaces (http/header.h).
    std::vector<std::pair<std::string, std::string>> answer_headers;
    // A connection answered before its client sent all it announced (a
    // refusal before the body, a 408) lingers: what the client still sends
    // is read and dropped until it closes, so that it reads the answer
    // rather than a reset (http/lingering_closer.h); for lingering_ms at
    // most, and lingering_quiet_ms at most without a byte. At most
    // max_lingering connections linger at once (never more than a
    // sixteenth of the descriptor limit); a full closer never makes room
    // from a client still sending the body it announced at
    // body_floor_bytes_per_second or more while others send less.
    int lingering_ms = 30000;
    int lingering_quiet_ms = 5000;
    int max_lingering = 256;
};
