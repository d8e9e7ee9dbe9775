# The Debian packages that `cpack -G DEB` builds (from a build configured with
# CMAKE_INSTALL_PREFIX=/usr, the "deb" preset, the library goes to the
# multiarch directory); VERSION is the project's version and the revision of
# packaging/changelog (0.2-1):
#
#   kip_VERSION_ARCH.deb          /usr/bin/kip, /usr/bin/quib,
#                                 /usr/share/man/man1/{kip,quib}.1.gz, man5/quib.5.gz,
#                                 /usr/share/doc/kip/{copyright,changelog.Debian.gz},
#                                 /usr/share/lintian/overrides/kip
#   libquib-dev_VERSION_ARCH.deb  /usr/include/quib/, LIBDIR/libquib.a,
#                                 LIBDIR/cmake/Quib/, LIBDIR/pkgconfig/quib.pc,
#                                 /usr/share/doc/libquib-dev/{copyright,changelog.Debian.gz},
#                                 /usr/share/lintian/overrides/libquib-dev
#
# With BUILD_SHARED_LIBS=ON a third one, libquibX.Y, holds the shared library
# (the soname's version) and libquib-dev depends on it.
#
# The tools link the library statically, so kip depends on the C and C++
# runtime libraries only; dpkg-shlibdeps works out their versions. The
# library's headers and CMake package need a C++ compiler's standard library
# headers and the thread library, so libquib-dev depends on the C and C++
# development files.

# The Debian version is the project's with the revision of the newest entry
# of packaging/changelog, which must name the project's version.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/changelog" kip_changelog_top LIMIT_COUNT 1)
if(NOT kip_changelog_top MATCHES "^kip \\(([^-)]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry \"kip (VERSION-REVISION)\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog names ${CMAKE_MATCH_1}, project() says ${PROJECT_VERSION}")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE "${CMAKE_MATCH_2}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${CMAKE_CURRENT_LIST_DIR}/changelog")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kip)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The kip makers")
set(KIP_PACKAGE_MAINTAINER "kip maintainers <maintainers@kip.invalid>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${KIP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# One package per group of components; the plain manual pages (component man)
# are replaced by the compressed ones.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL tools deb_man deb_doc devel dev_doc)

# Each package's /usr/share/doc/PACKAGE: the copyright file and the Debian
# changelog, compressed with gzip -9n (no name, no time: the same changelog
# gives the same bytes).
set(kip_changelog_gz "${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz")
if(KIP_GZIP)
  add_custom_command(OUTPUT "${kip_changelog_gz}"
    COMMAND sh -c "mkdir -p \"$(dirname \"$3\")\" && \"$1\" -9nc \"$2\" >\"$3\""
            sh "${KIP_GZIP}" "${CMAKE_CURRENT_LIST_DIR}/changelog" "${kip_changelog_gz}"
    DEPENDS "${CMAKE_CURRENT_LIST_DIR}/changelog" VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS "${kip_changelog_gz}")
endif()
# And the package's lintian overrides: these packages are built from the
# sources, never uploaded to Debian's archive, so their first changelog entry
# closes no bug that asks for them.
function(kip_package_doc package component)
  install(FILES "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/copyright"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component}
          EXCLUDE_FROM_ALL)
  set(overrides "${CMAKE_BINARY_DIR}/debian/overrides/${package}")
  file(WRITE "${overrides}.new"
       "# Built from the sources, not uploaded to Debian: no bug to close.\n"
       "${package}: initial-upload-closes-no-bugs\n")
  file(COPY_FILE "${overrides}.new" "${overrides}" ONLY_IF_DIFFERENT)
  file(REMOVE "${overrides}.new")
  install(FILES "${overrides}" DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides"
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(KIP_GZIP)
    install(FILES "${kip_changelog_gz}"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component}
            EXCLUDE_FROM_ALL)
  endif()
endfunction()
kip_package_doc(kip deb_doc)
kip_package_doc(libquib-dev dev_doc)

# dpkg-shlibdeps works out the versions; cpack needs file(1) to find the
# programs it should ask about.
find_program(KIP_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KIP_FILE file)
if(KIP_DPKG_SHLIBDEPS AND KIP_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_KIP_PACKAGE_DEPENDS "libc6, libcrypt1, libgcc-s1, libstdc++6")
endif()

set(CPACK_DEBIAN_KIP_PACKAGE_NAME kip)
set(CPACK_DEBIAN_KIP_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_KIP_DESCRIPTION
    "FidoNet origin collector and message-base tool
kip reads FidoNet type-2 packets and merges the text of their origin lines
into a sorted list file. quib inspects, converts, checks and edits FidoNet
message bases by their path: packets, *.msg directories, JAM and Squish
bases.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquib-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
# The C++ development files as the installed libstdc++-N-dev (the newest one
# when there are several) or any package that provides them.
set(kip_libstdcxx_dev "")
execute_process(COMMAND dpkg-query -W -f=\${db:Status-Status}\ \${Package}\n "libstdc++-*-dev"
                OUTPUT_VARIABLE kip_libstdcxx_known ERROR_QUIET)
string(REGEX MATCHALL "installed libstdc\\+\\+-[0-9]+-dev" kip_libstdcxx_known
       "${kip_libstdcxx_known}")
list(TRANSFORM kip_libstdcxx_known REPLACE "^installed " "")
if(kip_libstdcxx_known)
  list(SORT kip_libstdcxx_known COMPARE NATURAL ORDER DESCENDING)
  list(GET kip_libstdcxx_known 0 kip_libstdcxx_dev)
  string(APPEND kip_libstdcxx_dev " | ")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev, ${kip_libstdcxx_dev}libstdc++-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "FidoNet message-base library Quib (development files)
Quib reads and writes FidoNet type-2 packets, *.msg directories, JAM and
Squish bases through one C++20 interface, MsgBase. This package holds the
library, its headers (<quib/msgbase.h>), the CMake package for
find_package(Quib) and quib.pc for pkg-config.")

if(BUILD_SHARED_LIBS)
  set(quib_lib_package "libquib${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
  list(APPEND CPACK_COMPONENTS_ALL runtime lib_doc)
  kip_package_doc("${quib_lib_package}" lib_doc)
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME "${quib_lib_package}")
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIB_DESCRIPTION
      "FidoNet message-base library Quib
Quib reads and writes FidoNet type-2 packets, *.msg directories, JAM and
Squish bases through one C++20 interface, MsgBase. This package holds the
shared library.")
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
         ", ${quib_lib_package} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
endif()

include(CPack)

cpack_add_component_group(kip)
cpack_add_component_group(dev)
cpack_add_component(tools GROUP kip)
cpack_add_component(deb_man GROUP kip)
cpack_add_component(deb_doc GROUP kip)
cpack_add_component(devel GROUP dev)
cpack_add_component(dev_doc GROUP dev)
if(BUILD_SHARED_LIBS)
  cpack_add_component_group(lib)
  cpack_add_component(runtime GROUP lib)
  cpack_add_component(lib_doc GROUP lib)
endif()
