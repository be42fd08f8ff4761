# The Debian package: cpack -G DEB in the build folder (or scripts/package) makes multisoap_VERSION_ARCH.deb.
# Its Depends: line is computed by dpkg-shlibdeps from the shared libraries the programs and the
# extension link, so it names libcurl, libxml2 and libmicrohttpd and the C/C++ runtime.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME multisoap)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR multisoap)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SOAP client web application as a web-server extension, with its host")
# Each line of the long description stays within 79 characters (dpkg indents it by one).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A web page with three sections that read and write the one string of the SOAP\n"
    "service IMyInterface through three URLs. Contains extension-host, the web\n"
    "server that loads the extension library multisoap.so, the demonstration\n"
    "service demo-service, and systemd units for both (installed, not enabled).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Whoever builds and distributes the package names themselves here (-DMULTISOAP_MAINTAINER=...);
# by default it is the upstream maintainers' address.
set(MULTISOAP_MAINTAINER "multisoap maintainers <maintainers@users.noreply.c-seed-6f409bc9.example>"
    CACHE STRING "The Debian package's Maintainer: \"Name <address>\"")
if(NOT MULTISOAP_MAINTAINER MATCHES "^[^<>]*[^ <>] <[^<>@ ]+@[^<>@ ]+\\.[^<>@ ]+>$")
  message(FATAL_ERROR "MULTISOAP_MAINTAINER needs \"Name <user@host.domain>\", not \"${MULTISOAP_MAINTAINER}\"")
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MULTISOAP_MAINTAINER}")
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

# The package's copyright file (DEP-5) and its changelog, compressed as Debian's tools do (gzip -9n:
# the most compression, no name or time stamp in the header). The changelog's latest entry must be
# this version.
file(STRINGS ${PROJECT_SOURCE_DIR}/deploy/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^multisoap \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "deploy/debian/changelog: its latest entry is not ${CPACK_PACKAGE_VERSION}: ${changelog_head}")
endif()
set(changelog_gz ${PROJECT_BINARY_DIR}/deploy/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/deploy/debian/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/deploy/debian/changelog VERBATIM)
add_custom_target(multisoap_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/deploy/debian/copyright ${changelog_gz} DESTINATION share/doc/multisoap)

include(CPack)
