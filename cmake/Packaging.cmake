# The Debian package: `cpack -G DEB` in a Release build makes a .deb holding
# what `cmake --install` installs (the program, stampreel-batch and the
# stampreel-reader both start in libexec/stampreel with their Font.ttf and
# license.txt, the links in bin, the desktop entry and the icon). Building
# either program builds the reader.
set(CPACK_PACKAGE_NAME "stampreel")
set(CPACK_PACKAGE_VENDOR "${STAMPREEL_MAKER_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Stamps a text and image watermark onto a batch of videos")
set(CPACK_PACKAGE_DESCRIPTION
    "Stampreel stamps a watermark onto a whole batch of videos: a line of text in a\n"
    "TrueType font, at a size and corner you pick, and optionally an image. Each\n"
    "video is encoded by ffmpeg into a new file. stampreel-batch does the same\n"
    "without a window and can split a library between machines (--shard).")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${STAMPREEL_MAKER_NAME} <support@${STAMPREEL_MAKER_HOST}>")
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${STAMPREEL_MAKER_HOST}/")
# The libraries the executables link (Qt 6, libcurl, FFmpeg's libraries for
# the reader, the C++ runtime) come from dpkg-shlibdeps. What is loaded or run rather than linked is named
# here: the encoder, Qt's platform and SVG plug-ins, and the desktop's font.
# The e-mail check's PCRE2 is reached through QRegularExpression, so the
# linker drops the direct link and dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, libpcre2-16-0, qt6-qpa-plugins, libqt6svg6, fonts-dejavu-core")
include(CPack)
