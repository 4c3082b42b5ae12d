#pragma once
// Media for the thumbnail tests, made at test time (ffmpeg and the imaging
// library), and a fixture that points the online services at one fake HTTP
// service on 127.0.0.1 and paces artist searches on a clock of its own (no
// test sleeps for the spacing).
//
// The fake service answers, once answer_moviedb() has been called:
//   /3/configuration            images.secure_base_url = <service>/img/
//   /3/search/multi ...         the results set by the test
//   /3/movie/603, /3/tv/42/season/2   a poster path
//   /img/w780/poster.png        a 600 x 900 PNG poster
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/CkrImage.h"
#include "imaging/CkrImageLoader.h"
#include "imaging/CkrImageT.h"
#include "library/media_database.h"
#include "media_types/file_type.h"
#include "online/image_finder.h"
#include "online/moviedb_utils.h"
#include "sdk/configuration.h"
#include "sdk/server_constants.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"

namespace kr_test {

inline const char* const thumbnail_test_key = "00112233445566778899aabbccddeeff";

// A picture of the imaging library encoded as JPEG (2) or PNG (3).
inline std::string encoded_picture(const CkrImage& image, int format) {
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(SaveImageToMemory(&image, bytes, format));
    return std::string(bytes.begin(), bytes.end());
}

// A w x h colour picture of one colour (0x00RRGGBB).
inline std::unique_ptr<CkrImage> plain_picture(int w, int h, uint32_t rgb, int pixel_format = PF_COLOR8) {
    std::unique_ptr<CkrImage> image(CreateImage(pixel_format, w, h));
    if (image) image->Fill(rgb);
    return image;
}

// The picture decoded from bytes; null when they are none.
inline std::unique_ptr<CkrImage> decoded(const std::vector<unsigned char>& bytes) {
    return std::unique_ptr<CkrImage>(LoadImageFromMemory(bytes.data(), bytes.size(), 0));
}

// Alpha of pixel (x, y) of an 8-bit alpha picture.
inline int alpha_at(const CkrImage& image, int x, int y) { return image.GetRows()[y][x * 4 + 3]; }

class thumbnail_test : public temp_folder_test {
protected:
    void SetUp() override {
        saved_ = *configuration::get();
        ASSERT_TRUE(load_profiles(configuration::instance().install_folder() + "profiles.xml"));
        config_values v = saved_;
        v.network.moviedb_address = service.url("");
        v.network.artist_search_address = service.url("/lastfm.php");
        v.general.moviedb_lang = "en-US";
        configuration::instance().set_values(v);
        ::setenv("KORVELANDINE_MOVIEDB_API_KEY", thumbnail_test_key, 1);
        reset_moviedb_api_key();
        moviedb_reset_configuration();
        set_artist_search_clock([this] { return clock_ms_; }, [this](int64_t ms) { clock_ms_ += ms; });
    }
    void TearDown() override {
        set_artist_search_clock(nullptr, nullptr);
        configuration::instance().set_values(saved_);
        ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
        reset_moviedb_api_key();
        moviedb_reset_configuration();
    }

    void change_settings(const std::function<void(config_values&)>& change) {
        config_values v = *configuration::get();
        change(v);
        configuration::instance().set_values(v);
    }

    // A testsrc picture file; the format follows the extension.
    std::string picture(const std::string& name, int w, int h) { return make_picture(tmp.file(name), w, h); }
    std::string picture_bytes(int w, int h) {
        return temp_folder::read_file(
            make_picture(tmp.file("source_" + std::to_string(w) + "x" + std::to_string(h) + ".jpg"), w, h));
    }
    // An audio file (".mp3" or ".m4a") with the picture file embedded as its
    // cover (ID3v2 APIC, or MP4 "covr"); without a cover when cover is "".
    std::string audio(const std::string& name, const std::string& cover) {
        return make_audio_with_cover(tmp.file(name), cover);
    }

    // The movie database answers (see above); search results as given.
    void answer_moviedb(const std::string& search_results = R"({"results":[]})") {
        const std::string k = thumbnail_test_key;
        const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
        service.set_answer("GET", "/3/configuration?api_key=" + k,
                           {200, json, "{\"images\":{\"secure_base_url\":\"" + service.url("/img/") + "\"}}"});
        service.set_answer("GET", "/3/search/multi", {200, json, search_results});
        service.set_answer("GET", "/3/movie/603", {200, json, R"({"poster_path":"/poster.png"})"});
        service.set_answer("GET", "/3/tv/42/season/2", {200, json, R"({"poster_path":"/poster.png","seasons":[]})"});
        service.set_answer(
            "GET", "/img/w780/poster.png",
            {200, {{"Content-Type", "image/png"}}, encoded_picture(*plain_picture(600, 900, 0x3366CC), 3)});
    }
    // Requests whose path is `path`.
    // The temporary folder as one media path with a picture, a music and a
    // video share (in that order); returns the path with the shares' ids.
    media_path save_media_path(media_database& db) {
        media_path p;
        p.path = tmp.path();
        p.enabled = p.visible = true;
        for (int type : {1, 2, 3}) {
            media_share s;
            s.type = type;
            s.enabled = true;
            p.shares.push_back(s);
        }
        EXPECT_TRUE(db.save_media_path(p, true));
        return p;
    }
    std::size_t requests_to(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : service.requests()) n += r.path == path ? 1 : 0;
        return n;
    }

    fake_http_service service;
    config_values saved_;
    int64_t clock_ms_ = 1000000;
};

}  // namespace kr_test
