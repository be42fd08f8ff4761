# cmake --install BUILD --prefix P, and the staging tree that CPack packs:
#   P/bin/extension-host, P/bin/demo-service, P/lib/multisoap/multisoap.so,
#   P/share/doc/multisoap/ (README, Templates/AppError.html), P/share/multisoap/haproxy/ (when present),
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
