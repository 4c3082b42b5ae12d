// The deployment values: the movie database key never comes from the source.
#include "sdk/server_constants.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

TEST(ServerConstants, Values) {
    EXPECT_STREQ(auth_realm, "Korvelandine");
    EXPECT_STREQ(default_friendly_name, "Korvelandine UPNP server");
    // The friendly name is product_name followed by " UPNP server".
    EXPECT_EQ(std::string(default_friendly_name), std::string(product_name) + " UPNP server");
}

TEST(ServerConstants, MovieDatabaseKeyFromEnvironmentOrFile) {
    kr_test::temp_folder tmp;
    ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
    // The key is reset before each read so the current environment and file are looked at again.
    reset_moviedb_api_key();
    EXPECT_EQ(moviedb_api_key(), "");

    tmp.write_file("korvelandine/moviedb_api_key", "  0123456789ABCDEF0123456789abcdef \n");
    reset_moviedb_api_key();
    // The file's key is trimmed of spaces and newline and lowered to lower-case hex.
    EXPECT_EQ(moviedb_api_key(), "0123456789abcdef0123456789abcdef");

    ::setenv("KORVELANDINE_MOVIEDB_API_KEY", "ffffffffffffffffffffffffffffffff", 1);
    reset_moviedb_api_key();
    // A well-formed key in the environment wins over the file.
    EXPECT_EQ(moviedb_api_key(), "ffffffffffffffffffffffffffffffff");

    // Not a key: the file's key is used.
    ::setenv("KORVELANDINE_MOVIEDB_API_KEY", "not a key", 1);
    reset_moviedb_api_key();
    EXPECT_EQ(moviedb_api_key(), "0123456789abcdef0123456789abcdef");
    ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
    // Unsetting and resetting at the end keeps this key from later tests in the process.
    reset_moviedb_api_key();
}

TEST(ServerConstants, WebAddressCanBePointedElsewhere) {
    const std::string built_in = product_web_address();
    EXPECT_EQ(built_in.rfind("http", 0), 0u);
    set_product_web_address("http://127.0.0.1:8123/");
    EXPECT_EQ(product_web_address(), "http://127.0.0.1:8123/");
    // Restores the built-in address for other tests.
    set_product_web_address(built_in);
}
