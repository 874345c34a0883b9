# Writes ph-sensor-logger@.service at install time, so the unit names the
# program under the prefix actually installed to (`cmake --install B
# --prefix P` gives P/bin/ph-sensor-cli), and a staged install (DESTDIR)
# lands under DESTDIR while still naming P/bin.
#
# Use it from the project as
#   install(SCRIPT data/systemd/install-unit.cmake)
# optionally after
#   install(CODE "set(PH_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
# PH_INSTALL_BINDIR (default bin) and PH_SYSTEMD_UNITDIR (default
# lib/systemd/system) are relative to the prefix.

if(NOT DEFINED PH_INSTALL_BINDIR)
  set(PH_INSTALL_BINDIR bin)
endif()
if(NOT DEFINED PH_SYSTEMD_UNITDIR)
  set(PH_SYSTEMD_UNITDIR lib/systemd/system)
endif()

set(_ph_prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${_ph_prefix}")
  get_filename_component(_ph_prefix "${_ph_prefix}" ABSOLUTE)
endif()
set(BINDIR "${_ph_prefix}/${PH_INSTALL_BINDIR}")
set(_ph_unit "${_ph_prefix}/${PH_SYSTEMD_UNITDIR}/ph-sensor-logger@.service")
set(_ph_dest "$ENV{DESTDIR}${_ph_unit}")

message(STATUS "Installing: ${_ph_dest}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/ph-sensor-logger@.service.in" "${_ph_dest}" @ONLY)
file(CHMOD "${_ph_dest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Listed like any installed file, so an uninstall from the manifest
# removes it too.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_ph_dest}")
