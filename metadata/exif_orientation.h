#pragma once
// The quick orientation look-up used before a picture is sent or thumbnailed.
#include <string>

// The EXIF orientation (tag 274 of IFD0, 1 to 8) read from the first 64 KB of
// a TIFF-like file or of a JPEG whose first segment is the EXIF block (or
// whose standard 16-byte JFIF block is followed by it). False, with value
// untouched, when there is none or it is out of range. Only reads.
bool exif_orientation(const std::string& path, int& value);

// The image_transform that shows a picture of that orientation upright:
// 2 -> 4 (mirror left-right), 3 -> 3 (rotate 180), 4 -> 5 (mirror
// top-bottom), 6 -> 1 (rotate 90 clockwise), 8 -> 2 (rotate 90
// counter-clockwise); 0 (none) for every other value, the transposed
// orientations 5 and 7 among them.
int exif_orientation_to_transform(int orientation);
