# What `cmake --install` puts under the prefix (DESTDIR honoured):
#
#   bin/kip, bin/quib                              component tools
#   LIBDIR/libquib.a                               component devel
#   LIBDIR/libquib.so.X.Y and libquib.so.X.Y.Z    component runtime (BUILD_SHARED_LIBS=ON)
#   LIBDIR/libquib.so                              component devel (BUILD_SHARED_LIBS=ON)
#   include/quib/*.h, text/*.h, platform/*.h       component devel
#   LIBDIR/cmake/Quib/                             component devel: find_package(Quib CONFIG)
#   LIBDIR/pkgconfig/quib.pc                       component devel
#   share/man/man1/kip.1, quib.1                   component man
#   share/man/man5/quib.5                          component man
#   share/man/man8/quib-serve.8                    component man
#   lib/systemd/system/quib-serve.service          component tools (not enabled)
#
# The Debian packages (debian.cmake) take the same files, with the manual
# pages compressed (component deb_man) and a copyright file per package
# (components deb_doc and dev_doc); those three are left out of a plain
# install.
#
# Users include the headers as <quib/NAME.h> (<quib/msgbase.h>,
# <quib/base_name.h>, <quib/text/address.h>, ...) with PREFIX/include on the
# include path: the public interface at the top, the FidoNet text layer in
# text/, the platform layer in platform/. In the source tree the same headers
# are msgbase/NAME.h and include one another as "msgbase/NAME.h"; the
# installed copies are generated with those lines turned into "quib/NAME.h".

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's version (msgbase/version.h) is the project's: the package,
# the soname and the version file all take it from project().
file(STRINGS "${CMAKE_SOURCE_DIR}/msgbase/version.h" quib_version_line
     REGEX "kVersion = \"[^\"]*\"")
string(REGEX REPLACE ".*kVersion = \"([^\"]*)\".*" "\\1" quib_version "${quib_version_line}")
if(NOT quib_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "msgbase/version.h says ${quib_version}, project() says ${PROJECT_VERSION}")
endif()

# ------------------------------------------------------------ public headers

# What a caller needs: the base interface and the opening functions, the
# record, addresses, dates, flags and the version; with every library header
# that these include, followed to the end. Everything else stays private.
set(QUIB_API_HEADERS msgbase.h msg_record.h base_name.h base_format.h text/address.h
    text/datetime.h text/flags.h version.h)

