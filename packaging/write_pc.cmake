# Writes quib.pc at install time, for the prefix of that install.
# Expects QUIB_PC_VERSION, QUIB_PC_LIBDIR and QUIB_PC_INCLUDEDIR (relative to
# the prefix, or absolute), QUIB_PC_LIBS and QUIB_PC_LIBS_PRIVATE.
function(quib_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

function(quib_write_pc template output)
  set(QUIB_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  quib_pc_dir(QUIB_PC_LIBDIR_FULL "${QUIB_PC_LIBDIR}")
  quib_pc_dir(QUIB_PC_INCLUDEDIR_FULL "${QUIB_PC_INCLUDEDIR}")
  if(QUIB_PC_LIBS)
    set(QUIB_PC_LIBS " ${QUIB_PC_LIBS}")
  endif()
  set(QUIB_PC_LIBS_PRIVATE_LINE "")
  if(QUIB_PC_LIBS_PRIVATE)
    set(QUIB_PC_LIBS_PRIVATE_LINE "Libs.private: ${QUIB_PC_LIBS_PRIVATE}\n")
  endif()
  configure_file("${template}" "${output}" @ONLY)
endfunction()
