// The tray controller program.
#include <memory>

#include "controller/controller_program.h"
#include "platform/gtk/desktop_session.h"

int main(int argc, char** argv) {
    // The desktop's own options (--display and the like) are taken first.
    platform::open_desktop_session(argc, argv);
    controller_program::select_service_data_folder();
    controller_program program([] { return platform::make_tray_backend(); });
    program.set_log("stdout");
    return program.run(argc, argv);
}
