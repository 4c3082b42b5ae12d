#pragma once
// CkrLoaderRAW: recognises camera raw pictures through LibRaw's
// identification, run in this process on the open file (no outside program).
// Only IsFormat and Identify are of use: raw pictures are never decoded, so
// ReadHeader gives an all-zero header and Load null, and the loader front end
// does not hold this loader. IsCameraRawFile (camera_raw_recognizer.h) is the
// usual way in.
#include "imaging/CkrLoader.h"
#include "imaging/raw_identifier.h"

class CkrLoaderRAW : public CkrLoader, public raw_identifier {
public:
    // True when the decoder identifies the stream as raw sensor data.
    bool IsFormatStream(FILE* f) override;
    CkrImageHeader ReadHeaderStream(FILE* f) override;
    CkrImage* LoadStream(FILE* f, bool fast, int max_side) override;
    int GetFileFormat() const override { return IFF_RAW; }

    // raw_identifier: the file is opened like every picture file (regular
    // files only) and read by the decoder's identification alone.
    bool Identify(const std::string& path, identity& who) const override;

    // The same on an open stream (positioned anywhere; it is not closed).
    static bool IdentifyStream(FILE* f, identity& who);
};
