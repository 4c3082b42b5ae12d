#pragma once
// ffmpeg_library: FFmpeg (libavformat, libavcodec, libavutil, libswresample
// and the hundred libraries they pull in) loaded on first need and closed
// again when nothing uses it, so that a server that probes a few videos
// during a scan does not carry FFmpeg's ~25 MB for as long as it runs.
//
//     std::string error;
//     platform::ffmpeg_library::lease av = platform::ffmpeg_library::acquire(&error);
//     if (!av) return fail(error);             // "FFmpeg cannot be loaded: ..."
//     av->avformat_open_input(...);            // the table of platform/ffmpeg_api.h
//
//   - The libraries are opened with dlopen by the sonames of the headers the
//     program was built with (e.g. libavformat.so.59), RTLD_NOW | RTLD_LOCAL,
//     so a library of another major version, whose structures differ, is
//     never used.
//   - A lease keeps them loaded: everything FFmpeg gave (contexts, streams,
//     codec descriptors, the table itself) must be released before the lease
//     that was held while it was made.
//   - unload_if_unused() closes them when no lease is held (the crawler calls
//     it when a scan is over); the next acquire loads them again.
//   - A library that cannot be loaded, or lacks a function, gives an empty
//     lease and the reason; nothing stays half loaded. Every acquire tries
//     again.
//
// All functions may be called from any thread; a lease belongs to one
// thread at a time.
#include <string>
#include <vector>

namespace platform {

struct ffmpeg_api;

class ffmpeg_library {
public:
    class lease {
    public:
        lease() = default;
        ~lease() { release(); }
        lease(lease&& other) noexcept : api_(other.api_) { other.api_ = nullptr; }
        lease& operator=(lease&& other) noexcept;
        lease(const lease&) = delete;
        lease& operator=(const lease&) = delete;

        // False for an empty lease (a failed load, or released).
        explicit operator bool() const { return api_ != nullptr; }
        const ffmpeg_api& operator*() const { return *api_; }
        const ffmpeg_api* operator->() const { return api_; }

        // Every demuxer of the loaded libavformat except the playlist
        // formats (concat, HLS, DASH), whose job is to open other files or
        // URLs named inside the data (ffconcat does that with a context of
        // its own, which an io_open callback does not reach), as a list for
        // the "format_whitelist" option. Only on a non-empty lease.
        const std::string& allowed_demuxers() const;

        // Gives the lease up (the lease is empty afterwards).
        void release();

    private:
        friend class ffmpeg_library;
        explicit lease(const ffmpeg_api* api) : api_(api) {}
        const ffmpeg_api* api_ = nullptr;
    };

    // A lease on the libraries, loading them when they are not loaded; an
    // empty lease when they cannot be, with the reason in *error
    // ("FFmpeg cannot be loaded: <what the dynamic loader said>").
    static lease acquire(std::string* error = nullptr);

    // Closes the libraries when they are loaded and no lease is held; true
    // when it closed them.
    static bool unload_if_unused();

    // The sonames loaded, libavutil first: "libavutil.so.57" ...
    static std::vector<std::string> library_names();
    // For tests: other names for the next loads (a missing one makes every
    // load fail); an empty list restores the built-in names.
    static void set_library_names(const std::vector<std::string>& names);
};

}  // namespace platform
