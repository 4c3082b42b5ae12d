// The web interface's files: the default document, cache headers, 304,
// literal names, the worker's 404 for anything else, and paths that try to
// leave the web folder.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "http/http_utils.h"
#include "tests/web/web_fixture.h"

namespace {

// Builds a web folder with nested files, a file named with a literal "%20", and a folder named
// like the /browse route. Outside that folder it writes secret.txt and a sibling folder, plus two
// symbolic links: one points out of the web folder and one stays inside it.
class StaticFiles : public kr_test::web_server_test {
protected:
    void SetUp() override {
        web_server_test::SetUp();
        tmp.write_file("web/css/main.css", "body{}");
        tmp.write_file("web/sub/index.html", "<html>sub</html>");
        tmp.write_file("web/img/a%20b.png", "literal");
        tmp.write_file("web/browse/index.html", "<html>a folder named browse</html>");
        tmp.write_file("secret.txt", "outside");
        // The sibling's name starts with the web folder's name, so containment has to be judged by
        // whole path parts, not by a string prefix.
        tmp.write_file("web-other/x.txt", "a neighbour folder");
        // out.txt links to a file outside the web folder and must give 404. in.css links to a file
        // inside and must be served.
        ASSERT_EQ(::symlink(tmp.file("secret.txt").c_str(), tmp.file("web/out.txt").c_str()), 0);
        ASSERT_EQ(::symlink(tmp.file("web/css/main.css").c_str(), tmp.file("web/in.css").c_str()), 0);
    }
};

}  // namespace

TEST_F(StaticFiles, DefaultDocumentIsNeverCachedOtherFilesForAWeek) {
    for (const char* target : {"/", "/index.html", "/sub/"}) {
        SCOPED_TRACE(target);
        const kr_test::http_reply r = get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
        EXPECT_EQ(r.header("Pragma"), "no-cache");
        EXPECT_EQ(r.header("Expires"), "0");
        // rfind with position 0 is a starts-with test, so a charset suffix after text/html is
        // accepted.
        EXPECT_EQ(r.header("Content-Type").rfind("text/html", 0), 0u);
        // Successful file answers carry no Server header. The worker's 404s in
        // AnythingElseIsTheWorkers404 do carry one.
        EXPECT_FALSE(r.has_header("Server"));
    }
    EXPECT_EQ(get("/sub/").body, "<html>sub</html>");

    const kr_test::http_reply css = get("/css/main.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.body, "body{}");
    // 604800 seconds is 7 × 24 × 3600, one week.
    EXPECT_EQ(css.header("Cache-Control"), "private, max-age=604800");
    EXPECT_TRUE(css.has_header("Expires"));
    EXPECT_EQ(css.header("Content-Type"), "text/css");
    const std::string modified = css.header("Last-Modified");
    ASSERT_FALSE(modified.empty());
    // Sends back the file's own Last-Modified value. Expected: 304 with an empty body, and a
    // Cache-Control that drops "private".
    const kr_test::http_reply again = get("/css/main.css", "If-Modified-Since: " + modified + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.header("Cache-Control"), "max-age=604800");
    EXPECT_EQ(again.body, "");
}

TEST_F(StaticFiles, NamesAreTakenLiterallyAndRoutesComeFirst) {
    // "%20" is not decoded: the file on disk is literally named "a%20b.png".
    EXPECT_EQ(get("/img/a%20b.png").body, "literal");
    // A symbolic link inside the folder to a file inside it is served.
    EXPECT_EQ(get("/in.css").body, "body{}");
    // "/browse" is the route; "/browse/" is a folder of the web interface.
    EXPECT_EQ(get("/browse").header("Content-Type"), "application/json;charset=utf-8");
    // The trailing slash picks the web folder's browse/index.html, while "/browse" without it
    // reaches the JSON route.
    EXPECT_EQ(get("/browse/").body, "<html>a folder named browse</html>");
}

TEST_F(StaticFiles, AnythingElseIsTheWorkers404) {
    // "/css" and "/css/" have no default document, and "/sub/INDEX.HTML" shows that names are
    // matched case-sensitively.
    for (const char* target : {"/missing.js", "/css", "/css/", "/control/nothing", "/sub/INDEX.HTML",
                               // leaving the folder, plainly or encoded, or through a link
                               "/../secret.txt", "/css/../../secret.txt", "/%2e%2e/secret.txt", "/.%2E/secret.txt",
                               "/css/%2e%2e/%2e%2e/secret.txt", "/..%2fsecret.txt", "/out.txt", "/../web-other/x.txt",
                               "/index.html%00.png", "/%00"}) {
        SCOPED_TRACE(target);
        const kr_test::http_reply r = get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body, "");
        EXPECT_NE(r.body, "outside");
        const std::string server = r.header("Server");
        // Compares only the tail of the Server header, so whatever comes before the fixed suffix
        // may vary.
        EXPECT_EQ(server.substr(server.size() - std::string(" UPnP/1.0 Korvelandine").size()), " UPnP/1.0 Korvelandine")
            << server;
    }
}

TEST_F(StaticFiles, TheTypeIconsShipWithTheProgram) {
    // The installation's own web folder holds the icons the contents routes
    // fall back to.
    change([](config_values& v) { v.network.http_config_root = module_folder() + "/http"; });
    for (const char* kind : {"image", "audio", "video"}) {
        for (const char* form : {"_big", "_padded"}) {
            const std::string target = std::string("/icons/") + kind + form + ".png";
            SCOPED_TRACE(target);
            const kr_test::http_reply r = get(target);
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.header("Content-Type"), "image/png");
            // The first eight bytes must be the standard PNG signature, so a real image is served
            // rather than an error page.
            EXPECT_EQ(r.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        }
    }
    // The installation folder also serves the default document.
    EXPECT_EQ(get("/").status, 200);
}
