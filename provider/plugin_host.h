#pragma once
// The plugins of the media provider: loading the libraries of the plugins
// folder (sdk/plugin_library.h), the plugin objects they create, and the
// handler through which a plugin reports that its content changed.
//
// load() takes every ".so" of the folder (exact, case-sensitive extension;
// in name order, so that a plugin keeps its id from one start to the next)
// that has both exports, and gives the plugins ids 1, 2, 3 ... in that
// order. A library that cannot be opened or lacks an export is skipped; an
// error stops the pass and keeps the plugins loaded so far; a missing
// folder loads nothing. Nothing reaches the caller.
//
// The list is written only by load() (before any request) and by the
// destructor, which releases every plugin in load order and then closes its
// library; requests read it from any thread without a lock.
// content_changed may come from any plugin thread: it runs the hook given
// at construction.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "provider/loaded_plugin.h"
#include "sdk/plugin.h"

class plugin_host final : public plugin_handler {
public:
    explicit plugin_host(std::function<void()> on_content_changed);
    ~plugin_host();
    plugin_host(const plugin_host&) = delete;
    plugin_host& operator=(const plugin_host&) = delete;

    void load(const std::string& folder);
    // The loaded plugins, in load order.
    const std::vector<std::unique_ptr<loaded_plugin>>& list() const { return plugins_; }
    // The plugin of that id when it offers media; null otherwise.
    plugin_media* find_media(int64_t id) const;

    // plugin_handler: a plugin's content changed.
    void content_changed() override;

private:
    std::function<void()> on_content_changed_;
    std::vector<std::unique_ptr<loaded_plugin>> plugins_;
};
