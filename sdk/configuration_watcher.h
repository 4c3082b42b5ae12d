#pragma once
// Keeps the running server in step with the files a user or the web
// interface rewrites: the configuration file and the renderer profiles
// ("profiles.xml"). The server host adds configuration::config_file_path()
// and configuration::profiles_file_path(), starts it after loading both,
// and signals, waits for and deletes it after the servers stopped.
//
// On a change of the configuration file: the configuration is reloaded
// (with completion; a file that does not read keeps the current settings
// and nothing else happens), "Configuration file reloaded" is logged, the
// log moves to a new file ("general/logging" "filename") or takes the new
// level, the DIDL logging flag follows "didl", and the language of
// "general/locale" is loaded. On a change of the profiles file: the
// profiles are reloaded (load_profiles of media_types/file_type.h, which keeps
// the profiles in use when the new file does not read).
#include <string>

#include "sdk/filesystem_watcher.h"

class configuration_watcher : public filesystem_watcher {
public:
    configuration_watcher() = default;

protected:
    void execute() override;
    void on_file_changed(const std::string& path) override;
};
