#pragma once
// The picture treatment of a download: a picture file that a renderer or
// the browser fetches is turned upright after its EXIF orientation and
// fitted to the size the client asked for, or to its profile's viewport.
// media_provider::get_download_info runs it for a file answer whose MIME
// type is a picture, unless the request's "download" parameter is set
// (then the library file itself goes out).
//
// Steps, each on a new temporary file that the answer then sends (and
// deletes afterwards); the library file is never changed:
//   1. Rotation (general/rotate_images): an EXIF orientation of 2, 3, 4, 6
//      or 8 gives a copy turned upright (losslessly for a JPEG whose size
//      fits its blocks, else re-encoded at quality 90), with its embedded
//      thumbnail rebuilt and its orientation set to 1. The transposed
//      orientations 5 and 7 have no turn here: such a picture is sent as
//      it is, with its orientation, rather than marked upright while it is
//      not.
//   2. Size: "width" and "height" of the query, both given, each a whole
//      number from 1 to 8192 (kMaxResizeBox), fit the picture into that
//      box exactly (minimum ratio 0: also larger); a value outside that
//      range counts as not given. Without both, the viewport of the client's
//      profile (by name, any case) with minimum ratio 1.2; no profile or no
//      viewport: no resizing. "zoomed=1" fills the box and crops the
//      centre, else "framed=1" centres the picture on a black box, else the
//      picture fits inside the box. The result is always written as a new
//      JPEG of quality 90 (also when no resizing was needed), typed as the
//      default profile types ".jpg", and keeps the orientation the file to
//      send had.
// Numbers are read as leading decimal integers ("12px" is 12; a missing or
// non-numeric value is 0).
//
// A step that fails leaves the answer as the step found it (its temporary
// file, if any, is removed at once) and logs a warning; nothing is thrown.
// Decoding takes one of the process-wide decode slots
// (provider/decode_slots.h), so parallel requests cannot exhaust memory.
#include <map>
#include <string>

struct upnp_download_info;

void prepare_picture_download(const std::map<std::string, std::string>& query, const std::string& profile,
                              upnp_download_info& info);

// The leading decimal integer of a query value (with an optional sign);
// 0 for a missing or non-numeric value; saturates at the int range.
int query_number(const std::map<std::string, std::string>& query, const std::string& name);
