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
#include <cstdint>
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

    // ---- Moving and overwriting pixels ----
    // The operations that take a second image act only when its pixel format
    // equals this one's. Rectangles are clipped to the image on every side:
    // nothing is ever read or written outside either image.

    // Copies the source with its top-left pixel at (x, y), all samples
    // (alpha included, no blending). Nothing for a null source, the image
    // itself or another pixel format.
    virtual void Paste(const CkrImage* source, int x, int y) = 0;
    // A new image holding the rectangle, file format 0. Null unless the
    // rectangle lies inside the image (0 <= x <= x + w <= width, the same for
    // y and h); a zero width or height gives an empty image.
    virtual CkrImage* Crop(int x, int y, int w, int h) const = 0;
    // A new rotated or mirrored image (image_transform; any other code gives
    // a copy) keeping this image's file format; null without memory.
    virtual CkrImage* Transform(int transform) const = 0;
    // Turns the rows upside down in place.
    virtual void FlipRows();
    // Exchanges blue and red in place; gray images stay as they are.
    virtual void SwapRedBlue() = 0;
    // Every sample, alpha included, becomes maximum - sample, in place.
    virtual void Invert() = 0;
    // Sets every pixel of the rectangle to the colour, in place. The colour
    // holds one pixel of the image's own type from the low end up: for 8-bit
    // types blue in bits 0-7, green 8-15, red 16-23, alpha 24-31 (gray: bits
    // 0-7); for 16-bit types 16-bit fields in the same order (gray: bits 0-15).
    // A width or height <= 0 changes nothing.
    virtual void FillRect(int x, int y, int w, int h, std::uint64_t colour) = 0;
    // FillRect over the whole image.
    void Fill(std::uint64_t colour) { FillRect(0, 0, width, height, colour); }

    // ---- Resampling ----
    // Each returns a new image of the same class, or null for an unknown
    // filter, a size below 1 or beyond the limits of image_types.h, an empty
    // source, or no memory. The source is unchanged.

    // Resized to w x h with a resample_filter (0-9).
    virtual CkrImage* Resize(int w, int h, int filter) const = 0;
    // Fitted so that the longer side is max_side, aspect kept, each side at
    // least 1; without enlarge a picture already within max_side is cloned.
    virtual CkrImage* ResizeToFit(int max_side, bool enlarge, int filter) const;
    // Resized by factors, each side rounded to the nearest pixel; factors of
    // exactly 1 give a clone.
    virtual CkrImage* Scale(float fx, float fy, int filter) const;
    // Draws the source, stretched over the whole of this image, into the
    // target rectangle (x, y, w, h) of this image; interpolation 0 nearest,
    // 1 bilinear, 2 bicubic. A source of this image's size and format drawn
    // at (0, 0) is copied as it is.
    virtual void Draw(const CkrImage* source, float x, float y, float w, float h, int interpolation);
    // Sample the source rectangle (sx, sy, sw, sh) into the target rectangle
    // (x, y, w, h) of this image. Source positions outside the source take
    // the nearest edge pixel.
    virtual void DrawNearest(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                             int h) = 0;
    virtual void DrawBilinear(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                              int h) = 0;
    virtual void DrawBicubic(const CkrImage* source, float sx, float sy, float sw, float sh, int x, int y, int w,
                             int h) = 0;

    // ---- Effects ----
    // A new image of the same class, blurred with a box of radius r (two
    // passes, horizontal then vertical, every channel) inside the rectangle
    // columns left .. right - 1 and rows top .. bottom - 1 (all four 0: the
    // whole image); pixels outside it keep their values. Radius 0 copies.
    virtual CkrImage* BoxBlur(int radius, float left, float top, float right, float bottom) const = 0;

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
