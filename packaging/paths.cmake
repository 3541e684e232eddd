# Install locations, shared by the install rules and the tests that check them;
# safe to include more than once.
include(GNUInstallDirs)

# Where the dll meta-backend looks for backends: the libdir of the installed SANE.
pkg_get_variable(_kavrin1_sane_libdir sane-backends libdir)
if(NOT _kavrin1_sane_libdir)
  set(_kavrin1_sane_libdir ${CMAKE_INSTALL_FULL_LIBDIR})
endif()
set(KAVRIN1_SANE_BACKEND_DIR "${_kavrin1_sane_libdir}/sane" CACHE PATH
    "directory from which the SANE dll meta-backend loads backends")
set(KAVRIN1_SANE_CONFIG_DIR "/etc/sane.d" CACHE PATH
    "SANE configuration directory; the backend's entry goes into its dll.d")

# systemd-hwdb reads /etc/udev/hwdb.d and udev's own hwdb.d; packages belong in the latter.
pkg_get_variable(_kavrin1_udevdir udev udevdir)
if(NOT _kavrin1_udevdir)
  set(_kavrin1_udevdir /usr/lib/udev)
endif()
set(KAVRIN1_HWDB_DIR "${_kavrin1_udevdir}/hwdb.d" CACHE PATH "udev hwdb directory")

set(KAVRIN1_SIMCORE_DIR "${CMAKE_INSTALL_FULL_LIBDIR}/kavrin1-simcore" CACHE PATH
    "private directory of the simulated scan core")
set(KAVRIN1_LDSOCONF_DIR "/etc/ld.so.conf.d" CACHE PATH
    "dynamic loader configuration directory (simcore component only)")

# Fixed paths of the backend and the tool.
set(KAVRIN1_MODEL_DIR "/opt/kavrin/scanner/kavrin1/models")
set(KAVRIN1_REGISTRY "/etc/opt/kavrin/scanner/kavrin1/kvsanenetdevice.cfg")
set(KAVRIN1_TOOL_DIR "/etc/opt/kavrin/scanner/kavrin1/bin")
set(KAVRIN1_SETTINGS_DIR "/usr/local/etc/sane.d")

