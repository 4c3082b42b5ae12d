/*
 * Parses the controller's flags with boost::program_options into a controller_command_line, and
 * prints the same option group as the usage text. Any parse error, including a bare word since no
 * positional options are declared, returns the line marked invalid with every flag false.
 */
#include "controller/controller_command_line.h"

#include <sstream>

#include <boost/program_options.hpp>

#include "sdk/product.h"

namespace po = boost::program_options;

namespace {

po::options_description options() {
    // Help lines are 80 columns wide, with descriptions starting no earlier than column 40.
    po::options_description group(std::string(product_name) + " controller", 80, 40);
    group.add_options()("configure", "launch configuration interface")(
        "stop", "stop service and close this controller")("stop-all", "stop service and running controller")(
        "start", "start service and close this controller")("start-all", "start service and run controller");
    return group;
}

}  // namespace

controller_command_line read_controller_command_line(int argc, const char* const* argv) {
    controller_command_line line;
    po::variables_map vm;
    try {
        // An empty positional description makes any bare word an error.
        po::positional_options_description none;
        po::store(po::command_line_parser(argc, argv).options(options()).positional(none).run(), vm);
        po::notify(vm);
    } catch (const std::exception&) {
        line.valid = false;
        return line;
    }
    // Each flag is set when it appears at least once.
    line.configure = vm.count("configure") > 0;
    line.stop = vm.count("stop") > 0;
    line.stop_all = vm.count("stop-all") > 0;
    line.start = vm.count("start") > 0;
    line.start_all = vm.count("start-all") > 0;
    return line;
}

std::string controller_usage() {
    std::ostringstream out;
    out << options();
    return out.str();
}
