#pragma once
// raw_identifier: tells whether a file is a camera raw picture and which
// camera made it, without decoding it. CkrLoaderRAW answers through the raw
// decoding library; tests put a table of answers in its place.
#include <string>

class raw_identifier {
public:
    struct identity {
        bool is_raw = false;  // the file holds raw sensor data
        std::string make;     // camera maker, as the decoder names it ("Canon")
        std::string model;    // camera model without the maker ("EOS-1D")
    };

    raw_identifier() = default;
    raw_identifier(const raw_identifier&) = delete;
    raw_identifier& operator=(const raw_identifier&) = delete;
    virtual ~raw_identifier() = default;

    // Fills who for the file at path; false (with who cleared) when the file
    // cannot be opened or is not a picture the decoder knows. Safe to call
    // from several threads at once.
    virtual bool Identify(const std::string& path, identity& who) const = 0;
};
