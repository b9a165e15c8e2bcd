# A Debian package of everything cmake/install.cmake installs: `cpack -G DEB` in the build directory.
#
# The package's dependencies come from dpkg-shlibdeps, which maps every shared library the programs
# and libraries need to the Debian package that ships it (Qt 6 Widgets, libudev1, libblkid1, libcap2,
# libsimpleini1, ...), with the version floors from those packages' symbols files. Only what no
# binary links is named by hand: pkexec, which the desktop entry starts the dialog through.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "memory-card formatter for SD, MMC and CompactFlash cards")
set(CPACK_PACKAGE_DESCRIPTION
    "Velmora lays a fresh FAT12, FAT16, FAT32 or exFAT file system straight onto a memory card's\n\
sectors through the card reader's SCSI commands, with the layout each card type expects for its\n\
size. The package holds the dialog Velmora (started from the desktop through pkexec), the\n\
command-line tool velmora-cli for scripts and image files, and the formatting library Korvel.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as Debian ships programs; the build tree keeps the debugging information.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora developers <velmora@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries, so that dpkg-shlibdeps does not look for them in other packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
if(TARGET Velmora)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS pkexec)
  # The dialog's font is Arial; Liberation Sans has the same metrics, so the dialog keeps its layout.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-liberation2)
endif()

include(CPack)
