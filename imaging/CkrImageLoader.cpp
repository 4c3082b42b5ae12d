/*
 * Probes a stream against a fixed list of format loaders and hands the header read or the load to
 * the first loader that recognises it. The path, resource and memory entries each open a stream
 * and pass it to the stream methods. Those methods catch every exception and turn it into an
 * all-zero header or null. Before a load, the chosen loader gets a cleared cancel flag and this
 * front end's background and keep-alpha settings, and loader_in_use names it while it runs. The
 * two save helpers pick a JPEG or PNG saver by file format, writing either to memory through a
 * POSIX memory stream or to a path.
 */
#include "imaging/CkrImageLoader.h"

#include <cstdlib>
#include <new>

#include "imaging/CkrLoaderBMP.h"
#include "imaging/CkrLoaderGIF.h"
#include "imaging/CkrLoaderJPEG.h"
#include "imaging/CkrLoaderPNG.h"
#include "imaging/CkrLoaderPNM.h"
#include "imaging/CkrLoaderPSD.h"
#include "imaging/CkrLoaderTIFF.h"
#include "imaging/CkrSaverJPEG.h"
#include "imaging/CkrSaverPNG.h"
#include "imaging/image_resources.h"
#include "imaging/imaging_io.h"

using namespace imaging;

// The colour is split as 0x00RRGGBB: 0x00112233 gives r 0x11, g 0x22 and b 0x33, and the top byte
// is ignored.
CkrImageLoader::CkrImageLoader(std::uint32_t colour) {
    background.b = (unsigned char)(colour & 0xFF);
    background.g = (unsigned char)((colour >> 8) & 0xFF);
    background.r = (unsigned char)((colour >> 16) & 0xFF);
    // Probe order.
    loaders_.push_back(std::make_unique<CkrLoaderJPEG>());
    loaders_.push_back(std::make_unique<CkrLoaderBMP>());
    loaders_.push_back(std::make_unique<CkrLoaderTIFF>());
    loaders_.push_back(std::make_unique<CkrLoaderPNG>());
    loaders_.push_back(std::make_unique<CkrLoaderGIF>());
    loaders_.push_back(std::make_unique<CkrLoaderPNM>());
    loaders_.push_back(std::make_unique<CkrLoaderPSD>());
}

CkrImageLoader::~CkrImageLoader() = default;

CkrLoader* CkrImageLoader::probe(FILE* f) {
    for (auto& loader : loaders_) {
        // Each signature test reads from the start, so the stream is rewound before every test; a
        // failed seek ends the probe with no loader.
        if (!stream_seek(f, 0)) return nullptr;
        // The winner's own test has moved the stream, so it is rewound again before being handed
        // back.
        if (loader->IsFormatStream(f)) return stream_seek(f, 0) ? loader.get() : nullptr;
    }
    return nullptr;
}

CkrImageHeader CkrImageLoader::ReadHeaderStream(FILE* f) {
    if (f == nullptr) return CkrImageHeader();
    try {
        CkrLoader* loader = probe(f);
        if (loader == nullptr) return CkrImageHeader();
        // Cleared so that a cancel set during an earlier call does not carry over into this one.
        loader->cancel = false;
        return loader->ReadHeaderStream(f);
    } catch (...) {
        return CkrImageHeader();
    }
}

CkrImage* CkrImageLoader::LoadStream(FILE* f, bool fast, int max_side) {
    if (f == nullptr) return nullptr;
    CkrImage* image = nullptr;
    try {
        CkrLoader* loader = probe(f);
        if (loader == nullptr) return nullptr;
        loader->cancel = false;
        loader->background = background;
        loader->keep_alpha = keep_alpha;
        // Published only while the loader runs so that another thread can reach its cancel flag;
        // it is cleared below on every path, including after an exception.
        loader_in_use = loader;
        image = loader->LoadStream(f, fast, max_side);
    } catch (...) {
        image = nullptr;
    }
    loader_in_use = nullptr;
    return image;
}

// A file that cannot be opened gives a null stream, which ReadHeaderStream turns into an all-zero
// header; the file closes when f leaves scope.
CkrImageHeader CkrImageLoader::ReadHeader(const std::string& path) {
    unique_file f(open_picture_file(path));
    return ReadHeaderStream(f.get());
}

CkrImage* CkrImageLoader::Load(const std::string& path, bool fast, int max_side) {
    unique_file f(open_picture_file(path));
    return LoadStream(f.get(), fast, max_side);
}

// The resource bytes are wrapped in a memory stream and decoded at full size without the fast
// path.
CkrImage* CkrImageLoader::LoadFromResource(int id, const std::string& type) {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    if (!find_resource(id, type, &data, &size)) return nullptr;
    unique_file f(open_memory_stream(data, size));
    return LoadStream(f.get(), false, 0);
}

CkrImage* LoadImageFromMemory(const void* data, std::size_t size, int max_side) {
    unique_file f(open_memory_stream(data, size));
    if (!f) return nullptr;
    // A fresh front end per call, so concurrent calls share no loader objects.
    CkrImageLoader loader(0);
    return loader.LoadStream(f.get(), false, max_side);
}

bool SaveImageToMemory(const CkrImage* image, std::vector<unsigned char>& data, int file_format) {
    data.clear();
    if (file_format != IFF_JPEG && file_format != IFF_PNG) return false;
    char* buffer = nullptr;
    std::size_t size = 0;
    // The POSIX memory stream grows buffer as the saver writes; buffer and size hold the final
    // bytes only after a flush or close.
    FILE* f = ::open_memstream(&buffer, &size);
    if (f == nullptr) return false;
    bool ok = false;
    try {
        if (file_format == IFF_JPEG)
            ok = CkrSaverJPEG(85).SaveStream(image, f);
        else
            ok = CkrSaverPNG().SaveStream(image, f);
    } catch (...) {
        ok = false;
    }
    // Closing flushes the last bytes into buffer, so a failed close also fails the save.
    if (std::fclose(f) != 0) ok = false;
    if (ok) {
        try {
            // The copy can throw on allocation; the bytes are then dropped so that no partial
            // output is returned.
            data.assign(reinterpret_cast<unsigned char*>(buffer), reinterpret_cast<unsigned char*>(buffer) + size);
        } catch (...) {
            data.clear();
            ok = false;
        }
    }
    // The stream's buffer is freed on every path once the stream is closed, whether or not the
    // bytes were kept.
    std::free(buffer);
    // Empty output counts as failure even when the saver reported success.
    return ok && !data.empty();
}

// Any exception from a saver is caught and reported as false.
bool SaveImageByFormat(const CkrImage* image, const std::string& path, int file_format) {
    try {
        if (file_format == IFF_JPEG) return CkrSaverJPEG(85).Save(image, path);
        if (file_format == IFF_PNG) return CkrSaverPNG().Save(image, path);
    } catch (...) {
    }
    return false;
}
