/*
 * Prepares a picture for download in two steps: an upright copy per its EXIF orientation when
 * configured, then a JPEG fitted to a box from the query or the client profile. Each step hands
 * its temporary file to info, read afterwards as send_path, so the resize works on the turned
 * copy. A failing step logs and returns, and the file from before it is sent.
 */
#include "provider/renderer_picture.h"

#include <sys/stat.h>

#include <climits>
#include <memory>

#include "imaging/CkrImage.h"
#include "imaging/CkrImageT.h"
#include "imaging/CkrSaverJPEG.h"
#include "imaging/image_resize.h"
#include "imaging/image_transform_job.h"
#include "imaging/image_types.h"
#include "media_types/client_profile.h"
#include "media_types/file_type.h"
#include "metadata/CExifFile.h"
#include "metadata/exif_orientation.h"
#include "provider/decode_slots.h"
#include "provider/temporary_file.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/upnp_download_info.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

namespace {

// The JPEG quality of both the re-encoded turn and the resized save.
constexpr int picture_quality = 90;
constexpr double profile_min_ratio = 1.2;

// A box side from the query: 1 to kMaxResizeBox, else 0 (not given).
int box_side(const std::map<std::string, std::string>& query, const std::string& name) {
    // query_number gives 0 for an absent or non-numeric value, so those and out-of-range sides all
    // end as 0.
    const int value = query_number(query, name);
    return value >= 1 && value <= kMaxResizeBox ? value : 0;
}

struct turn_progress {
    bool turned = false;
};

// A picture that cannot be turned losslessly is re-encoded.
int on_turn(int, std::string, int status, void*, void* context) {
    // Besides this fallback only ITS_DONE counts: the turn is trusted when the job reports done,
    // not on TransformImageFiles' result alone.
    if (status == ITS_LOSSLESS_FAILED) return ITA_REENCODE;
    if (status == ITS_DONE) static_cast<turn_progress*>(context)->turned = true;
    return ITA_CONTINUE;
}

// Step 1: the file to send replaced by a copy turned upright.
void rotate_picture(upnp_download_info& info) {
    int orientation = 0;
    // Orientation 1 or less, or none readable, leaves nothing to turn.
    if (!exif_orientation(info.send_path, orientation) || orientation <= 1) return;
    const int transform = exif_orientation_to_transform(orientation);
    if (transform == IT_NONE) return;

    decode_slots::holder slot;
    temporary_file copy(make_temp_file(path_extension(info.send_path)));
    // The copy must be writable whatever the library file's mode is: a
    // read-only file would be skipped by the turn, not turned.
    if (copy.path().empty() || !copy_file(info.send_path, copy.path()) || ::chmod(copy.path().c_str(), 0600) != 0) {
        LOG_WARN << "No temporary copy for turning " << info.source_path;
        return;
    }
    turn_progress progress;
    image_transform_job job;
    job.paths = {copy.path()};
    job.transform = transform;
    job.quality = picture_quality;
    job.callback = on_turn;
    job.context = &progress;
    if (!TransformImageFiles(job) || !progress.turned) {
        LOG_WARN << "Could not turn " << info.source_path << " (orientation " << orientation << ")";
        return;
    }
    CExifFile exif;
    exif.Read(copy.path());
    if (!exif.GetThumbnail().empty()) exif.UpdateThumbnail(false);
    // A turned copy still marked as turned would be turned twice by a
    // client that reads the mark: such a copy is not sent.
    if (!exif.SetOrientation(1) || !exif.Save()) {
        LOG_WARN << "Could not mark the turned copy of " << info.source_path << " upright";
        return;
    }
    // Only a finished copy is handed to info; on every earlier return it stays with copy.
    info.set_temporary_file(copy.release());
}

// Step 2: the file to send fitted to the box as a new JPEG.
void resize_picture(const std::map<std::string, std::string>& query, const std::string& profile,
                    upnp_download_info& info) {
    int width = box_side(query, "width");
    int height = box_side(query, "height");
    double min_ratio = 0.0;
    // A side missing from the query means both come from the profile's viewport: width=800 alone
    // is ignored, and without a usable profile nothing is resized.
    if (width == 0 || height == 0) {
        const auto client = profile.empty() ? nullptr : find_profile(profile);
        if (!client || client->viewport_width <= 0 || client->viewport_height <= 0) return;
        width = client->viewport_width;
        height = client->viewport_height;
        min_ratio = profile_min_ratio;
    }
    int orientation = 0;
    // Read before the new JPEG replaces the file, to be written into it afterwards; a turned copy
    // was marked 1.
    if (!exif_orientation(info.send_path, orientation)) orientation = 0;
    // zoomed=1 wins over framed=1; anything else fits.
    const int mode = query_number(query, "zoomed") == 1   ? RM_ZOOM
                     : query_number(query, "framed") == 1 ? RM_FRAME
                                                          : RM_FIT;
    LOG_DEBUG << "Resizing " << info.send_path << " to " << width << "x" << height << ", mode=" << mode
              << ", min_ratio=" << min_ratio;

    decode_slots::holder slot;
    CkrImage* loaded = LoadImageResized(info.send_path, width, height, mode, min_ratio);
    if (loaded != nullptr && !CkrSaverJPEG::Accepts(loaded)) ConvertImage(&loaded, PF_COLOR8);
    // Owned only after the conversion, since ConvertImage takes the pointer's address and may
    // replace it.
    std::unique_ptr<CkrImage> picture(loaded);
    if (!picture) {
        LOG_WARN << "Error while resizing image " << info.source_path << " to " << width << "x" << height;
        return;
    }
    temporary_file resized(make_temp_file(".jpg"));
    CkrSaverJPEG saver(picture_quality);
    if (resized.path().empty() || !saver.Save(picture.get(), resized.path())) {
        LOG_WARN << "Error while saving the resized image " << info.source_path;
        return;
    }
    info.set_temporary_file(resized.release());
    info.mime_type = get_mime_type(info.send_path);
    if (orientation != 0) {
        CExifFile exif;
        exif.Read(info.send_path);
        if (!exif.SetOrientation(orientation) || !exif.Save()) {
            LOG_WARN << "Could not keep the orientation of the resized image " << info.source_path;
        }
    }
}

}  // namespace

// ""12abc" gives 12, "-5" gives -5, "+" or " 7" gives 0, "99999999999" gives INT_MAX and
// "-99999999999" gives INT_MIN."
int query_number(const std::map<std::string, std::string>& query, const std::string& name) {
    const auto it = query.find(name);
    if (it == query.end()) return 0;
    const std::string& text = it->second;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > INT_MAX) {
            // Capping at INT_MAX + 1 stops the digits early and lets a negative number reach
            // exactly INT_MIN.
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative) return static_cast<int>(-value);  // at least INT_MIN
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void prepare_picture_download(const std::map<std::string, std::string>& query, const std::string& profile,
                              upnp_download_info& info) {
    try {
        // The resize always runs; it returns at once when no box can be found.
        if (configuration::get()->general.rotate_images) rotate_picture(info);
        resize_picture(query, profile, info);
    } catch (...) {
        LOG_WARN << "Unknown error while processing image download";
    }
}
