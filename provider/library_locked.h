#pragma once
// The answer to a request that needed the media library while another
// program held the database (library/lock_refusal_watch.h): 503 with a
// sentence and "Retry-After: 5" (the media crawler tries for the lock
// every few seconds and the library is served again as soon as it has it),
// reason "library_locked" for the pages. A ContentDirectory action that
// meets the lock fails with UPnP error 501 (Action failed) instead: a
// control point shows an empty folder for an empty list.
#include "http/http_exception.h"

http_exception library_locked_refusal();