set(quib_header_queue ${QUIB_API_HEADERS})
set(QUIB_PUBLIC_HEADERS "")
while(quib_header_queue)
  list(POP_FRONT quib_header_queue header)
  if(header IN_LIST QUIB_PUBLIC_HEADERS)
    continue()
  endif()
  set(source "${CMAKE_SOURCE_DIR}/msgbase/${header}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "public header msgbase/${header} does not exist")
  endif()
  list(APPEND QUIB_PUBLIC_HEADERS "${header}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(STRINGS "${source}" includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^#include \"msgbase/([^\"]+)\"")
      message(FATAL_ERROR "msgbase/${header} includes a file outside the library: ${line}")
    endif()
    list(APPEND quib_header_queue "${CMAKE_MATCH_1}")
  endforeach()
endwhile()

# The installed copies, rewritten only when their content changes; a copy
# of a header that is no longer public is removed.
set(QUIB_HEADER_DIR "${CMAKE_BINARY_DIR}/include")
file(GLOB_RECURSE stale RELATIVE "${QUIB_HEADER_DIR}/quib" "${QUIB_HEADER_DIR}/quib/*")
list(REMOVE_ITEM stale ${QUIB_PUBLIC_HEADERS})
foreach(header IN LISTS stale)
  file(REMOVE "${QUIB_HEADER_DIR}/quib/${header}")
endforeach()
foreach(header IN LISTS QUIB_PUBLIC_HEADERS)
  file(READ "${CMAKE_SOURCE_DIR}/msgbase/${header}" content)
  string(REGEX REPLACE "(^|\n)#include \"msgbase/" "\\1#include \"quib/" content "${content}")
  set(target "${QUIB_HEADER_DIR}/quib/${header}")
  set(old "")
  if(EXISTS "${target}")
    file(READ "${target}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${target}" "${content}")
  endif()
endforeach()

# -------------------------------------------------------------- the library

# The static library is always built and installed; the tools link it, so
# kip and quib need nothing beyond the C and C++ runtime libraries.
# Its headers need C++20, so its users get it.
target_include_directories(quib INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
target_compile_features(quib INTERFACE cxx_std_20)
set(quib_targets quib)

# With BUILD_SHARED_LIBS=ON a shared library with a versioned soname is built
# from the same objects. It is then Quib::quib for find_package, and the
# static one Quib::quib_static. Before 1.0 every minor version may change the
# interface, so the soname carries major and minor: libquib.so.0.2.
if(BUILD_SHARED_LIBS)
  set_target_properties(quib PROPERTIES POSITION_INDEPENDENT_CODE ON EXPORT_NAME quib_static)
  add_library(quib_shared SHARED $<TARGET_OBJECTS:quib>)
  set_target_properties(quib_shared PROPERTIES
    OUTPUT_NAME quib
    EXPORT_NAME quib
    VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0"
    SOVERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
  target_include_directories(quib_shared PUBLIC
    "$<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  target_link_libraries(quib_shared PUBLIC Threads::Threads)
  target_compile_features(quib_shared PUBLIC cxx_std_20)
  if(NOT KIP_SANITIZE AND NOT KIP_FUZZ)
    # Every symbol the library uses is resolved when it is linked.
    target_link_options(quib_shared PRIVATE "LINKER:--no-undefined")
  endif()
  list(APPEND quib_targets quib_shared)
endif()

install(TARGETS kip quib_cmd RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tools)
install(TARGETS ${quib_targets} EXPORT QuibTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT devel
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT runtime NAMELINK_COMPONENT devel)
install(DIRECTORY "${QUIB_HEADER_DIR}/quib" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
        COMPONENT devel)

# ------------------------------------------------------ find_package(Quib)

set(QUIB_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Quib")
install(EXPORT QuibTargets NAMESPACE Quib:: DESTINATION "${QUIB_CMAKE_DIR}" COMPONENT devel)
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/QuibConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/packaging/QuibConfig.cmake" INSTALL_DESTINATION "${QUIB_CMAKE_DIR}")
# Before 1.0 only the same minor version is compatible.
write_basic_package_version_file("${CMAKE_BINARY_DIR}/packaging/QuibConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_BINARY_DIR}/packaging/QuibConfig.cmake"
              "${CMAKE_BINARY_DIR}/packaging/QuibConfigVersion.cmake"
        DESTINATION "${QUIB_CMAKE_DIR}" COMPONENT devel)

# ----------------------------------------------------------------- quib.pc

# The prefix in quib.pc is the one of the install (cmake --install --prefix,
# cpack's /usr), so the file is written when installing. The library uses
# threads: a static library alone lists the thread flag among Libs, beside a
# shared one among Libs.private. Where the C library has threads built in,
# CMake finds no flag; -pthread then costs nothing and serves older ones.
set(quib_pc_threads "${CMAKE_THREAD_LIBS_INIT}")
if(NOT quib_pc_threads)
  set(quib_pc_threads -pthread)
endif()
if(BUILD_SHARED_LIBS)
  set(QUIB_PC_LIBS "")
  set(QUIB_PC_LIBS_PRIVATE "${quib_pc_threads}")
else()
  set(QUIB_PC_LIBS "${quib_pc_threads}")
  set(QUIB_PC_LIBS_PRIVATE "")
endif()
install(CODE "
  set(QUIB_PC_VERSION \"${PROJECT_VERSION}\")
  set(QUIB_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(QUIB_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(QUIB_PC_LIBS \"${QUIB_PC_LIBS}\")
  set(QUIB_PC_LIBS_PRIVATE \"${QUIB_PC_LIBS_PRIVATE}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/write_pc.cmake\")
  quib_write_pc(\"${CMAKE_CURRENT_LIST_DIR}/quib.pc.in\" \"${CMAKE_BINARY_DIR}/packaging/quib.pc\")
" COMPONENT devel)
install(FILES "${CMAKE_BINARY_DIR}/packaging/quib.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT devel)

# ------------------------------------------------------------- manual pages

set(QUIB_MAN_PAGES "${CMAKE_SOURCE_DIR}/doc/kip.1" "${CMAKE_SOURCE_DIR}/doc/quib.1"
                    "${CMAKE_SOURCE_DIR}/doc/quib.5" "${CMAKE_SOURCE_DIR}/doc/quib-serve.8")
# Each page goes to the section its name ends in (man1, man5, man8).
foreach(page IN LISTS QUIB_MAN_PAGES)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${page}")
  install(FILES "${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}" COMPONENT man)
endforeach()

# Compressed copies for the Debian packages (gzip -9n: no name, no time, so
# the same page gives the same bytes).
find_program(KIP_GZIP gzip)
if(KIP_GZIP)
  set(compressed "")
  foreach(page IN LISTS QUIB_MAN_PAGES)
    get_filename_component(name "${page}" NAME)
    string(REGEX REPLACE ".*\\." "" section "${page}")
    set(out "${CMAKE_BINARY_DIR}/man/${name}.gz")
    add_custom_command(OUTPUT "${out}"
      COMMAND sh -c "\"$1\" -9nc \"$2\" >\"$3\"" sh "${KIP_GZIP}" "${page}" "${out}"
      DEPENDS "${page}" VERBATIM)
    list(APPEND compressed "${out}")
    string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${page}")
    install(FILES "${out}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}"
            COMPONENT deb_man EXCLUDE_FROM_ALL)
  endforeach()
  add_custom_target(man_pages_gz ALL DEPENDS ${compressed})
endif()

# ------------------------------------------------------- the systemd unit

# quib serve as a service: installed with the tools, enabled by nobody but
# the administrator. Units belong below lib/ of the prefix, never the
# multiarch library directory.
install(FILES "${CMAKE_CURRENT_LIST_DIR}/quib-serve.service"
        DESTINATION "lib/systemd/system" COMPONENT tools)
