/*
 * Checks CMD5 against known MD5 digests. Besides the classic test texts, it hashes lengths around
 * the 64-byte block edge, where padding spills into another block, and raw bytes that must be
 * hashed as given. It also pins the object's state rules. Without input there is no digest.
 * SetInput replaces the input and recomputes. HexDigestsEqual is an exact, case-sensitive
 * comparison of two hex strings.
 */
#include "utils/md5.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Hashes through the constructor and maps a null digest to "(null)", so a missing result fails
// EXPECT_EQ with a readable value.
std::string md5_of(const std::string& text) {
    CMD5 md5(text.c_str());
    const char* hex = md5.GetHexDigest();
    return hex != nullptr ? hex : "(null)";
}

// "abcd...zabc..." of the given length.
std::string alphabet_text(std::size_t n) {
    std::string s;
    // i % 26 cycles the alphabet, so a length of 28 gives the 26 letters then "ab".
    for (std::size_t i = 0; i < n; ++i) s += char('a' + i % 26);
    return s;
}

TEST(CMD5, Rfc1321TestSuite) {
    struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5_of(c.text), c.digest) << '"' << c.text << '"';
}

TEST(CMD5, PaddingAcrossBlockBoundaries) {
    // Digests made once with md5sum of the same texts.
    struct {
        std::size_t length;
        const char* digest;
    } cases[] = {
        {55, "0d7ae056b2f015cd7dc67494efd658f1"},   {56, "31fcfb5165169eb55898e7e4cf34d19a"},
        {63, "1b30c0670c15e7da3c2ba7bce77ebe99"},   {64, "a2eaf6295c32adc403865fd96a2f182b"},
        {65, "eba2cce0ca8df47e62414a736b3105a2"},   {128, "3e8c1ccbd71838ef3df4b72e57fb9bf6"},
        {1000, "303fb697b589019cb3edba04b794e575"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5_of(alphabet_text(c.length)), c.digest) << c.length << " bytes";
}

TEST(CMD5, DigestsTheStoredBytesWithoutConversion) {
    // The literal is split before "e" so the last hex escape ends where intended; the digest
    // covers exactly these bytes.
    EXPECT_EQ(md5_of("Gr\xc3\xbc\xc3\x9f"
                     "e"),
              "49c5f675b49037b6044b803ac9d1a6d7");
}

TEST(CMD5, NothingComputedWithoutInput) {
    // A default-built CMD5 has no input: both getters give null, and neither Compute nor
    // SetInput(nullptr) produces a digest.
    CMD5 empty;
    EXPECT_EQ(empty.GetHexDigest(), nullptr);
    EXPECT_EQ(empty.GetDigest(), nullptr);
    EXPECT_FALSE(empty.Compute());
    EXPECT_FALSE(empty.SetInput(nullptr));
    EXPECT_EQ(empty.GetHexDigest(), nullptr);
}

TEST(CMD5, SetInputRecomputes) {
    CMD5 md5("abc");
    ASSERT_TRUE(md5.SetInput("message digest"));
    EXPECT_STREQ(md5.GetHexDigest(), "f96b697d7cb7938d525a2f31aaf161d0");
    // GetDigest gives the 16 raw bytes, whose first and last match the hex text's first and last
    // pairs.
    EXPECT_EQ(md5.GetDigest()[0], 0xf9);
    EXPECT_EQ(md5.GetDigest()[15], 0xd0);
    // Computing again on the same input keeps the same digest.
    EXPECT_TRUE(md5.Compute());
    EXPECT_STREQ(md5.GetHexDigest(), "f96b697d7cb7938d525a2f31aaf161d0");
}

TEST(CMD5, HexDigestsEqual) {
    const std::string a = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_TRUE(CMD5::HexDigestsEqual(a, a));
    EXPECT_TRUE(CMD5::HexDigestsEqual("", ""));
    EXPECT_FALSE(CMD5::HexDigestsEqual(a, "900150983cd24fb0d6963f7d28e17f73"));
    EXPECT_FALSE(CMD5::HexDigestsEqual(a, "000150983cd24fb0d6963f7d28e17f72"));
    // A 31-character prefix differs in length and is unequal.
    EXPECT_FALSE(CMD5::HexDigestsEqual(a, a.substr(0, 31)));
    EXPECT_FALSE(CMD5::HexDigestsEqual(a, ""));
    // Digests are stored in lower case; another case is another text.
    EXPECT_FALSE(CMD5::HexDigestsEqual("f96b697d7cb7938d525a2f31aaf161d0", "F94B7AE0C0671D92327529976AD73185"));
}

}  // namespace
