#include "sdk/playlist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/logger.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

const char extinf[] = "#EXTINF:";

// Reads a file line by line, whatever its line ends (CR LF, LF or CR).
// Lines longer than the limit are skipped whole.
class line_reader {
public:
    line_reader(std::FILE* file, std::size_t limit) : file_(file), limit_(limit) {}

    // The next line without its line end; false at the end of the file or
    // on a read error (see failed()).
    bool next(std::string& line) {
        line.clear();
        bool any = false;       // a character of this line was read
        bool too_long = false;  // this line passed the limit and is skipped
        for (;;) {
            int c = get();
            if (c == EOF) {
                if (too_long) {
                    ++skipped_;
                    line.clear();
                    return false;
                }
                return any;
            }
            any = true;
            if (c == '\n' || c == '\r') {
                if (c == '\r') {
                    int d = get();
                    if (d != '\n' && d != EOF) unget(d);
                }
                if (!too_long) return true;
                ++skipped_;
                too_long = false;
                any = false;
                continue;
            }
            if (too_long) continue;
            if (line.size() >= limit_) {
                too_long = true;
                line.clear();
                continue;
            }
            line.push_back(static_cast<char>(c));
        }
    }

    bool failed() const { return error_; }
    std::size_t skipped() const { return skipped_; }

private:
    int get() {
        if (pushed_ != EOF) {
            int c = pushed_;
            pushed_ = EOF;
            return c;
        }
        if (pos_ == len_) {
            len_ = std::fread(buffer_, 1, sizeof(buffer_), file_);
            pos_ = 0;
            if (len_ == 0) {
                if (std::ferror(file_)) error_ = true;
                return EOF;
            }
        }
        return static_cast<unsigned char>(buffer_[pos_++]);
    }

    void unget(int c) { pushed_ = c; }

    std::FILE* file_;
    std::size_t limit_;
    char buffer_[65536];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    int pushed_ = EOF;
    bool error_ = false;
    std::size_t skipped_ = 0;
};

bool is_drive_path(const std::string& path) {
    return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && path[2] == '/';
}

// The full path of an entry line of the playlist in `folder`.
std::string entry_path(const std::string& line, const std::string& folder) {
    std::string path = str_utils::ensure_utf8(line);
    if (str_utils::istarts_with(path, "http")) return path;
    // "\" is a valid name character here: only a path without any "/" is
    // read as a Windows path.
    if (path.find('\\') != std::string::npos && path.find('/') == std::string::npos) {
        path = str_utils::replace_all(path, "\\", "/");
    }
    if (is_absolute_path(path) || is_drive_path(path)) return path;
    std::string joined = with_trailing_separator(folder) + path;
    return is_absolute_path(joined) ? full_path(joined) : joined;
}

bool has_line_break(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string without_line_breaks(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

}  // namespace

bool playlist::read_m3u(const std::string& path) {
    entries.clear();
    name = path_stem(path);

    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) {
        LOG_WARN << "Cannot open playlist " << path << ": " << std::strerror(errno);
        return false;
    }
    std::string folder = path_folder(path);
    line_reader reader(file, max_line_length);
    std::string pending_artist;
    std::string pending_title;
    int32_t pending_duration = 0;
    bool first = true;
    std::size_t left_out = 0;
    std::string raw;
    while (reader.next(raw)) {
        if (first) {
            first = false;
            if (str_utils::starts_with(raw, "\xEF\xBB\xBF")) raw.erase(0, 3);
        }
        std::string line = str_utils::trim(raw, ' ');
        if (line.empty()) continue;

        if (str_utils::istarts_with(line, extinf)) {
            std::string text = str_utils::replace_all(line, extinf, "");
            std::size_t comma = text.find(',');
            if (comma == std::string::npos) continue;
            pending_duration = str_utils::leading_int(text.substr(0, comma));
            string_list pieces = str_utils::split(text.substr(comma + 1), "-");
            if (!pieces.empty()) pending_artist = str_utils::ensure_utf8(str_utils::trim(pieces[0], ' '));
            if (pieces.size() >= 2) pending_title = str_utils::ensure_utf8(str_utils::trim(pieces[1], ' '));
            continue;
        }
        if (line[0] == '#') {
            string_list pieces = str_utils::split(line.substr(1), ":");
            if (pieces.size() == 2) extras[str_utils::ensure_utf8(pieces[0])] = str_utils::ensure_utf8(pieces[1]);
            continue;
        }
        if (entries.size() >= max_entries) {
            ++left_out;
            continue;
        }
        playlist_entry entry;
        entry.artist = std::move(pending_artist);
        entry.title = std::move(pending_title);
        entry.path = entry_path(line, folder);
        entry.duration = pending_duration;
        entries.push_back(std::move(entry));
        pending_artist.clear();
        pending_title.clear();
        pending_duration = 0;
    }
    bool ok = !reader.failed();
    std::fclose(file);
    if (reader.skipped() > 0) {
        LOG_WARN << "Playlist " << path << ": skipped " << reader.skipped() << " line(s) longer than "
                 << max_line_length << " bytes";
    }
    if (left_out > 0) {
        LOG_WARN << "Playlist " << path << ": " << left_out << " entries beyond the first " << max_entries
                 << " left out";
    }
    if (!ok) {
        LOG_WARN << "Cannot read playlist " << path;
        entries.clear();
    }
    return ok;
}

bool playlist::write_m3u(const std::string& path) const {
    if (entries.size() > max_entries) {
        LOG_WARN << "Playlist " << path << ": " << entries.size() << " entries, more than " << max_entries
                 << "; not written";
        errno = E2BIG;
        return false;
    }
    std::string folder = path_folder(path);
    if (!folder.empty() && !create_folder(folder)) {
        const int error = errno;
        LOG_WARN << "Cannot create the folder of playlist " << path << ": " << std::strerror(error);
        errno = error;
        return false;
    }
    std::string text = "#EXTM3U\r\n\r\n";
    for (const playlist_entry& e : entries) {
        if (e.path.empty() || has_line_break(e.path)) {
            LOG_WARN << "Playlist " << path << ": entry \"" << without_line_breaks(e.title)
                     << "\" left out, its path cannot be written";
            continue;
        }
        text += extinf;
        text += std::to_string(e.duration);
        text += ',';
        if (!e.artist.empty()) {
            text += str_utils::replace_all(without_line_breaks(e.artist), "-", " ");
            text += '-';
        }
        text += str_utils::replace_all(without_line_breaks(e.title), "-", " ");
        text += "\r\n";
        text += e.path;
        text += "\r\n\r\n";
    }
    if (!replace_file(path, text)) {
        const int error = errno;
        LOG_WARN << "Cannot write playlist " << path << ": " << std::strerror(error);
        errno = error;
        return false;
    }
    return true;
}

playlist::name_fault playlist::check_name(const std::string& name) {
    if (name.empty() || name == "." || name.find("..") != std::string::npos) return name_fault::unsafe;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return name_fault::unsafe;
    }
    if (!str_utils::is_plain_utf8(name)) return name_fault::not_utf8;
    if (name.size() > max_name_bytes) return name_fault::too_long;
    return name_fault::none;
}
