#pragma once
// A renderer profile's rule: files of MIME type `from` are transcoded for
// that client. The codecs and script come from profiles.xml and are only
// ever passed to the transcoder as separate program arguments.
#include <string>

struct transcode_rule {
    std::string from;  // source MIME type
    std::string to;    // MIME type announced for the transcoded stream
    std::string audio_codec;
    std::string video_codec;
    std::string extension;  // of the transcoded output
    std::string script;
};
