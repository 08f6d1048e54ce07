find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

pkg_check_modules(LIBRE IMPORTED_TARGET libre)
pkg_check_modules(LIBREM IMPORTED_TARGET librem)
pkg_check_modules(OPUS IMPORTED_TARGET opus)
pkg_check_modules(SPANDSP IMPORTED_TARGET spandsp)
pkg_check_modules(ALSA IMPORTED_TARGET alsa)
pkg_check_modules(MOSQUITTO IMPORTED_TARGET libmosquitto)
pkg_check_modules(SYSTEMD IMPORTED_TARGET libsystemd)
pkg_check_modules(TINYXML2 IMPORTED_TARGET tinyxml2)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(benchmark QUIET)

# libre's headers need these; its .pc file does not carry them.
set(KORVANE_LIBRE_DEFINES HAVE_INTTYPES_H HAVE_STDBOOL_H HAVE_INET6 USE_OPENSSL)
