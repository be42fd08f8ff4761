# cmake --install BUILD --prefix P, and the staging tree that CPack packs:
#   P/bin/extension-host, P/bin/demo-service, P/lib/multisoap/multisoap.so,
#   P/share/doc/multisoap/ (README, Templates/AppError.html), P/share/multisoap/haproxy/ (when present),
#   P/share/man/man1/extension-host.1.gz and demo-service.1.gz,
#   P/lib/systemd/system/*.service and the options file default/multisoap under /etc (prefix /usr) or P/etc.
install(TARGETS extension-host demo-service RUNTIME DESTINATION bin)
install(TARGETS multisoap LIBRARY DESTINATION lib/multisoap)
install(FILES README.md DESTINATION share/doc/multisoap)
install(FILES deploy/templates/AppError.html DESTINATION share/doc/multisoap/Templates)
if(EXISTS ${PROJECT_SOURCE_DIR}/deploy/haproxy)
  install(DIRECTORY deploy/haproxy/ DESTINATION share/multisoap/haproxy USE_SOURCE_PERMISSIONS)
endif()

# The units name the installed programs and the options file by absolute paths, which are known only
# when installing (--prefix): they are filled in then.
install(CODE "
  set(MULTISOAP_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(MULTISOAP_STAGING_DIR \"${PROJECT_BINARY_DIR}/deploy\")
")
install(SCRIPT cmake/InstallUnits.cmake)

# The man pages, each written once in deploy/man/ with the version filled in here, and compressed
# as Debian keeps them.
set(multisoap_man_pages)
foreach(program extension-host demo-service)
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  configure_file(deploy/man/${program}.1.in ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" gzip ${page} ${page}.gz
    DEPENDS ${page}
    VERBATIM)
  list(APPEND multisoap_man_pages ${page}.gz)
endforeach()
add_custom_target(multisoap_man_pages ALL DEPENDS ${multisoap_man_pages})
install(FILES ${multisoap_man_pages} DESTINATION share/man/man1)
