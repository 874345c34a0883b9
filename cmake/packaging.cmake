# The Debian package: `bash scripts/package.sh` builds it with CPack from
# the install rules, so the package holds exactly what
# `cmake --install` puts under a prefix.
set(PH_APP_ID org.phsensortool.PhSensorTool)
# A project address, not a person's, under the project's own domain (the
# one its reverse-DNS id names).
set(PH_MAINTAINER "ph-sensor-tool developers <maintainers@phsensortool.org>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ph-sensor-tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PH_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PH_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop tool for a MODBUS RTU pH sensor")
set(CPACK_PACKAGE_DESCRIPTION
    "The window ph-sensor-tool reads a pH sensor on a serial line once or in a\n"
    "timed loop, calibrates it, writes its parameters and queries or changes its\n"
    "bus address. Every request and reply is shown as hex text, so the tool\n"
    "doubles as a protocol monitor.\n"
    "Comes with ph-sensor-cli, the sensor from a shell for scripts and an\n"
    "unattended logger, and ph-sensor-sim, a simulated sensor on a pseudo-terminal.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Library dependencies come from dpkg-shlibdeps; the Chinese captions need
# a CJK font, but the tool runs without one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
