# The Debian package: cpack -G DEB in the build folder (or scripts/package) makes multisoap_VERSION_ARCH.deb.
# Its Depends: line is computed by dpkg-shlibdeps from the shared libraries the programs and the
# extension link, so it names libcurl, libxml2 and libmicrohttpd and the C/C++ runtime.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME multisoap)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR multisoap)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SOAP client web application as a web-server extension, with its host")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A web page with three sections that read and write the one string of the SOAP service\n"
    "IMyInterface through three URLs. Contains extension-host, the web server that loads the\n"
    "extension library multisoap.so, the demonstration service demo-service, and systemd\n"
    "units for both (installed, not enabled).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "multisoap developers <multisoap@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The options file is the operator's: an upgrade keeps their edits.
file(WRITE ${PROJECT_BINARY_DIR}/deploy/conffiles "/etc/default/multisoap\n")
# The maintainer scripts tell systemd of the units (when it runs) and stop them before removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/deploy/conffiles
    ${PROJECT_SOURCE_DIR}/deploy/debian/prerm ${PROJECT_SOURCE_DIR}/deploy/debian/postinst
    ${PROJECT_SOURCE_DIR}/deploy/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
