#pragma once
// ssdp_answer_texts: the answer datagrams of the SSDP listener, kept so that
// an answer costs a copy of its bytes. Each answer is its head (the status
// line, Date, Connection, Cache-Control and Expires: the same for every
// answer sent within one second) and its tail (from EXT to the empty line:
// the same for every answer to one search target), as ssdp_responder::answer
// makes them, byte for byte. The head is made once a second; the tails of
// the answers to the last max_targets search targets asked are kept (a
// flood repeats one target, the devices of a home ask for a few), each
// made again when its target comes back after others took its place.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "upnp/ssdp_identity.h"

class ssdp_answer_texts {
public:
    // The search targets whose tails are kept.
    static constexpr std::size_t max_targets = 8;

    ssdp_answer_texts(std::shared_ptr<const ssdp_identity> identity, int max_age);

    // The tails of the answers to a search target, in sending order (none
    // when nothing of ours answers it), until the next call.
    const std::vector<std::string>& tails(const std::string& st);
    // The head of every answer sent within the second `now` (seconds since
    // 1970, as current_time() gives them).
    const std::string& head(int64_t now);

private:
    struct target {
        std::string st;
        std::vector<std::string> tails;
    };

    std::shared_ptr<const ssdp_identity> identity_;
    int max_age_;
    // The head and the second it was made for (-1: none yet).
    std::string head_;
    int64_t head_second_ = -1;
    // The targets kept, and the place the next one takes when all are used.
    std::vector<target> targets_;
    std::size_t next_place_ = 0;
};
