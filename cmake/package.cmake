# The Debian package: `cpack -G DEB` in the build directory makes fendrolith_<version>_<arch>.deb
# with everything `cmake --install` puts under the prefix, installed under /usr.

set(FENDROLITH_PACKAGE_MAINTAINER "Fendrolith developers <developers@fendrolith.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fendrolith)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Fendrolith)
set(CPACK_PACKAGE_CONTACT ${FENDROLITH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FENDROLITH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video effect that scatters layer pixels into streaks")
set(CPACK_PACKAGE_DESCRIPTION
"QV Fendrolith is a video effect in the category Simulation: every pixel of
a layer that is not fully transparent is pushed away in 3D along its own
pseudo-random direction, the layer is twisted about its horizontal centre
line and seen in perspective, and each pixel is drawn as a short streak
from shutter open to shutter close, merged by one of four transfer modes.
It works in 8 and 16 bits per channel and renders the same output to the
last bit on every machine.

This package holds the fendrolith command-line tool, which renders the
effect on images, image sequences and movies, the effect module it loads,
a native MLT filter for melt, Kdenlive and Shotcut (with their effect
descriptions; keyframes draw streaks from their motion), a native
GStreamer element for pipelines and Pitivi, a frei0r filter for ffmpeg and
GStreamer, an OpenFX bundle for Linux and 64-bit Windows compositors, and
the 64-bit Windows module for compositing hosts.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies come from the shared libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No maintainer scripts. CPack would write a postinst and a postrm that only run ldconfig, for
# the shared objects under /usr/lib; but those are plug-ins (frei0r-1/, fendrolith/) outside the
# library path, and a postrm keeps a removed package in dpkg's "config-files" state. Naming the
# two scripts here, in a folder that is never made, is how CPack is told not to write its own.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_BINARY_DIR}/no-maintainer-scripts/postinst;${CMAKE_BINARY_DIR}/no-maintainer-scripts/postrm")
# The OpenFX bundle goes where OFX hosts look, /usr/OFX/Plugins, instead of lib/ofx/.
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_ofx.cmake ${CMAKE_BINARY_DIR}/package_ofx.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/package_ofx.cmake)
include(CPack)
