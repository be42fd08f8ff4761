# Run by cmake --install (see Install.cmake): the systemd units with this prefix's paths, their start
# scripts (which turn the options file into the programs' command lines), and the options file. MULTISOAP_SOURCE_DIR and MULTISOAP_STAGING_DIR are set by the caller.
set(prefix "${CMAKE_INSTALL_PREFIX}")
# /usr keeps its configuration in /etc; any other prefix in its own etc/.
if(prefix STREQUAL "/usr")
  set(sysconf_dir "/etc")
else()
  set(sysconf_dir "${prefix}/etc")
endif()

set(MULTISOAP_BIN_DIR "${prefix}/bin")
set(MULTISOAP_LIB_DIR "${prefix}/lib")
set(MULTISOAP_DOC_DIR "${prefix}/share/doc/multisoap")
set(MULTISOAP_DEFAULT_FILE "${sysconf_dir}/default/multisoap")
set(MULTISOAP_START_DIR "${prefix}/lib/multisoap")

# A staging folder per destination, so that installs into two prefixes at once cannot mix their units;
# removed again once the units are in place.
string(MD5 destination "$ENV{DESTDIR}${prefix}")
set(staging "${MULTISOAP_STAGING_DIR}/units-${destination}")
set(units multisoap-extension-host.service multisoap-demo-service.service)
set(configured)
foreach(unit ${units})
  configure_file("${MULTISOAP_SOURCE_DIR}/deploy/systemd/${unit}.in" "${staging}/${unit}" @ONLY)
  list(APPEND configured "${staging}/${unit}")
endforeach()
file(INSTALL ${configured} DESTINATION "${prefix}/lib/systemd/system"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(scripts)
foreach(script start-extension-host start-demo-service)
  configure_file("${MULTISOAP_SOURCE_DIR}/deploy/systemd/${script}.in" "${staging}/${script}" @ONLY)
  list(APPEND scripts "${staging}/${script}")
endforeach()
file(INSTALL ${scripts} DESTINATION "${MULTISOAP_START_DIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(REMOVE_RECURSE "${staging}")
file(INSTALL "${MULTISOAP_SOURCE_DIR}/deploy/default/multisoap" DESTINATION "${sysconf_dir}/default"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
