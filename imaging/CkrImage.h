#pragma once
// CkrImage: a picture in memory, the abstract base of the six pixel classes
// made from CkrImageT (CkrImageT.h).
//
// Storage: one zero-filled heap block laid out like a bottom-up device
// independent bitmap - the block starts with the bottom row, rows are
// GetStride() bytes apart (padded to a multiple of 4), and a table of row
// pointers hides the order: GetRows()[0] is the top row. Every operation
// reaches pixels through the row table.
//
// An image either has memory for all its rows or is empty (0 x 0, null bits
// and rows): a size beyond the limits of image_types.h or a failed allocation
// leaves the image empty, never sized without memory. Callers that must know
// use CreateImage (CkrImageT.h), which gives null instead.
//
// An image belongs to one thread at a time; nothing here takes a lock.
#include <string>

#include "imaging/CkrImageHeader.h"

class CkrImage : public CkrImageHeader {
public:
    ~CkrImage() override;
    CkrImage(const CkrImage&) = delete;
    CkrImage& operator=(const CkrImage&) = delete;

    // A new image of the same class and content (file format 0).
    virtual CkrImage* Clone() const = 0;
    // 1, 3 or 4.
    virtual int GetChannels() const = 0;
    // 1 or 2.
    virtual int GetBytesPerSample() const = 0;
    // Bytes from one row to the next.
    virtual int GetStride() const { return stride_; }
    // The pixel memory, bottom row first; null for an empty image.
    virtual unsigned char* GetBits() const { return bits_; }
    // No platform bitmap stands behind the memory: always null.
    virtual void* GetBitmap() const { return nullptr; }
    // The row table, row 0 at the top; null for an empty image.
    virtual unsigned char** GetRows() const { return rows_; }

    // True when the image has no pixels (0 x 0).
    bool IsEmpty() const { return rows_ == nullptr; }

    // Writes the picture in its own file format (the file_format field):
    // 1 BMP, 2 JPEG (quality 85), 3 PNG, 4 TIFF; false for any other format
    // or when the saver fails.
    bool Save(const std::string& path) const;

protected:
    // Allocates zero-filled pixel memory and the row table for the size.
    // Sizes below 1, beyond the limits or without memory give an empty image.
    CkrImage(int width, int height, int channels, int bytes_per_sample);

private:
    void release();

    unsigned char* bits_ = nullptr;
    unsigned char** rows_ = nullptr;
    int stride_ = 0;
};
