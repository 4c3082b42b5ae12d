#include "platform/ffmpeg_library.h"

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstring>
#include <mutex>
#include <type_traits>

#include "platform/ffmpeg_api.h"
#include "runtime/logger.h"

namespace platform {

namespace {

// Libraries that FFmpeg pulls in and that must stay loaded once FFmpeg has
// been, because a reload would repeat and break what they leave behind:
//   - librsvg, gdk-pixbuf, pango and cairo-gobject register GObject types in
//     libgobject, which is never unloaded; their class functions would point
//     into unmapped code, and registering the same type names again after a
//     reload fails (librsvg aborts the process);
//   - libgomp keeps its OpenMP worker threads running in its own code.
// Only those already loaded are kept (RTLD_NOLOAD); glib's own libraries
// are marked never to be unloaded anyway.
constexpr const char* kept_loaded[] = {
    "librsvg-2.so.2",       "libgdk_pixbuf-2.0.so.0", "libpango-1.0.so.0", "libpangocairo-1.0.so.0",
    "libpangoft2-1.0.so.0", "libcairo-gobject.so.2",  "libgomp.so.1",
};
constexpr std::size_t kept_count = sizeof kept_loaded / sizeof kept_loaded[0];

std::vector<std::string> built_in_names() {
    return {"libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR),
            "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR),
            "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR),
            "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)};
}
// Positions in the list of names.
enum { avutil, swresample, avcodec, avformat, library_count };

struct loader_state {
    std::mutex lock;
    std::vector<std::string> names = built_in_names();
    std::vector<void*> handles;  // by the positions above; empty when not loaded
    ffmpeg_api api;
    std::string demuxers;
    long leases = 0;
    bool kept[kept_count] = {};
};

// Never destroyed: a lease may be released while the process exits.
loader_state& state() {
    static loader_state* s = new loader_state;
    return *s;
}

std::string list_demuxers(const ffmpeg_api& av) {
    static const char* const refused[] = {"concat", "hls", "dash"};
    std::string names;
    void* it = nullptr;
    while (const AVInputFormat* format = av.av_demuxer_iterate(&it)) {
        if (!format->name) continue;
        bool skip = false;
        for (const char* name : refused) skip = skip || std::strcmp(format->name, name) == 0;
        if (skip) continue;
        if (!names.empty()) names += ',';
        names += format->name;
    }
    return names;
}

// Closes the libraries, keeping those above.
void close_all(loader_state& s, std::vector<void*>& handles) {
    for (std::size_t i = 0; i < kept_count; ++i) {
        // The handle is kept on purpose: these libraries stay for good.
        if (!s.kept[i]) s.kept[i] = dlopen(kept_loaded[i], RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }
    for (auto it = handles.rbegin(); it != handles.rend(); ++it) {
        if (*it) dlclose(*it);
    }
    handles.clear();
}

// Opens the libraries and fills s.api; false with the reason.
bool load(loader_state& s, std::string& why) {
    if (s.names.size() != library_count) {
        why = "expected " + std::to_string(library_count) + " library names";
        return false;
    }
    std::vector<void*> handles;
    for (const std::string& name : s.names) {
        dlerror();
#if defined(__SANITIZE_ADDRESS__)
        // Some of the libraries' load-time initialisers allocate memory that
        // nothing frees (libssh's set-up of libgcrypt, libsrt's statics: a
        // few hundred bytes a load); once the library is closed nothing
        // points at it any more. The leak check of the sanitizer builds
        // leaves out what is allocated while loading.
        __lsan::ScopedDisabler not_our_leaks;
#endif
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* text = dlerror();
            why = text ? text : name + ": cannot be opened";
            close_all(s, handles);
            return false;
        }
        handles.push_back(handle);
    }

    ffmpeg_api api;
    std::string missing;
    auto bind = [&](int library, const char* name, auto& slot) {
        void* address = dlsym(handles[library], name);
        if (!address && missing.empty()) missing = s.names[library] + " has no " + name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
#define KR_BIND_AVUTIL(name) bind(avutil, #name, api.name);
#define KR_BIND_AVCODEC(name) bind(avcodec, #name, api.name);
#define KR_BIND_AVFORMAT(name) bind(avformat, #name, api.name);
#define KR_BIND_SWRESAMPLE(name) bind(swresample, #name, api.name);
    KR_FFMPEG_AVUTIL_FUNCTIONS(KR_BIND_AVUTIL)
    KR_FFMPEG_AVCODEC_FUNCTIONS(KR_BIND_AVCODEC)
    KR_FFMPEG_AVFORMAT_FUNCTIONS(KR_BIND_AVFORMAT)
    KR_FFMPEG_SWRESAMPLE_FUNCTIONS(KR_BIND_SWRESAMPLE)
#undef KR_BIND_AVUTIL
#undef KR_BIND_AVCODEC
#undef KR_BIND_AVFORMAT
#undef KR_BIND_SWRESAMPLE
    if (!missing.empty()) {
        why = missing;
        close_all(s, handles);
        return false;
    }
    s.api = api;
    s.demuxers = list_demuxers(api);
    s.handles = std::move(handles);
    return true;
}

}  // namespace

ffmpeg_library::lease& ffmpeg_library::lease::operator=(lease&& other) noexcept {
    if (this != &other) {
        release();
        api_ = other.api_;
        other.api_ = nullptr;
    }
    return *this;
}

const std::string& ffmpeg_library::lease::allowed_demuxers() const {
    // Written only while no lease is held.
    return state().demuxers;
}

void ffmpeg_library::lease::release() {
    if (!api_) return;
    loader_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    --s.leases;
    api_ = nullptr;
}

ffmpeg_library::lease ffmpeg_library::acquire(std::string* error) {
    loader_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.handles.empty()) {
        std::string why;
        if (!load(s, why)) {
            if (error) *error = "FFmpeg cannot be loaded: " + why;
            return lease();
        }
        LOG_VERBOSE << "FFmpeg libraries loaded";
    }
    ++s.leases;
    return lease(&s.api);
}

bool ffmpeg_library::unload_if_unused() {
    loader_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.handles.empty() || s.leases > 0) return false;
    close_all(s, s.handles);
    s.api = ffmpeg_api();
    s.demuxers.clear();
    LOG_VERBOSE << "FFmpeg libraries unloaded";
    return true;
}

std::vector<std::string> ffmpeg_library::library_names() {
    loader_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.names;
}

void ffmpeg_library::set_library_names(const std::vector<std::string>& names) {
    loader_state& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.names = names.empty() ? built_in_names() : names;
}

}  // namespace platform
