#pragma once
// MD5 message digest (RFC 1321) of a zero-terminated text, given as 32
// lower-case hexadecimal digits.
//
// The server keeps passwords in its configuration file as this digest text
// (the file format and the web interface rely on it), and compares the digest
// of a received password with the stored one through HexDigestsEqual, which
// takes the same time whatever the texts hold.
//
// Bytes are digested as they are stored (UTF-8 here); no character set
// conversion takes place.
//
// An object belongs to one thread; separate objects may compute at once.
#include <cstdint>
#include <string>

class CMD5 {
public:
    // Nothing computed: GetHexDigest() gives null.
    CMD5();
    // Stores the text and computes its digest at once.
    explicit CMD5(const char* text);
    virtual ~CMD5();

    // Stores the text, computes its digest and returns whether a digest is
    // now available. A null text computes nothing and gives false.
    bool SetInput(const char* text);
    // Digests the stored text up to (not including) its terminating zero.
    // Returns true when a digest was computed.
    bool Compute();
    // The 32 lower-case hex digits, or null when nothing has been computed.
    const char* GetHexDigest() const;
    // The 16 digest bytes, or null when nothing has been computed.
    const std::uint8_t* GetDigest() const;

    // Compares two digest texts in time that depends only on their lengths
    // (which are public: a digest text is always 32 characters). Use this
    // for every comparison of password digests.
    static bool HexDigestsEqual(const std::string& a, const std::string& b);

private:
    std::string input_;
    bool has_input_ = false;
    bool valid_ = false;
    std::uint8_t digest_[16] = {};
    char hex_[33] = {};
};
