// A media plugin for the tests of the media provider's plugin content: a
// small music tree below its P<id> container, whose file is the one named by
// $KR_TEST_MEDIA_PLUGIN_FILE:
//
//   P<id>
//     17  "Plugin Song" (audio track, the file)
//     18  "Other Song"  (audio track, the file)
//     20  "Plugin Folder" (container)
//       42  "Deep Song" (audio track, the file)
//
// A thumbnail is the file's, except for 18: a picture of the plugin's own,
// a redirect record to media_plugin_cover.
//
// The plugin whose id is in $KR_TEST_MEDIA_PLUGIN_DISABLED answers false
// to enabled(). Every id text the server hands over is appended to
// $KR_TEST_PLUGIN_LOG ("children <id>", "media <id>", "resource <id>",
// "thumbnail <id>", "release <id>"). The export media_plugin_touch() makes
// every live plugin report a content change from a thread of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/plugin.h"

namespace {

const char* const media_plugin_cover = "http://127.0.0.1:9/covers/18.jpg";

void note(const std::string& what) {
    const char* log = std::getenv("KR_TEST_PLUGIN_LOG");
    if (!log) return;
    if (std::FILE* f = std::fopen(log, "a")) {
        std::fprintf(f, "%s\n", what.c_str());
        std::fclose(f);
    }
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The number of the last "$"-element of an id text.
long long last_number(const char* id) {
    const char* dollar = std::strrchr(id, '$');
    const char* p = dollar ? dollar + 1 : id;
    if (*p == 'P') ++p;
    return std::atoll(p);
}

class media_plugin : public plugin_media {
public:
    media_plugin(plugin_handler* handler, int64_t id)
        : handler_(handler), id_(id), file_(env("KR_TEST_MEDIA_PLUGIN_FILE")), name_("Plugin " + std::to_string(id)) {
        enabled_ = env("KR_TEST_MEDIA_PLUGIN_DISABLED") != std::to_string(id);
    }
    ~media_plugin() override { note("release " + std::to_string(id_)); }

    bool enabled() override { return enabled_; }
    int media_kind() override { return 2; }
    const char* name() override { return name_.c_str(); }

    void get_media(const char* object_id, plugin_media_record* record) override {
        note(std::string("media ") + object_id);
        fill(last_number(object_id), *record);
    }
    void get_children(const char* object_id, plugin_media_record** records, int* count) override {
        note(std::string("children ") + object_id);
        std::vector<long long> numbers;
        const char* last = std::strrchr(object_id, '$');
        if (last != nullptr && last[1] == 'P') {
            numbers = {17, 18, 20};
        } else if (last_number(object_id) == 20) {
            numbers = {42};
        }
        *count = static_cast<int>(numbers.size());
        *records = new plugin_media_record[numbers.size()];
        for (std::size_t i = 0; i < numbers.size(); ++i) fill(numbers[i], (*records)[i]);
    }
    void free_children(plugin_media_record* records, int) override { delete[] records; }
    void free_media(plugin_media_record*) override {}
    void get_resource(const char* object_id, plugin_resource_record* record) override {
        note(std::string("resource ") + object_id);
        if (last_number(object_id) != 20) record->path = file_.c_str();
        record->duration = 3;
    }
    void get_thumbnail(const char* object_id, plugin_resource_record* record) override {
        note(std::string("thumbnail ") + object_id);
        if (last_number(object_id) == 18) {
            record->kind = 3;
            record->path = media_plugin_cover;
            return;
        }
        record->path = file_.c_str();
    }
    void free_resource(plugin_resource_record*) override {}

    void touch() {
        if (handler_ == nullptr) return;
        std::thread([this] { handler_->content_changed(); }).join();
    }

private:
    void fill(long long number, plugin_media_record& r) const {
        r = plugin_media_record{};
        r.number = number;
        r.artist = "Plugin Artist";
        r.album = "Plugin Album";
        r.genre = "Radio";
        r.duration = 3;
        switch (number) {
            case 17:
                r.title = "Plugin Song";
                break;
            case 18:
                r.title = "Other Song";
                break;
            case 20:
                r.title = "Plugin Folder";
                r.object_type = 4;
                return;
            case 42:
                r.title = "Deep Song";
                break;
            default:
                r.title = nullptr;
                return;
        }
        r.path = file_.c_str();
        r.file_size = 1000;
        r.object_type = 2;
    }

    plugin_handler* handler_;
    int64_t id_;
    std::string file_;
    std::string name_;
    bool enabled_ = true;
};

std::mutex live_lock;
std::vector<media_plugin*> live;

}  // namespace

extern "C" KR_PLUGIN_EXPORT plugin* create_plugin(plugin_handler* handler, int64_t id) {
    auto* p = new media_plugin(handler, id);
    std::lock_guard<std::mutex> guard(live_lock);
    live.push_back(p);
    return p;
}

extern "C" KR_PLUGIN_EXPORT void release_plugin(plugin* p) {
    {
        std::lock_guard<std::mutex> guard(live_lock);
        for (auto it = live.begin(); it != live.end(); ++it) {
            if (*it == p) {
                live.erase(it);
                break;
            }
        }
    }
    delete p;
}

extern "C" KR_PLUGIN_EXPORT void media_plugin_touch() {
    std::lock_guard<std::mutex> guard(live_lock);
    for (media_plugin* p : live) p->touch();
}
