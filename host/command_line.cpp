/*
 * Reads the program's flags with boost::program_options into a command_line_options value, then
 * applies that value to process-wide state. read_command_line only reads: a parse error or help
 * writes usage and returns mode 0. apply_command_line stores the silent flag and the run mode in
 * atomics, sets the configuration's development flag and creates the data folder.
 * parse_command_line chains the two and skips applying when usage was shown.
 */
#include "host/command_line.h"

#include <atomic>
#include <iostream>

#include <boost/program_options.hpp>

#include "sdk/configuration.h"
#include "sdk/product.h"
#include "utils/path_utils.h"

namespace po = boost::program_options;

namespace {

// Atomics, so any thread may read the mode and the silent flag; they keep these defaults until
// apply_command_line runs.
std::atomic<int> g_run_mode{run_mode_service};
std::atomic<bool> g_silent{false};

}  // namespace

command_line_options read_command_line(int argc, const char* const* argv, std::ostream& usage) {
    // Lines are 80 columns wide and descriptions start at column 40; only this group is printed as
    // usage.
    po::options_description general(product_name, 80, 40);
    general.add_options()("program", "run the program in normal mode")("service", "run the program in service mode")(
        "install-auto", "install as a service with automatic start")(
        "install-manual", "install as a service with manual start")("uninstall", "uninstall the service")(
        "version", "display version number")("help", "display command line options");
    po::options_description context(product_name, 80, 40);
    context.add_options()("dev", "development environment context (default in DEBUG)")(
        "prod", "production environment context (default in NDEBUG")("first-run", "first run to setup default options")(
        "silent", "disable any notifications");
    po::options_description all;
    all.add(general).add(context);

    command_line_options options;
    po::variables_map vm;
    bool ok = true;
    try {
        // No positional argument is taken: a stray word is an error.
        po::positional_options_description none;
        po::store(po::command_line_parser(argc, argv).options(all).positional(none).run(), vm);
        po::notify(vm);
    } catch (const std::exception&) {
        // Any parse failure, such as an unknown option or a stray word, is reported only as the
        // usage text.
        ok = false;
    }
    if (!ok || vm.count("help")) {
        usage << general << "\n";
        options.mode = run_mode_usage;
        return options;
    }
    if (vm.count("dev")) options.dev = true;
    // Checked after dev, so "--dev --prod" leaves false; with neither flag, dev keeps its false
    // default.
    if (vm.count("prod")) options.dev = false;
    options.silent = vm.count("silent") > 0;
    static const struct {
        const char* name;
        int mode;
    } order[] = {
        {"install-auto", run_mode_install_auto}, {"install-manual", run_mode_install_manual},
        {"uninstall", run_mode_uninstall},       {"first-run", run_mode_first_run},
        {"service", run_mode_service},           {"program", run_mode_program},
        {"version", run_mode_version},
    };
    // Each later match in the table overwrites the earlier one, so "--service --version" ends as
    // run_mode_version (1).
    options.mode = run_mode_service;
    for (const auto& o : order) {
        if (vm.count(o.name)) options.mode = o.mode;
    }
    return options;
}

int current_run_mode() { return g_run_mode.load(); }
void set_run_mode(int mode) { g_run_mode = mode; }
bool silent_mode() { return g_silent.load(); }
void set_silent_mode(bool silent) { g_silent = silent; }

int apply_command_line(const command_line_options& options) {
    // The development flag is set before data_folder() is asked for, because that flag decides
    // where the folder lies.
    configuration::instance().set_dev(options.dev);
    set_silent_mode(options.silent);
    set_run_mode(options.mode);
    create_folder(configuration::instance().data_folder());
    return options.mode;
}

int parse_command_line(int argc, char** argv) {
    command_line_options options = read_command_line(argc, argv, std::cout);
    // Mode 0 returns before any global is touched, so service mode and "not silent" stay in force.
    if (options.mode == run_mode_usage) return run_mode_usage;
    return apply_command_line(options);
}
