# The Debian packages that `cpack -G DEB` builds (from a build configured with
# CMAKE_INSTALL_PREFIX=/usr, the "deb" preset, the library goes to the
# multiarch directory):
#
#   kip_VERSION_ARCH.deb          /usr/bin/kip, /usr/bin/quib,
#                                 /usr/share/man/man1/{kip,quib}.1.gz,
#                                 /usr/share/doc/kip/copyright
#   libquib-dev_VERSION_ARCH.deb  /usr/include/quib/, LIBDIR/libquib.a,
#                                 LIBDIR/cmake/Quib/, LIBDIR/pkgconfig/quib.pc,
#                                 /usr/share/doc/libquib-dev/copyright
#
# With BUILD_SHARED_LIBS=ON a third one, libquibX.Y, holds the shared library
# (the soname's version) and libquib-dev depends on it.
#
# The tools link the library statically, so kip depends on the C and C++
# runtime libraries only; dpkg-shlibdeps works out their versions.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kip)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "the kip maintainers")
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

install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/kip" COMPONENT deb_doc EXCLUDE_FROM_ALL)
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/libquib-dev" COMPONENT dev_doc
        EXCLUDE_FROM_ALL)

# dpkg-shlibdeps works out the versions; cpack needs file(1) to find the
# programs it should ask about.
find_program(KIP_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(KIP_FILE file)
if(KIP_DPKG_SHLIBDEPS AND KIP_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_KIP_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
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
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "FidoNet message-base library Quib (development files)
Quib reads and writes FidoNet type-2 packets, *.msg directories, JAM and
Squish bases through one C++20 interface, MsgBase. This package holds the
library, its headers (<quib/msgbase.h>), the CMake package for
find_package(Quib) and quib.pc for pkg-config.")

if(BUILD_SHARED_LIBS)
  set(quib_lib_package "libquib${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
  list(APPEND CPACK_COMPONENTS_ALL runtime lib_doc)
  install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${quib_lib_package}" COMPONENT lib_doc
          EXCLUDE_FROM_ALL)
  set(CPACK_DEBIAN_LIB_PACKAGE_NAME "${quib_lib_package}")
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIB_DESCRIPTION
      "FidoNet message-base library Quib
Quib reads and writes FidoNet type-2 packets, *.msg directories, JAM and
Squish bases through one C++20 interface, MsgBase. This package holds the
shared library.")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${quib_lib_package} (= ${PROJECT_VERSION})")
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
