/*
 * Caches the SSDP answer tails for each search target in a small round-robin table, and rebuilds
 * the shared head only when the second changes.
 */
#include "upnp/ssdp_answer_texts.h"

#include <utility>

#include "upnp/ssdp_responder.h"

ssdp_answer_texts::ssdp_answer_texts(std::shared_ptr<const ssdp_identity> identity, int max_age)
    : identity_(std::move(identity)), max_age_(max_age) {}

const std::vector<std::string>& ssdp_answer_texts::tails(const std::string& st) {
    for (const target& t : targets_) {
        if (t.st == st) return t.tails;
    }
    target made{st, {}};
    for (const auto& m : ssdp_responder::matches(*identity_, st))
        made.tails.push_back(ssdp_responder::answer_tail(*identity_, m.first, m.second));
    // Below max_targets a new target is appended; after that the cursor overwrites the entries in
    // turn, so the ninth target replaces the first.
    if (targets_.size() < max_targets) {
        targets_.push_back(std::move(made));
        return targets_.back().tails;
    }
    target& place = targets_[next_place_];
    next_place_ = (next_place_ + 1) % max_targets;
    place = std::move(made);
    return place.tails;
}

const std::string& ssdp_answer_texts::head(int64_t now) {
    // A head made for an earlier second is made again, so Date and Expires stay current.
    if (now != head_second_) {
        head_ = ssdp_responder::answer_head(max_age_);
        head_second_ = now;
    }
    return head_;
}
