# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: "cpack -G DEB" in the build folder packs what "cmake --install" installs,
# under /usr, and finds the run-time dependencies (Qt, FFTW, GSL, ...) with dpkg-shlibdeps, which
# needs dpkg-dev and file. Name, version, maker and web address come from version.cmake.
set(CPACK_PACKAGE_NAME aurelix)
set(CPACK_PACKAGE_VERSION "${AURELIX_FILE_VERSION}") # all four parts
set(CPACK_PACKAGE_VENDOR "${AURELIX_COMPANY_NAME}")
set(CPACK_PACKAGE_CONTACT "${AURELIX_COMPANY_NAME} <aurelix@${AURELIX_WEB_ADDRESS}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${AURELIX_WEB_ADDRESS}/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live spectrum analyser and Doppler speed meter")
set(CPACK_PACKAGE_DESCRIPTION
    "Aurelix shows the live spectrum of the default sound input as a spectrogram or a trace and
measures the speed of a passing sound source (a car, a train, a horn) from the Doppler shift of its
tone: from two marker clicks, and from a fit of the whole pass-by. The user interface is German.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # aurelix_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The sound goes through Qt Multimedia's GStreamer back end to PulseAudio or PipeWire; these
# are loaded at run time and not seen by dpkg-shlibdeps, nor is the window's font, nor Qt's German
# texts for its standard dialogs (qt6-translations-l10n), nor libpulse-simple, which the program
# loads when --listen begins (libpulse0; the window module also links it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-pulseaudio, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, qt6-qpa-plugins, fonts-liberation2, qt6-translations-l10n, libpulse0")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_GENERATOR DEB)
# The package's settings in this project's build folder, also where it is a subfolder of another.
set(CPACK_OUTPUT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackConfig.cmake")
set(CPACK_SOURCE_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake")
include(CPack)
