// The access rules of the web control server over real connections: the
// browsing switch, the address lists (simulated with X-Real-IP from
// loopback), the password modes, the control exemptions, and the refusal of
// state-changing requests from pages of other sites.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/access_policy.h"
#include "http/http_utils.h"
#include "tests/web/web_fixture.h"

namespace {

class WebAccess : public kr_test::web_server_test {
protected:
    void protect_browsing(int mode) {
        change([&](config_values& v) {
            v.security.browsing_protected = mode;
            v.security.browsing_username = "anna";
            v.security.browsing_password = md5_hex("s3cret");
        });
    }
    // The library and the administration each name their own realm, so a
    // browser asks for the password of the area it needs.
    static void expect_challenge(const kr_test::http_reply& r, const std::string& realm = "Korvelandine") {
        EXPECT_EQ(r.status, 401) << r.raw;
        EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"" + realm + "\"");
    }
    static constexpr const char* administration = "Korvelandine administration";
    static void expect_silence(const kr_test::http_reply& r) {
        EXPECT_TRUE(r.connected);
        EXPECT_EQ(r.raw, "") << "a refused address gets no answer at all";
    }
};

}  // namespace

TEST_F(WebAccess, BrowsingSwitchedOffAnswers404EvenWithCredentials) {
    protect_browsing(browsing_protected_always);
    change([](config_values& v) { v.security.browsing_enabled = false; });
    for (const char* target : {"/browse", "/browse/search?type=audio&find=a", "/browse/search/tracks?album=x"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target, basic("anna", "s3cret")).status, 404);
    }
}

TEST_F(WebAccess, AddressListsAdmitOrSilentlyRefuse) {
    change([](config_values& v) {
        v.security.browsing_allowed_ips = {"192.168.1.*"};
        v.security.config_allowed_ips = {"10.0.0.7"};
    });
    expect_silence(get("/browse", from("192.168.2.5")));
    EXPECT_EQ(get("/browse", from("192.168.1.77")).status, 200);
    expect_silence(get("/control/status", from("192.168.1.77")));
    EXPECT_EQ(get("/control/status", from("10.0.0.7")).status, 200);
    // The language file needs no address check at all.
    EXPECT_EQ(get("/control/locale?id=en_US", from("192.168.2.5")).status, 200);
    // The default "subnet" admits loopback and refuses another network.
    change([](config_values& v) { v.security.browsing_allowed_ips = {"subnet"}; });
    EXPECT_EQ(get("/browse").status, 200);
    expect_silence(get("/browse", from("203.0.113.9")));
}

TEST_F(WebAccess, BrowsingPasswordModes) {
    protect_browsing(browsing_protected_outside);
    EXPECT_EQ(get("/browse").status, 200);                      // the local subnet needs none
    expect_challenge(get("/browse", "x-forwarded-for: \r\n"));  // any case, even empty
    change([](config_values& v) { v.security.browsing_allowed_ips = {"*"}; });
    expect_challenge(get("/browse", from("198.51.100.4")));
    EXPECT_EQ(get("/browse", from("198.51.100.4") + basic("anna", "s3cret")).status, 200);

    protect_browsing(browsing_protected_always);
    expect_challenge(get("/browse"));
    for (const std::string& bad : {basic("anna", "wrong"), basic("Anna", "s3cret"), basic("anna", ""),
                                   std::string("Authorization: Bearer abc\r\n")}) {
        SCOPED_TRACE(bad);
        expect_challenge(get("/browse", bad));
    }
    EXPECT_EQ(get("/browse", basic("anna", "s3cret")).status, 200);
    EXPECT_EQ(get("/browse", "Authorization: basic  " + basic("anna", "s3cret").substr(21)).status, 200);
}

TEST_F(WebAccess, ControlPasswordSparesOnlyStatusAndTheLanguageFile) {
    change([](config_values& v) {
        v.security.config_protected = true;
        v.security.config_username = "admin";
        v.security.config_password = md5_hex("pw");
    });
    EXPECT_EQ(get("/control/status").status, 200);
    EXPECT_EQ(get("/control/locale").status, 200);
    expect_challenge(get("/control/locales"), administration);
    expect_challenge(get("/control/stop"), administration);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(get("/control/stop", basic("admin", "pw")).status, 200);
    EXPECT_EQ(host.calls(), std::vector<std::string>{"stop"});
    // A configuration without a password digest lets nobody in.
    change([](config_values& v) { v.security.config_password.clear(); });
    expect_challenge(get("/control/locales", basic("admin", "")), administration);
}

