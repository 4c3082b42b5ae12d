/*
 * Builds a change-notice message with its own copy of the share and an empty notice list.
 */
#include "crawler/media_update_message.h"

media_update_message::media_update_message(const crawl_root& root, media_update_kind kind)
    : pt::message(0, 0), root(root), kind(kind) {}

media_update_message::~media_update_message() = default;
