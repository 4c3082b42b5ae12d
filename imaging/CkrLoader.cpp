/*
 * Path forms of the loader interface: each opens the file, runs the matching stream method on it
 * and closes the file when the handle leaves scope. A file that cannot be opened and any exception
 * both give false, an all-zero header or null.
 */
#include "imaging/CkrLoader.h"

#include "imaging/imaging_io.h"

bool CkrLoader::IsFormat(const std::string& path) {
    imaging::unique_file f(imaging::open_picture_file(path));
    if (!f) return false;
    try {
        return IsFormatStream(f.get());
    } catch (...) {
        return false;
    }
}

CkrImageHeader CkrLoader::ReadHeader(const std::string& path) {
    imaging::unique_file f(imaging::open_picture_file(path));
    if (!f) return CkrImageHeader();
    try {
        return ReadHeaderStream(f.get());
    } catch (...) {
        return CkrImageHeader();
    }
}

CkrImage* CkrLoader::Load(const std::string& path, bool fast, int max_side) {
    imaging::unique_file f(imaging::open_picture_file(path));
    if (!f) return nullptr;
    try {
        return LoadStream(f.get(), fast, max_side);
    } catch (...) {
        return nullptr;
    }
}
