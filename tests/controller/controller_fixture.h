#pragma once
// What the controller's tests share: a private service table holding the
// service "korvelandine" (the test child, which runs until SIGTERM), a
// private lock folder for the named events, the data folder inside the
// test's temporary folder, status.xml written as the server writes it, and
// the browser and message boxes recorded instead of shown.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/message_box.h"
#include "platform/service_manager.h"
#include "platform/system_services.h"
#include "sdk/configuration.h"
#include "sdk/server_constants.h"
#include "tests/platform/child_program.h"
#include "tests/support/temp_folder.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"

namespace kr_test {

class controller_fixture : public temp_folder_test {
protected:
    void SetUp() override {
        ::setenv("KORVELANDINE_SERVICE_TABLE", tmp.file("services").c_str(), 1);
        ::setenv("KORVELANDINE_LOCK_DIR", tmp.file("locks").c_str(), 1);
        ::setenv("KORVELANDINE_TRAY", "headless", 1);
        ASSERT_TRUE(service_install(service_name, default_friendly_name, "\"" + child_program() + "\" run-until-term",
                                    false, false, false));
        set_program_starter([this](const std::vector<std::string>& argv, bool, bool, int*) {
            std::lock_guard<std::mutex> hold(lock_);
            started_.push_back(argv);
            return true;
        });
        platform::set_message_box_handler(
            [this](const std::string& text, const std::string&, platform::message_box_kind kind) {
                std::lock_guard<std::mutex> hold(lock_);
                messages_.push_back(text);
                return kind == platform::message_box_question ? answer_ : platform::message_box_ok;
            });
    }

    void TearDown() override {
        service_stop(service_name);
        service_uninstall(service_name);
        set_program_starter(nullptr);
        platform::set_message_box_handler(nullptr);
        for (const char* name : {"KORVELANDINE_SERVICE_TABLE", "KORVELANDINE_LOCK_DIR", "KORVELANDINE_TRAY"}) {
            ::unsetenv(name);
        }
    }

    static bool service_running() { return service_is_running(service_name); }

    static std::string status_path() { return configuration::instance().status_file_path(); }

    // status.xml as the server writes it (a new file renamed into place);
    // a negative port or a flag below 0 leaves that element out.
    static void write_status(int port, int crawling_completed) {
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<status>\n";
        if (port >= 0) text += "    <config_port>" + std::to_string(port) + "</config_port>\n";
        if (crawling_completed >= 0) {
            text += "    <crawling_completed>" + std::to_string(crawling_completed) + "</crawling_completed>\n";
        }
        text += "</status>\n";
        create_folder(path_folder(status_path()));
        ASSERT_TRUE(replace_file(status_path(), text));
    }

    // The programs started (open_url runs "xdg-open <url>").
    std::vector<std::vector<std::string>> started() {
        std::lock_guard<std::mutex> hold(lock_);
        return started_;
    }
    std::vector<std::string> opened_urls() {
        std::vector<std::string> urls;
        for (const auto& argv : started()) {
            if (argv.size() == 2 && argv[0] == "xdg-open") urls.push_back(argv[1]);
        }
        return urls;
    }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }
    void answer(int a) {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = a;
    }

private:
    std::mutex lock_;
    std::vector<std::vector<std::string>> started_;
    std::vector<std::string> messages_;
    int answer_ = platform::message_box_no;
};

}  // namespace kr_test
