/*
 * Finds the first S<digits>E<digits> tag with a cached regex and reads its two numbers with
 * from_chars. It also strips the tag and a fixed list of bracketed markers from titles.
 */
#include "sdk/video_names.h"

#include <charconv>
#include <regex>

#include "utils/str_utils.h"

namespace {

const std::regex& tag_pattern() {
    // Static locals are built once on first use, and C++11 makes that initialisation safe across
    // threads.
    static const std::regex pattern("(S\\d+E\\d+)", std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}

const std::regex& number_pattern() {
    static const std::regex pattern("S(\\d+)E(\\d+)", std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}

// Group 1 or 2 of the tag's numbers; -1 without a tag or on overflow.
int tag_number(const std::string& name, int group) {
    const std::string tag = video_episode_tag(name);
    std::smatch m;
    if (!std::regex_search(tag, m, number_pattern())) return -1;
    const std::string digits = m[group].str();
    int value = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Overflow sets ec and a partly parsed number fails the ptr check, so "S99999999999E1" gives
    // -1.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return -1;
    return value;
}

}  // namespace

std::string video_episode_tag(const std::string& name) {
    std::smatch m;
    return std::regex_search(name, m, tag_pattern()) ? m[1].str() : std::string();
}

int video_season(const std::string& name) { return tag_number(name, 1); }

int video_episode(const std::string& name) { return tag_number(name, 2); }

std::string clean_video_title(const std::string& title) {
    std::string text = title;
    const std::string tag = video_episode_tag(text);
    // Every occurrence is removed: "A S01E02 B S01E02" becomes "A  B " and, once trimmed, "A  B",
    // with the inner double space kept.
    if (!tag.empty()) text = str_utils::replace_all(text, tag, "");
    for (const char* word : {"(4K)", "(3D)", "(EN)", "(FR)", "(EN,FR)", "(FR,EN)"}) {
        text = str_utils::replace_all(text, word, "");
    }
    return str_utils::trim(text, ' ');
}
