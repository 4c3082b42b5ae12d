// A library in the plugins folder that is no plugin: it lacks release_plugin.
#include <cstdio>
#include <cstdlib>

#include "sdk/plugin.h"

extern "C" KR_PLUGIN_EXPORT plugin* create_plugin(plugin_handler*, int64_t) {
    if (const char* log = std::getenv("KR_TEST_PLUGIN_LOG")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "wrong create\n");
            std::fclose(f);
        }
    }
    return nullptr;
}
