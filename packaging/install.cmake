# Install layout.
#
#   cmake --install BUILD                        backend, tool, recorder, checker, manual pages, udev hwdb,
#                                                the backend's fixed directories and links
#   cmake --install BUILD --component simcore    the simulated scan core and the sample
#                                                model files describing its scanners
#
# DESTDIR is honoured everywhere, also by the fixed absolute paths below, which the
# backend and the tool have compiled in and which therefore do not follow the prefix.

set(_kavrin1_pkg ${CMAKE_CURRENT_LIST_DIR})
include(${_kavrin1_pkg}/paths.cmake)

# --- backend component (the default install) ---

install(TARGETS sane-kavrin1
        LIBRARY DESTINATION ${KAVRIN1_SANE_BACKEND_DIR} NAMELINK_SKIP COMPONENT backend)
# The backend starts its mDNS browse program from its own directory.
install(TARGETS kavrin1-mdns-browse RUNTIME DESTINATION ${KAVRIN1_SANE_BACKEND_DIR} COMPONENT backend)
install(FILES ${_kavrin1_pkg}/dll.d/kavrin1
        DESTINATION ${KAVRIN1_SANE_CONFIG_DIR}/dll.d COMPONENT backend)
install(TARGETS kavrinscan1config RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT backend)
# The recorder is for whoever has the scanner, not only the administrator.
install(TARGETS kavrin1-record RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT backend)
# The setup checker runs as the user whose scanner is not listed.
install(TARGETS kavrin1-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT backend)
install(FILES ${CMAKE_SOURCE_DIR}/docs/kavrin1-check.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT backend)
install(FILES ${CMAKE_SOURCE_DIR}/docs/kavrin1-record.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT backend)
install(FILES ${CMAKE_SOURCE_DIR}/docs/sane-kavrin1.5
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT backend)
install(FILES ${CMAKE_SOURCE_DIR}/docs/kavrinscan1config.8
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT backend)
install(FILES ${_kavrin1_pkg}/udev/60-kavrin1.hwdb DESTINATION ${KAVRIN1_HWDB_DIR} COMPONENT backend)

# The maker's model files go here; we ship none of them, only the directory.
install(DIRECTORY DESTINATION ${KAVRIN1_MODEL_DIR} COMPONENT backend)

# The tool edits and reads its own paths under bin/; links make them the backend's files,
# so that what the administrator edits is what the backend reads. Existing data is never
# overwritten: a registry the tool kept on its own is moved to the backend's place when that
# place is free, anything else is left alone with a warning.
install(CODE "
  set(_root \"\$ENV{DESTDIR}\")
  file(MAKE_DIRECTORY \"\${_root}${KAVRIN1_TOOL_DIR}\")
  foreach(_pair \"kvsanenetdevice.cfg|${KAVRIN1_REGISTRY}\" \"models|${KAVRIN1_MODEL_DIR}\")
    string(REPLACE \"|\" \";\" _pair \"\${_pair}\")
    list(GET _pair 0 _name)
    list(GET _pair 1 _target)
    set(_link \"\${_root}${KAVRIN1_TOOL_DIR}/\${_name}\")
    if(IS_SYMLINK \"\${_link}\")
      file(READ_SYMLINK \"\${_link}\" _old)
      if(NOT _old STREQUAL _target)
        message(WARNING \"\${_link} points to \${_old}, not \${_target}; left alone\")
      endif()
    elseif(EXISTS \"\${_link}\")
      if(NOT IS_DIRECTORY \"\${_link}\" AND NOT EXISTS \"\${_root}\${_target}\")
        message(STATUS \"Moving: \${_link} -> \${_root}\${_target}\")
        get_filename_component(_dir \"\${_root}\${_target}\" DIRECTORY)
        file(MAKE_DIRECTORY \"\${_dir}\")
        file(RENAME \"\${_link}\" \"\${_root}\${_target}\")
        file(CREATE_LINK \"\${_target}\" \"\${_link}\" SYMBOLIC)
      else()
        message(WARNING \"\${_link} exists and is not a link to \${_target}; left alone\")
      endif()
    else()
      message(STATUS \"Installing: \${_link} -> \${_target}\")
      file(CREATE_LINK \"\${_target}\" \"\${_link}\" SYMBOLIC)
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_link}\")
  endforeach()
" COMPONENT backend)

# The settings file belongs to the administrator: the commented sample goes in only
# when there is none yet.
install(CODE "
  set(_ini \"\$ENV{DESTDIR}${KAVRIN1_SETTINGS_DIR}/kavrin1.ini\")
  if(EXISTS \"\${_ini}\" OR IS_SYMLINK \"\${_ini}\")
    message(STATUS \"Keeping: \${_ini}\")
  else()
    file(INSTALL \"${_kavrin1_pkg}/kavrin1.ini\" DESTINATION \"${KAVRIN1_SETTINGS_DIR}\"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
" COMPONENT backend)

# --- simcore component (only when asked for) ---

# The core's target is whatever shared library simcore/ builds as libLxVcScanCoreApi.
set(_kavrin1_simcore "")
get_property(_kavrin1_simcore_targets DIRECTORY ${CMAKE_SOURCE_DIR}/simcore PROPERTY BUILDSYSTEM_TARGETS)
foreach(_t IN LISTS _kavrin1_simcore_targets)
  get_target_property(_type ${_t} TYPE)
  get_target_property(_out ${_t} OUTPUT_NAME)
  if(_type MATCHES "SHARED_LIBRARY|MODULE_LIBRARY" AND (_out MATCHES "LxVcScanCoreApi" OR _t MATCHES "LxVcScanCoreApi"))
    set(_kavrin1_simcore ${_t})
  endif()
endforeach()

if(_kavrin1_simcore)
  # Its own directory, found through an ld.so.conf.d entry that sorts after every other,
  # so that a core the maker registers with the loader comes first.
  install(TARGETS ${_kavrin1_simcore}
          LIBRARY DESTINATION ${KAVRIN1_SIMCORE_DIR} NAMELINK_SKIP
          COMPONENT simcore EXCLUDE_FROM_ALL)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/zz-kavrin1-simcore.conf
       "# Simulated Kavrin scan core (kavrin1 simcore component). Remove this file and run\n"
       "# ldconfig before installing the maker's scan core.\n"
       "${KAVRIN1_SIMCORE_DIR}\n")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/zz-kavrin1-simcore.conf
          DESTINATION ${KAVRIN1_LDSOCONF_DIR} COMPONENT simcore EXCLUDE_FROM_ALL)
  file(GLOB _kavrin1_models ${_kavrin1_pkg}/models/*.ini)
  install(FILES ${_kavrin1_models} DESTINATION ${KAVRIN1_MODEL_DIR}
          COMPONENT simcore EXCLUDE_FROM_ALL)
  install(CODE "
    if(NOT \"\$ENV{DESTDIR}\")
      message(STATUS \"Run ldconfig so that the loader finds ${KAVRIN1_SIMCORE_DIR}\")
    endif()
  " COMPONENT simcore EXCLUDE_FROM_ALL)
endif()
