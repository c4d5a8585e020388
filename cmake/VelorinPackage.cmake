# The Debian package: `cpack -G DEB` in a build configured with VELORIN_PACKAGE=ON and the prefix
# /usr (scripts/package does both). Dependencies come from the shared libraries the installed
# programs and plugins link (dpkg-shlibdeps), so the package asks for exactly what it uses.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velorin)
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velorin developers <velorin@users.noreply.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "record and replay serial port traffic with its timing")
# Lines of at most 80 characters, as the extended description wants them.
set(CPACK_PACKAGE_DESCRIPTION "Velorin records the bytes that arrive on a serial port together with\n\
the time each chunk arrived, and plays recordings back out of a port with\n\
the same timing: pause, seek, loop and speed. Recordings can be inspected,\n\
retimed, imported and exported through plugins, and opened in Wireshark.\n\
This package holds the window program, the command-line companion\n\
velorin-cli for scripts and CI jobs, the extcap program for live capture\n\
in Wireshark, the bundled text plugin, the help page and manual pages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The window draws its LCD with a bundled font family when the desktop has none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Only what a user runs: the plugin header for plugin authors stays, test helpers never install.
include(CPack)
