#pragma once
// Turning picture files in place: rotations and mirrors (image_transform)
// of a list of files, JPEG files losslessly where their blocks allow it.
//
// TransformImageFiles(job) handles the files one after the other on the
// caller's thread and reports each step through the job's callback:
//
//   status 0  a file is about to be handled        data null
//   status 1  the lossless JPEG turn failed        data int* quality of the re-encode
//   status 2  the file was turned                  data null
//   status 3  the file is read-only or missing,    data null
//             or its turn failed
//
// Answers: 1 ends the job (to any status; the result gathered so far is
// returned); to status 1, 2 re-encodes the picture at the (possibly changed)
// quality and 3 counts the file as done unchanged; any other answer goes on.
// Without a callback a failed lossless turn is a failed file.
//
// JPEG files are turned by moving their compressed blocks (libjpeg-turbo's
// tjTransform): no quality is lost and every marker (EXIF, ICC, comments)
// is copied. That works only when width and height are both whole multiples
// of the block size of the picture's chroma subsampling (16 x 16 for 4:2:0,
// 8 x 8 for gray or 4:4:4); anything else is a failed lossless turn.
// Other formats are loaded (keeping their transparency), turned and saved
// in their own format: BMP, PNG and TIFF; a GIF cannot be written and
// fails. A transform code outside 0 to 5 on a JPEG file ends the job with
// false.
//
// Replacing a file: the new picture is written to a new file in the same
// folder (mkstemp, so nobody else's file is ever followed or reused),
// flushed to disk, given the old file's permission bits, owner (when the
// process may set it) and access and modification times, and then renamed
// over the old file, which the rename replaces atomically. The old file is
// never deleted first: whatever fails, the picture at the path is either
// the old one or the whole new one, and a failed attempt leaves no
// temporary file behind. The creation time cannot be set on Linux.
//
// Read-only means: missing, or no write bit at all in the file's mode (the
// owner's permission is not asked with access(), which always says yes to
// root).
#include <string>
#include <vector>

// Callback statuses (see above).
enum image_transform_status : int {
    ITS_BEGIN = 0,
    ITS_LOSSLESS_FAILED = 1,
    ITS_DONE = 2,
    ITS_FAILED = 3,
};

// Callback answers that mean something (see above).
enum image_transform_answer : int {
    ITA_CONTINUE = 0,
    ITA_STOP = 1,
    ITA_REENCODE = 2,
    ITA_ACCEPT = 3,
};

// index: 1-based position of the file in the list.
using image_transform_callback = int (*)(int index, std::string path, int status, void* data, void* context);

struct image_transform_job {
    std::vector<std::string> paths;  // full paths
    int transform = 0;               // image_transform
    int quality = 90;                // JPEG quality of a re-encode
    image_transform_callback callback = nullptr;
    void* context = nullptr;  // handed back to the callback unchanged
};

// True when no file failed (read-only and missing files do not count); false
// for an empty list (without any callback).
bool TransformImageFiles(image_transform_job job);

// Turns one JPEG file losslessly; `code` is the lossless transform
// (lossless_transform_code). False, with the file untouched, when it is no
// readable JPEG, its size is not a multiple of its blocks, or it cannot be
// replaced.
bool TransformJpegLossless(const std::string& path, int code);

// The lossless transform of an image_transform: 0 none (0), 1 rotate 90 (5),
// 2 rotate 270 (7), 3 rotate 180 (6), 4 left-right mirror (1), 5 top-bottom
// mirror (2); -1 for any other value.
int lossless_transform_code(int transform);
