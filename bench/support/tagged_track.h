#pragma once
// A generated library's track: the bytes of a generated MP3 written to the
// path and tagged as one track of an album (TagLib, ID3v2).
#include <string>

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "bench/support/generated_files.h"

namespace kr_bench {

// False when the file cannot be written.
inline bool write_tagged_track(const std::string& path, const std::string& mp3_bytes, const std::string& title,
                               const std::string& artist, const std::string& album, unsigned track, unsigned year) {
    if (!write_all(path, mp3_bytes)) return false;
    TagLib::MPEG::File file(path.c_str(), false);
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->setTitle(title);
    tag->setArtist(artist);
    tag->setAlbum(album);
    tag->setTrack(track);
    tag->setGenre("Rock");
    tag->setYear(year);
    file.save(TagLib::MPEG::File::ID3v2);
    return true;
}

}  // namespace kr_bench
