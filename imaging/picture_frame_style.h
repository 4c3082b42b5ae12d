#pragma once
// picture_frame_style: how DecoratePicture (picture_effects.h) frames a
// picture. Colours are COLORREF words, 0x00BBGGRR (red in the low byte), as
// stored in settings; picture_effects.h converts them for the pixel code.
#include <cstdint>

struct picture_frame_style {
    // Widths and the shadow size in percent of the picture's longer side
    // instead of pixels.
    int percent = 0;

    // Translucent band inside each edge: band_opacity / 255 of the picture,
    // the rest band_colour.
    bool band = false;
    std::uint32_t band_colour = 0xFFFFFF;
    int band_width = 10;
    int band_opacity = 127;

    // Solid border around the picture, then a second one around that.
    bool border1 = false;
    std::uint32_t border1_colour = 0xFFFFFF;
    int border1_width = 1;
    bool border2 = true;
    std::uint32_t border2_colour = 0x000000;
    int border2_width = 1;

    // Soft shadow to the right of and below the picture, fading from
    // shadow_colour into background_colour (also the colour of the margins).
    // A shadow_size of -1 picks it from the picture's size.
    bool shadow = false;
    std::uint32_t shadow_colour = 0x606060;
    std::uint32_t background_colour = 0xFFFFFF;
    int shadow_size = 10;
};
