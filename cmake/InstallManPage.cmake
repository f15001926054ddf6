# Installs one manual page with the directories of this installation in place
# of the package's: run by `cmake --install` and cpack, from the install rules
# of Packaging.cmake, which set
#
#   VESK_PAGE        the page in man/
#   VESK_PAGE_STAGE  a directory of the build for the filled-in copy
#   VESK_MANDIR, VESK_DOCDIR, VESK_DATADIR
#                    CMAKE_INSTALL_MANDIR, _DOCDIR, _DATADIR as configured
#
# CMAKE_INSTALL_PREFIX is the prefix of this installation; file(INSTALL) adds
# DESTDIR where one is set.
foreach(dir MANDIR DOCDIR DATADIR)
  if(IS_ABSOLUTE "${VESK_${dir}}")
    set(full_${dir} "${VESK_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${VESK_${dir}}")
  endif()
endforeach()

file(READ "${VESK_PAGE}" text)
string(REPLACE "/usr/share/doc/vesk" "${full_DOCDIR}" text "${text}")
string(REPLACE "/usr/share/vesk" "${full_DATADIR}/vesk" text "${text}")
get_filename_component(name "${VESK_PAGE}" NAME)
file(WRITE "${VESK_PAGE_STAGE}/${name}" "${text}")
file(INSTALL DESTINATION "${full_MANDIR}/man1" TYPE FILE FILES "${VESK_PAGE_STAGE}/${name}")
