# Installation of the manual pages and the manual, and the Debian package.
#
# Included at the end of the top-level CMakeLists.txt, after the programs'
# own install() rules:
#
#   cmake --install build --prefix /opt/vesk     programs, man pages, manual,
#                                                editor support
#   (cd build && cpack -G DEB)                    vesk_<version>_<arch>.deb

include(GNUInstallDirs)

set(VESK_TOP_DIR ${CMAKE_CURRENT_LIST_DIR}/..)

# Each page goes in with its program; the programs are optional parts of the
# build while they are being written. The pages in man/ name the package's
# directories (/usr/share/doc/vesk, /usr/share/vesk); the installed copies name
# those of the actual installation. They are filled in when installing, since
# `cmake --install --prefix` and cpack choose the prefix after configuring.
set(VESK_MAN_PAGES ${VESK_TOP_DIR}/man/veskasm.1)
foreach(program veskprof veskdis veskimg veskls veskfmt)
  if(TARGET ${program})
    list(APPEND VESK_MAN_PAGES ${VESK_TOP_DIR}/man/${program}.1)
  endif()
endforeach()
foreach(page ${VESK_MAN_PAGES})
  install(CODE "
    set(VESK_PAGE \"${page}\")
    set(VESK_PAGE_STAGE \"${CMAKE_CURRENT_BINARY_DIR}/man-install\")
    set(VESK_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
    set(VESK_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    set(VESK_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    include(\"${VESK_TOP_DIR}/cmake/InstallManPage.cmake\")")
endforeach()

file(GLOB VESK_MANUAL CONFIGURE_DEPENDS ${VESK_TOP_DIR}/docs/*.md)
install(FILES ${VESK_MANUAL} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${VESK_TOP_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.asm")
# The editors' support files; docs/editors.md says how to turn each on.
install(DIRECTORY ${VESK_TOP_DIR}/editors/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vesk/editors)

set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Assembler, profiler and disassembler for the 16-bit bitstream processor")
set(CPACK_PACKAGE_DESCRIPTION "veskasm assembles programs for the 16-bit microcoded \
bitstream processor into a machine image and a listing; veskprof turns a program-counter \
trace and the listing into an execution profile; veskdis turns an image back into source; \
veskimg writes the image in the formats that simulators, FPGA tools and programmers load.")
set(CPACK_PACKAGE_CONTACT "vesk developers <vesk@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies on the C and C++ run-time libraries are read off the
# programs where dpkg-shlibdeps is there to read them.
find_program(VESK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VESK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
