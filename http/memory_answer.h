#pragma once
// Answers made on the accept thread: a request for a route that answers
// from memory (handler_route::from_memory: a document kept in memory, no
// database, no file, nothing that waits) is served where its head was
// read, without waking a worker.
//
// It runs the worker's steps for a request that succeeds: the head read
// (here from the bytes the head collector kept, never from the
// connection), the request logged, the checks of http/access_policy.h, the
// route, "Request processed in ... ms", the connection finished. The
// answer is collected in memory and sent without waiting
// (http_socket::collect_answer); what the client has no room for yet goes
// to a worker, which sends it within the send time-out.
//
// Anything else goes to a worker untouched, as if this had not been
// tried: another route, a request with a body, a head that is not whole,
// a request the checks refuse and an answer that fails (the worker answers
// those as it always does; what was collected is thrown away first).
#include <memory>

class http_server_state;
class http_socket;

enum class memory_answer {
    not_taken,  // for a worker, the connection as it came
    done,       // answered and closed
    sending,    // answered; a worker sends the rest
};

// `quiet` as the server's workers log requests (http_client_thread).
memory_answer answer_from_memory(http_server_state& state, std::unique_ptr<http_socket>& socket, bool quiet);
