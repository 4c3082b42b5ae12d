/*
 * Releases the plugin object through its library's release function, logging any exception it
 * throws, then closes the library.
 */
#include "provider/loaded_plugin.h"

#include "runtime/logger.h"

loaded_plugin::~loaded_plugin() {
    if (object != nullptr && library && library->release() != nullptr) {
        try {
            library->release()(object);
        } catch (...) {
            LOG_ERROR << "Plugin " << library->path() << " failed while it was released";
        }
    }
    object = nullptr;
    library.reset();
}
