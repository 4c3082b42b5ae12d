#pragma once
// The answer of a device or service to a download request: what to send
// and how (upnp/handler_download.h sends it). Texts empty and numbers 0 at
// construction.
//
// A temporary file (a resized picture, a transcoded video: `temporary` set
// with kind file) belongs to the record: the record deletes it when it goes
// away, on every path (a HEAD, a failed send, an exception), so no copy is
// ever left in the temporary folder. For that reason the record is not
// copyable; moving hands the file over.
#include <cstdint>
#include <string>
#include <vector>

struct upnp_download_info {
    enum kind_t : int32_t { nothing = 0, file = 1, memory = 2, redirect = 3 };

    upnp_download_info() = default;
    ~upnp_download_info();
    upnp_download_info(const upnp_download_info&) = delete;
    upnp_download_info& operator=(const upnp_download_info&) = delete;
    upnp_download_info(upnp_download_info&& other) noexcept;
    upnp_download_info& operator=(upnp_download_info&& other) noexcept;

    int32_t kind = nothing;
    std::string mime_type;    // Content-Type of the answer
    std::string source_path;  // the media file the answer stands for
    std::string send_path;    // kind file: the file to send (a resized copy may replace it);
                              // kind redirect: the URL to send the client to
    // send_path is a copy made for this request: it gets no Last-Modified of
    // its own, is never answered 304, and is deleted with the record.
    bool temporary = false;
    int64_t last_modified = 0;         // seconds since 1970; Last-Modified when no file date applies (0: none)
    int32_t max_age = 0;               // -1 no caching, > 0 cache lifetime in seconds, 0 nothing said
    std::vector<unsigned char> block;  // kind memory: the bytes to send
    int32_t width = 0;
    int32_t height = 0;
    int32_t duration = 0;  // seconds

    // Replaces the file to send by a temporary copy: the previous temporary
    // file (if any) is deleted first.
    void set_temporary_file(const std::string& path);
    // Deletes the temporary file now (nothing when there is none).
    void remove_temporary_file();
};
