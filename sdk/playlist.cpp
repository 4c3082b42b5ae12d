#include "sdk/playlist.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "runtime/logger.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

const char extinf[] = "#EXTINF:";

// Reads a file line by line, whatever its line ends (CR LF, LF or CR).
// Lines longer than the limit are skipped whole. The buffer is searched for
// the line ends and the bytes between them taken at once.
class line_reader {
public:
    line_reader(std::FILE* file, std::size_t limit) : file_(file), limit_(limit) {}

    // The next line without its line end; false at the end of the file or
    // on a read error (see failed()).
    bool next(std::string& line) {
        line.clear();
        bool any = false;       // a byte of this line was read
        bool too_long = false;  // this line passed the limit and is skipped
        for (;;) {
            if (pos_ == len_ && !fill()) {
                if (too_long) {
                    ++skipped_;
                    line.clear();
                    return false;
                }
                return any;
            }
            const char* from = buffer_ + pos_;
            const std::size_t left = len_ - pos_;
            const char* lf = static_cast<const char*>(std::memchr(from, '\n', left));
            const std::size_t before_lf = lf != nullptr ? static_cast<std::size_t>(lf - from) : left;
            const char* cr = static_cast<const char*>(std::memchr(from, '\r', before_lf));
            const std::size_t n = cr != nullptr ? static_cast<std::size_t>(cr - from) : before_lf;
            if (n > 0) {
                any = true;
                if (!too_long) {
                    if (line.size() + n > limit_) {
                        too_long = true;
                        line.clear();
                    } else {
                        line.append(from, n);
                    }
                }
                pos_ += n;
                if (pos_ == len_) continue;  // the line goes on in the next block
            }
            // A line end: CR LF counts as one, also across two blocks.
            const char end = buffer_[pos_++];
            if (end == '\r' && (pos_ < len_ || fill()) && buffer_[pos_] == '\n') ++pos_;
            if (!too_long) return true;
            ++skipped_;
            too_long = false;
            any = false;
        }
    }

    bool failed() const { return error_; }
    std::size_t skipped() const { return skipped_; }

private:
    // The next block of the file; false at its end or on a read error.
    bool fill() {
        len_ = std::fread(buffer_, 1, sizeof(buffer_), file_);
        pos_ = 0;
        if (len_ == 0) {
            if (std::ferror(file_)) error_ = true;
            return false;
        }
        return true;
    }

    std::FILE* file_;
    std::size_t limit_;
    char buffer_[65536];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool error_ = false;
    std::size_t skipped_ = 0;
};

// The text without the spaces at its ends.
std::string_view trimmed(std::string_view text) {
    const std::size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return std::string_view();
    return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

// Whether the text is printable ASCII and tabs only: eight bytes at a time
// while none of them is below 0x20, 0x7F or above, then byte by byte.
bool printable_ascii(std::string_view text) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        const uint64_t del = w ^ (0x7F * ones);
        // A byte of 0x80 or above; below 0x20; equal to 0x7F.
        if (((w | ((w - 0x20 * ones) & ~w) | ((del - ones) & ~del)) & highs) != 0) break;
    }
    for (; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
    }
    return true;
}

// str_utils::ensure_utf8 of the text: printable ASCII (and tabs) is UTF-8
// as it stands and needs no look at its bytes.
std::string utf8_text(std::string_view text) {
    if (!printable_ascii(text)) return str_utils::ensure_utf8(std::string(text));
    return text.empty() ? str_utils::ensure_utf8(std::string()) : std::string(text);
}

// str_utils::istarts_with for a view: ASCII letters in either case.
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

bool is_drive_path(const std::string& path) {
    return path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
           path[1] == ':' && path[2] == '/';
}

// The full path of an entry line of the playlist in `folder`.
std::string entry_path(std::string_view line, const std::string& folder) {
    std::string path = utf8_text(line);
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

bool playlist::read_m3u(const std::string& path, bool paths_only) {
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
        std::string_view read = raw;
        if (first) {
            first = false;
            if (read.substr(0, 3) == "\xEF\xBB\xBF") read.remove_prefix(3);
        }
        const std::string_view line = trimmed(read);
        if (line.empty()) continue;

        if (starts_with_any_case(line, extinf)) {
            if (paths_only) continue;
            // Every "#EXTINF:" of the line is removed, the prefix when it is
            // written so (mostly the only one).
            std::string removed;
            std::string_view text;
            if (line.compare(0, sizeof extinf - 1, extinf) == 0 &&
                line.find(extinf, sizeof extinf - 1) == std::string_view::npos) {
                text = line.substr(sizeof extinf - 1);
            } else {
                removed = str_utils::replace_all(std::string(line), extinf, "");
                text = removed;
            }
            const std::size_t comma = text.find(',');
            if (comma == std::string_view::npos) continue;
            pending_duration = str_utils::leading_int(std::string(text.substr(0, comma)));
            // The first two non-empty pieces between the "-" after the
            // comma: artist and title.
            const std::string_view names = text.substr(comma + 1);
            std::string_view pieces[2];
            std::size_t found = 0;
            for (std::size_t b = 0; found < 2;) {
                const std::size_t e = names.find('-', b);
                const std::size_t end = e == std::string_view::npos ? names.size() : e;
                if (end > b) pieces[found++] = names.substr(b, end - b);
                if (e == std::string_view::npos) break;
                b = e + 1;
            }
            if (found >= 1) pending_artist = utf8_text(trimmed(pieces[0]));
            if (found >= 2) pending_title = utf8_text(trimmed(pieces[1]));
            continue;
        }
        if (line[0] == '#') {
            if (paths_only) continue;
            string_list pieces = str_utils::split(std::string(line.substr(1)), ":");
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
