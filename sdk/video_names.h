#pragma once
// Season and episode tags in video file names ("Show S01E05 Title.mkv")
// and the cleaning of titles for the online film search. Tags are
// case-sensitive: an upper-case S, digits, an upper-case E, digits.
// Every function may be called from any thread.
#include <string>

// The first "S<digits>E<digits>" in the name; "" when there is none.
std::string video_episode_tag(const std::string& name);
// The season and the episode number of the first tag; -1 when there is no
// tag or the number does not fit an int.
int video_season(const std::string& name);
int video_episode(const std::string& name);
// The title without every occurrence of its episode tag and of "(4K)",
// "(3D)", "(EN)", "(FR)", "(EN,FR)" and "(FR,EN)", trimmed of spaces at both
// ends (inner double spaces stay).
std::string clean_video_title(const std::string& title);
