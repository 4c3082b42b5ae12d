#include "imaging/CkrLoaderRAW.h"

#include <cstring>
#include <memory>
#include <new>

#include "imaging/imaging_io.h"
#include "imaging/raw_stdio_datastream.h"

namespace {

// A fixed-size text field of the decoder, which may lack its terminating zero.
std::string field_text(const char* field, std::size_t size) {
    const void* end = std::memchr(field, 0, size);
    return std::string(field, end != nullptr ? static_cast<const char*>(end) - field : size);
}

}  // namespace

bool CkrLoaderRAW::IdentifyStream(FILE* f, identity& who) {
    who = identity();
    if (f == nullptr) return false;
    try {
        raw_stdio_datastream stream(f);
        if (!stream.valid() || !imaging::stream_seek(f, 0)) return false;
        // The decoder's state is large: keep it off the stack. It goes before
        // the stream it reads from. No error callbacks: nothing is printed.
        std::unique_ptr<LibRaw> decoder(
            new (std::nothrow) LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK));
        if (!decoder) return false;
        if (decoder->open_datastream(&stream) != LIBRAW_SUCCESS) return false;
        const libraw_iparams_t& params = decoder->imgdata.idata;
        who.is_raw = params.raw_count > 0;
        who.make = field_text(params.make, sizeof params.make);
        who.model = field_text(params.model, sizeof params.model);
        decoder->recycle();
        return true;
    } catch (...) {
        who = identity();
        return false;
    }
}

bool CkrLoaderRAW::Identify(const std::string& path, identity& who) const {
    imaging::unique_file f(imaging::open_picture_file(path));
    if (!f) {
        who = identity();
        return false;
    }
    return IdentifyStream(f.get(), who);
}

bool CkrLoaderRAW::IsFormatStream(FILE* f) {
    identity who;
    return IdentifyStream(f, who) && who.is_raw;
}

CkrImageHeader CkrLoaderRAW::ReadHeaderStream(FILE*) { return CkrImageHeader(); }

CkrImage* CkrLoaderRAW::LoadStream(FILE*, bool, int) { return nullptr; }
