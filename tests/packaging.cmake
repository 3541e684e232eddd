# Installation and distribution: the installed tree, a real install in a private
# mount namespace, the manual pages against the sources, the descriptions file and
# hwdb entry, and the Debian packages.
include(${CMAKE_SOURCE_DIR}/packaging/paths.cmake)
set(_kavrin1_install_env
  "KAVRIN1_PREFIX=${CMAKE_INSTALL_PREFIX}"
  "KAVRIN1_SBINDIR=${CMAKE_INSTALL_SBINDIR}"
  "KAVRIN1_BINDIR=${CMAKE_INSTALL_BINDIR}"
  "KAVRIN1_MANDIR=${CMAKE_INSTALL_MANDIR}"
  "KAVRIN1_SANE_BACKEND_DIR=${KAVRIN1_SANE_BACKEND_DIR}"
  "KAVRIN1_SANE_CONFIG_DIR=${KAVRIN1_SANE_CONFIG_DIR}"
  "KAVRIN1_HWDB_DIR=${KAVRIN1_HWDB_DIR}"
  "KAVRIN1_SIMCORE_DIR=${KAVRIN1_SIMCORE_DIR}"
  "KAVRIN1_LDSOCONF_DIR=${KAVRIN1_LDSOCONF_DIR}")

foreach(t install_tree real_install manpages desc_hwdb)
  kavrin1_e2e_test(packaging_${t} packaging_${t}.sh)
  set_property(TEST packaging_${t} APPEND PROPERTY ENVIRONMENT "${_kavrin1_install_env}")
endforeach()
# Both install into the build tree's install manifest; keep them apart.
set_tests_properties(packaging_install_tree packaging_real_install PROPERTIES RESOURCE_LOCK kavrin1_install)

# Builds the whole source package from a copy of the tree: slow, and the package
# build is not instrumented anyway.
kavrin1_e2e_test(packaging_deb packaging_deb.sh)
set_tests_properties(packaging_deb PROPERTIES LABELS "e2e;nosan" TIMEOUT 2400)
set_property(TEST packaging_deb APPEND PROPERTY ENVIRONMENT "${_kavrin1_install_env}")
