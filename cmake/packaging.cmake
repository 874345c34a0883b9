# The Debian packages: `bash scripts/package.sh` builds them with CPack
# from the install rules, one package per install component, so each
# holds exactly what `cmake --install --component C` puts under a prefix:
#   ph-sensor-tool  the window (tool), ph-sensor-cli  the command-line tool
#   and the logger service (cli), ph-sensor-sim  the simulator (sim).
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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli sim)
if(PH_BUILD_GUI)
  list(PREPEND CPACK_COMPONENTS_ALL tool)
endif()
# Library dependencies come from dpkg-shlibdeps, per package: the
# command-line tool's never name the widget libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ph-sensor-tool)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "desktop tool for a MODBUS RTU pH sensor\n"
    "The window ph-sensor-tool reads a pH sensor on a serial line once or in a\n"
    "timed loop, calibrates it, writes its parameters and queries or changes its\n"
    "bus address. Every request and reply is shown as hex text, so the tool\n"
    "doubles as a protocol monitor. The command-line tool ph-sensor-cli and the\n"
    "simulator ph-sensor-sim come in packages of their own.")
# The Chinese captions need a CJK font, but the window runs without one;
# ph-sensor-cli holds `map`, which sets up the window's COMn ports.
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "ph-sensor-cli, fonts-noto-cjk")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME ph-sensor-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "command-line tool and logger service for a MODBUS RTU pH sensor\n"
    "ph-sensor-cli reads, calibrates and configures a pH sensor on a serial\n"
    "line from scripts, and logs it unattended to files or an MQTT broker as a\n"
    "systemd service, one instance per line. Needs no display.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME ph-sensor-sim)
set(CPACK_DEBIAN_SIM_DESCRIPTION
    "simulated MODBUS RTU pH sensor on a pseudo-terminal\n"
    "ph-sensor-sim acts as one or several pH sensors on a pseudo-terminal or a\n"
    "tty, with drift and line faults on request, for trying and testing the\n"
    "tools without hardware.")
foreach(c TOOL CLI SIM)
  string(REPLACE ";" "" CPACK_DEBIAN_${c}_DESCRIPTION "${CPACK_DEBIAN_${c}_DESCRIPTION}")
endforeach()

# All three came in the one ph-sensor-tool package up to 1.0.0: the new
# ones take its files over on an upgrade.
foreach(c CLI SIM)
  set(CPACK_DEBIAN_${c}_PACKAGE_BREAKS "ph-sensor-tool (<< 1.1.0)")
  set(CPACK_DEBIAN_${c}_PACKAGE_REPLACES "ph-sensor-tool (<< 1.1.0)")
endforeach()

# Maintainer scripts that tell a running systemd about the logger unit
# (and stop its instances on removal); the logrotate file is a conffile.
set(PH_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/../data/debian)
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    ${PH_DEBIAN_DIR}/postinst ${PH_DEBIAN_DIR}/prerm ${PH_DEBIAN_DIR}/postrm ${PH_DEBIAN_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
