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
# Qt's Wayland platform plug-in: with it the program is a native client of a
# Wayland desktop; without it, it still runs there, through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Debian installs executables stripped; the version block is a section of
# its own, which strip keeps.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What every Debian package carries in /usr/share/doc/<package>: the licence
# in the machine-readable copyright format, and the changelog (a native
# package's, as the version has no Debian revision), compressed.
set(STAMPREEL_DOC_DIR ${CMAKE_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${STAMPREEL_DOC_DIR})
file(READ ${PROJECT_SOURCE_DIR}/license.txt STAMPREEL_LICENSE)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${STAMPREEL_LICENSE}")
set(STAMPREEL_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
# The licence text without its first lines (name and copyright), each line
# indented by one space and a blank line written as " .".
string(REGEX REPLACE "^[^\n]*\n[^\n]*\n\n" "" STAMPREEL_LICENSE_BODY "${STAMPREEL_LICENSE}")
string(STRIP "${STAMPREEL_LICENSE_BODY}" STAMPREEL_LICENSE_BODY)
string(REPLACE "\n\n" "\n.\n" STAMPREEL_LICENSE_BODY "${STAMPREEL_LICENSE_BODY}")
string(REPLACE "\n" "\n " STAMPREEL_LICENSE_BODY "${STAMPREEL_LICENSE_BODY}")
file(WRITE ${STAMPREEL_DOC_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: Stampreel\n"
     "Upstream-Contact: ${CPACK_DEBIAN_PACKAGE_MAINTAINER}\n"
     "Source: https://${STAMPREEL_MAKER_HOST}/\n\n"
     "Files: *\n"
     "Copyright: ${STAMPREEL_COPYRIGHT_HOLDER}\n"
     "License: Expat\n\n"
     "License: Expat\n"
     " ${STAMPREEL_LICENSE_BODY}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/license.txt)

# The changelog's date in the form Debian's changelogs take (date -R).
execute_process(COMMAND date -u -R -d "${STAMPREEL_RELEASE_DATE} 12:00:00 UTC"
                OUTPUT_VARIABLE STAMPREEL_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE dated)
if(NOT dated EQUAL 0)
  message(FATAL_ERROR "date could not read the release date ${STAMPREEL_RELEASE_DATE}")
endif()
file(WRITE ${STAMPREEL_DOC_DIR}/changelog
     "stampreel (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Stampreel ${PROJECT_VERSION}: a native Wayland client, with its\n"
     "    software-centre metadata, manual pages and bash completion;\n"
     "    stampreel-batch reports each video as JSON (--json, --report).\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${STAMPREEL_RELEASE_DATE_RFC2822}\n")
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${STAMPREEL_DOC_DIR}/changelog
                OUTPUT_FILE ${STAMPREEL_DOC_DIR}/changelog.gz RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the changelog")
endif()
install(FILES ${STAMPREEL_DOC_DIR}/copyright ${STAMPREEL_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/stampreel)
include(CPack)
