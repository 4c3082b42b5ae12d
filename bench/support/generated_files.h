#pragma once
// What the benchmarks that generate a media library share: ffmpeg run
// quietly over generated input, and whole files read and written.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/system_services.h"
#include "utils/path_utils.h"

namespace kr_bench {

// ffmpeg with these arguments (after its quiet, overwrite options); true
// when it ran and ended with status 0.
inline bool ffmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    return run_program(argv, true, true, &status) && status == 0;
}

// The whole file; "" when it cannot be read.
inline std::string read_all(const std::string& path) {
    std::string data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

// Writes the file, making its folder first; false on any failure.
inline bool write_all(const std::string& path, const std::string& data) {
    create_folder(path_folder(path));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace kr_bench
