#pragma once
// One plugin library loaded by the media provider, and the plugin object
// it made: kept in load order from the provider's construction to its
// destruction, when the plugin is released and then the library closed.
#include <cstdint>
#include <memory>

#include "sdk/plugin.h"
#include "sdk/plugin_library.h"

struct loaded_plugin {
    std::unique_ptr<plugin_library> library;
    plugin* object = nullptr;  // what create_plugin returned (may be null)
    int64_t id = 0;            // P<id> in object ids: 1, 2, 3 ... in load order

    loaded_plugin() = default;
    loaded_plugin(const loaded_plugin&) = delete;
    loaded_plugin& operator=(const loaded_plugin&) = delete;
    // Releases the plugin through its library, then closes the library.
    ~loaded_plugin();

    // The media side of the plugin; null when it offers none.
    plugin_media* media() const { return object != nullptr ? object->as_media() : nullptr; }
};
