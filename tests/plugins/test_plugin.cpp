// A plugin library for the tests of the first-run pass: it appends one line
// per call ("create <id>", "first_run", "release") to the file named by
// $KR_TEST_PLUGIN_LOG.
#include <cstdio>
#include <cstdlib>

#include "sdk/plugin.h"

namespace {

void note(const char* what) {
    const char* log = std::getenv("KR_TEST_PLUGIN_LOG");
    if (!log) return;
    if (std::FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

class test_plugin : public plugin {
public:
    void first_run() override { note("first_run"); }
};

}  // namespace

extern "C" KR_PLUGIN_EXPORT plugin* create_plugin(plugin_handler* handler, int64_t id) {
    char line[64];
    std::snprintf(line, sizeof(line), "create %lld %s", static_cast<long long>(id), handler ? "handler" : "none");
    note(line);
    return new test_plugin();
}

extern "C" KR_PLUGIN_EXPORT void release_plugin(plugin* p) {
    note("release");
    delete p;
}
