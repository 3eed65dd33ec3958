# The Debian package: `cpack -G DEB` in a build folder. Dependencies come from the binaries
# (dpkg-shlibdeps), so a package holds what its build linked against.
set(VELKORA_PACKAGE_MAINTAINER "Velkora programmer maintainers <maintainers@users.noreply.c-seed-8622a43b.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velkora-programmer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velkora programmer developers")
set(CPACK_PACKAGE_CONTACT ${VELKORA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programs Velkora microcontroller boards through a serial port")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "velkora-programmer uploads a RAM loader through the Velkora chip's ROM boot loader and then "
    "erases, writes, verifies and starts the user program through it, from two Intel HEX files.\n"
    "The package also holds velkora-station, which programs every board plugged in at once and "
    "keeps a record of each run (a JSON Lines file, or an SQLite or PostgreSQL database shared by a "
    "line of stations), velkora-records, which answers questions from that record (which program "
    "went into a board, what failed and where, the yield), velkora-read, which reads a board's "
    "flash back into a file, "
    "velkora-hexinfo, which explains HEX files as the programmer reads them, velkora-board, a "
    "virtual board on a pseudo-terminal for trying the programmer "
    "without hardware, a udev rule that gives the logged-in user the board's USB serial port "
    "(USB product identifier 0xEA60) and the link /dev/velkora-board, man pages and bash "
    "completion.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELKORA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its SQL drivers as plugins, which dpkg-shlibdeps does not see: the station's database
# records need them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5sql5-sqlite, libqt5sql5-psql")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
