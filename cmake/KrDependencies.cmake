# Outside libraries, installed from Debian packages by scripts/install-deps.sh.
# Each is attached to the folder library that calls it.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET libjpeg)
# Lossless JPEG turns (tjTransform).
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
# The thread-safe build of LibRaw: camera raw files are identified on any thread.
pkg_check_modules(LIBRAW REQUIRED IMPORTED_TARGET libraw_r)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
# FFmpeg: only its headers at build time; platform/ffmpeg_library loads the
# libraries with dlopen when a video is probed or a sound played.
pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
# SHA-256 of downloaded installers (the update checker).
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
find_library(GIF_LIBRARY gif REQUIRED)
find_library(B64_LIBRARY b64 REQUIRED)
find_package(Boost REQUIRED COMPONENTS program_options filesystem)

kr_link(kr_utils PkgConfig::TINYXML PkgConfig::ZLIB)
kr_link(kr_imaging PkgConfig::LIBJPEG PkgConfig::TURBOJPEG PkgConfig::LIBPNG PkgConfig::LIBTIFF PkgConfig::ZLIB ${GIF_LIBRARY}
        PkgConfig::LIBRAW)
kr_link(kr_media_types PkgConfig::TINYXML)
kr_link(kr_http PkgConfig::LIBCURL PkgConfig::ZLIB PkgConfig::JSONCPP ${B64_LIBRARY})
# FFmpeg's headers for the loader's table (platform/ffmpeg_api.h) and its
# users in metadata/ and platform/audio/; nothing links the libraries.
target_include_directories(kr_platform SYSTEM PUBLIC $<TARGET_PROPERTY:PkgConfig::LIBAV,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(kr_platform PUBLIC $<TARGET_PROPERTY:PkgConfig::LIBAV,INTERFACE_COMPILE_OPTIONS>)
kr_link(kr_platform ${CMAKE_DL_LIBS})
kr_link(kr_sdk PkgConfig::JSONCPP PkgConfig::TINYXML ${CMAKE_DL_LIBS})
kr_link(kr_library PkgConfig::SQLITE3)
kr_link(kr_metadata PkgConfig::TAGLIB PkgConfig::JSONCPP)
kr_link(kr_web PkgConfig::MINIUPNPC)
kr_link(kr_host PkgConfig::LIBCRYPTO)
kr_link(kr_host Boost::program_options)

# The sound engine of the local player (platform/audio/): FFmpeg decoding
# (loaded through platform/ffmpeg_library) and ALSA output, in a library of
# its own so that the server's lower layers do not pull ALSA in. The web layer, home of the player, links it.
file(GLOB kr_platform_audio_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/audio/*.cpp)
add_library(kr_platform_audio STATIC ${kr_platform_audio_srcs})
target_include_directories(kr_platform_audio PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(kr_platform_audio PRIVATE ${KR_WARNINGS})
target_link_libraries(kr_platform_audio PUBLIC kr_platform PkgConfig::ALSA)
kr_link(kr_web kr_platform_audio)
