#pragma once
// The interface between the server and its plugins: shared libraries
// (".so") in the installation's "plugins" folder, loaded with dlopen.
//
// A plugin library is built against this header alone and exports, with C
// linkage and default visibility:
//
//   extern "C" KR_PLUGIN_EXPORT plugin* create_plugin(plugin_handler* handler, int64_t id);
//   extern "C" KR_PLUGIN_EXPORT void release_plugin(plugin* p);
//
// create_plugin makes a new plugin object; `handler` is how it reports that
// its content changed (null when the server only asks for first_run), `id`
// its number (P<id> in object ids; 0 for the first-run pass). release_plugin
// destroys what create_plugin made, inside the library that made it.
//
// At first run the configuration loads each library once, creates its
// plugin with no handler and id 0, calls first_run() (the plugin stores its
// own defaults) and releases it. The ContentDirectory keeps the plugins
// that it creates (ids 1, 2, 3 ... in load order) until it is destroyed; a
// plugin that contributes media derives from plugin_media. The server finds
// out through plugin::as_media, a virtual call, so no type information has
// to be shared between the server and a library loaded with RTLD_LOCAL.
// Server and plugins must be built with the same compiler and C++ ABI (the
// classes below are used through their virtual tables).
//
// Object ids: a plugin's top container is P<id> below the photo, music or
// video root ("M2$P1"); the server writes every deeper element as the bare
// number of the record that the plugin returned, and hands the whole id
// text back ("M2$P1$17$42"): the plugin resolves it itself.
//
// Libraries are loaded only from a plugins folder that is owned by root (or
// by the user the server runs as) and writable by nobody else, and only
// when the library file is the same (see sdk/plugin_library.h).
//
// Records are plain C structures with the native (64-bit) layout: texts are
// pointers to zero-terminated UTF-8 owned by the plugin, valid until the
// matching free call. Plugin operations may be called from several server
// threads at once; a plugin must allow that.
#include <cstdint>

#define KR_PLUGIN_EXPORT __attribute__((visibility("default")))

// One object of a plugin's tree, filled by plugin_media::get_media and
// get_children.
struct plugin_media_record {
    int64_t number;     // the object's number: the last element of its id
    const char* title;  // may be null (read as "")
    const char* artist;
    const char* album;
    const char* genre;
    const char* extra;    // further properties as JSON text
    const char* path;     // the file, or null for a container
    int64_t file_size;    // bytes
    int32_t duration;     // seconds
    int32_t object_type;  // object_type (1 picture .. 11 audio item)
};

// The file to send for an object, filled by plugin_media::get_resource and
// get_thumbnail; the server presets kind 1 and every other field 0.
struct plugin_resource_record {
    int32_t kind;  // 1: a file to send
    int32_t reserved;
    int32_t width;
    int32_t height;
    int32_t duration;  // seconds
    const char* path;  // the file to send; null: nothing to send
};

// What the server hands a plugin to report changes.
class plugin_handler {
public:
    // The plugin's content changed (any thread).
    virtual void content_changed() = 0;

protected:
    ~plugin_handler() = default;
};

class plugin_media;

class plugin {
public:
    virtual ~plugin() = default;
    // Called once when the server is set up (first run): the plugin stores
    // its default settings.
    virtual void first_run() {}
    // The media side of the plugin; null for a plugin that offers none.
    virtual plugin_media* as_media() { return nullptr; }
};

// A plugin that adds a tree of media below the photo, music or video root.
class plugin_media : public plugin {
public:
    plugin_media* as_media() override { return this; }
    // Whether the plugin offers content now (only then is it listed).
    virtual bool enabled() = 0;
    // Its media kind: 1 photo, 2 music, 4 video.
    virtual int media_kind() = 0;
    // Its display name (owned by the plugin).
    virtual const char* name() = 0;
    // Fills the record of the object with that id text (e.g. "M2$P1$17");
    // free_media releases what it filled.
    virtual void get_media(const char* object_id, plugin_media_record* record) = 0;
    // The children of an object: a new array and its length; free_children
    // releases them.
    virtual void get_children(const char* object_id, plugin_media_record** records, int* count) = 0;
    virtual void free_children(plugin_media_record* records, int count) = 0;
    virtual void free_media(plugin_media_record* record) = 0;
    // The file to send for an object's resource, and for its thumbnail;
    // free_resource releases what either filled.
    virtual void get_resource(const char* object_id, plugin_resource_record* record) = 0;
    virtual void get_thumbnail(const char* object_id, plugin_resource_record* record) = 0;
    virtual void free_resource(plugin_resource_record* record) = 0;
};

// The two exports.
extern "C" {
typedef plugin* (*create_plugin_function)(plugin_handler* handler, int64_t id);
typedef void (*release_plugin_function)(plugin* p);
}