TEST_F(WebAccess, StateChangingRequestsFromOtherSitesAre403) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::string browser = "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0 Safari/537.36\r\n";
    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {"", 200},  // programs send neither header
        {"Origin: http://" + own + "\r\n", 200},
        {"Origin: HTTP://" + own + "\r\nReferer: http://evil.example/\r\n", 200},  // Origin decides
        {"Referer: http://" + own + "/index.html\r\n", 200},
        {"Origin: http://evil.example\r\n", 403},
        {"Origin: null\r\n", 403},
        {"Origin: http://127.0.0.1:1\r\n", 403},
        {"Referer: http://evil.example/" + own + "\r\n", 403},
        {"Referer: http://" + own + "@evil.example/\r\n", 403},
        // Browsers name the kind of site on every request, also where a
        // page sends no Origin and no Referer ("no-referrer").
        {"Sec-Fetch-Site: cross-site\r\n", 403},
        {"Sec-Fetch-Site: same-site\r\n", 403},
        {"Sec-Fetch-Site: same-origin\r\n", 200},
        {"Sec-Fetch-Site: none\r\n", 200},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://evil.example\r\n", 403},
        // A browser on a LAN address sends no Fetch Metadata, and a page
        // may send no Origin or Referer: only proof of the page passes.
        {browser, 403},
        {browser + "X-Requested-With: XMLHttpRequest\r\n", 200},
        {browser + "Origin: http://" + own + "\r\n", 200},
        {browser + "Referer: http://" + own + "/index.html\r\n", 200},
        {browser + "Sec-Fetch-Site: same-origin\r\n", 200},
        {browser + "Origin: http://evil.example\r\nX-Requested-With: XMLHttpRequest\r\n", 403},
        {"User-Agent: VLC/3.0.18 LibVLC/3.0.18\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const int scans = crawlers.started;
        // get_request writes "Host: 127.0.0.1": name the port as a browser does.
        const kr_test::http_reply r =
            kr_test::http_exchange(port, "GET /control/scan HTTP/1.1\r\nHost: " + own + "\r\n" + c.headers + "\r\n");
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_EQ(crawlers.started - scans, c.status == 200 ? 1 : 0);  // the scan restarts the crawler
    }
    // The request that emptied the library from a page of another site.
    const int scans = crawlers.started;
    const kr_test::http_reply r = kr_test::http_exchange(
        port, "GET /control/db/media/delete HTTP/1.1\r\nHost: " + own + "\r\nSec-Fetch-Site: cross-site\r\n\r\n");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(row("SOS").title, "SOS");
    EXPECT_EQ(crawlers.started, scans);
    // Reading routes are not affected.
    EXPECT_EQ(get("/control/status", "Sec-Fetch-Site: cross-site\r\n").status, 200);
    EXPECT_EQ(get("/control/status", "Origin: http://evil.example\r\n").status, 200);
    EXPECT_EQ(get("/browse", "Origin: http://evil.example\r\n").status, 200);
}

TEST(WebAccessText, AuthoritiesOfOriginsAndHosts) {
    const struct {
        const char* value;
        const char* authority;
    } origins[] = {
        {"http://Box:8000", "box:8000"},
        {"http://box:80", "box"},
        {"https://box:443/a", "box"},
        {"https://box:80", "box:80"},
        {"http://user:pw@box:9/x?y", "box:9"},
        {"null", ""},
        {"", ""},
        {"://box", ""},
        {"http://[::1]:8080/", "[::1]:8080"},
    };
    for (const auto& o : origins) {
        SCOPED_TRACE(o.value);
        EXPECT_EQ(origin_authority(o.value), o.authority);
    }
    EXPECT_EQ(host_authority("Box:80"), "box");
    EXPECT_EQ(host_authority("box:8080"), "box:8080");
}
