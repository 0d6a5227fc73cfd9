# What `cmake --install` puts in place, laid out as a Debian tool is, and the Debian package that
# `cpack` in the build folder makes of the same files.

include(GNUInstallDirs)

set(SCANPIPE_MAINTAINER "scanpipe developers <scanpipe@example.org>" CACHE STRING
  "Maintainer of the Debian package and of its changelog entries: a name and <address>")

# Installed binaries carry no debug information (a sixth of the size); `cmake --install` strips
# them unless told otherwise with -DCMAKE_INSTALL_DO_STRIP=0 in front of the install script.
install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)\n  set(CMAKE_INSTALL_DO_STRIP 1)\nendif()")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(installed_programs scanpipe-scanner)
if(TARGET scanpipe)
  list(PREPEND installed_programs scanpipe)
endif()
if(TARGET scanpipe-collect)
  list(APPEND installed_programs scanpipe-collect)
endif()
foreach(program IN LISTS installed_programs)
  # Linked as Debian links its programs: the relocations done at start-up, then read-only (bindnow).
  target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # strip leaves the compilers' version notes (.comment) that no tool reads.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endforeach()

# Manual pages and the changelog go in compressed as Debian ships them: best compression, no name
# or time stamp in the gzip header, so that two builds of one source give the same bytes.
find_program(SCANPIPE_GZIP gzip REQUIRED)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${packaging_out}/changelog @ONLY)
set(compressed)
foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/docs/scanpipe.1 ${PROJECT_SOURCE_DIR}/docs/scanpipe-scanner.1
                        ${PROJECT_SOURCE_DIR}/docs/scanpipe-collect.1 ${packaging_out}/changelog)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${packaging_out}/gzip/${name}
    COMMAND ${SCANPIPE_GZIP} -9nf ${packaging_out}/gzip/${name}
    COMMAND ${CMAKE_COMMAND} -E rename ${packaging_out}/gzip/${name}.gz ${packaging_out}/${name}.gz
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND compressed ${packaging_out}/${name}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})
install(FILES ${packaging_out}/scanpipe.1.gz ${packaging_out}/scanpipe-scanner.1.gz ${packaging_out}/scanpipe-collect.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The licence in Debian's machine-readable copyright format, its text taken from LICENSE so the
# two cannot drift apart: each line indented by one blank, an empty line as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
# The licence's own text starts at its grant; its title and notice are in the fields before it.
string(FIND "${license}" "Permission is hereby granted" grant)
if(grant LESS 0)
  message(FATAL_ERROR "LICENSE does not hold the MIT licence's grant")
endif()
string(SUBSTRING "${license}" ${grant} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " license "${license}")
string(CONCAT copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: scanpipe\n\n"
  "Files: *\n"
  "Copyright: 2026 scanpipe developers\n"
  "License: Expat\n"
  " ${license}\n")
file(WRITE ${packaging_out}/copyright "${copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/contrib/70-scanpipe.rules ${PROJECT_SOURCE_DIR}/contrib/60-scanpipe-uinput.rules
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The unit's ExecStart names the program where this install puts it: the prefix is the one in force
# when the install runs (`--prefix`, or /usr in the package), not the one configured.
install(CODE "set(SCANPIPE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/contrib/scanpipe@.service.in\" \"${packaging_out}/unit/scanpipe@.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${packaging_out}/unit/scanpipe@.service\")")
install(CODE "set(SCANPIPE_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/contrib/scanpipe-collect.service.in\" \"${packaging_out}/unit/scanpipe-collect.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples\" TYPE FILE
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${packaging_out}/unit/scanpipe-collect.service\")")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/bash-completion/scanpipe ${CMAKE_CURRENT_LIST_DIR}/bash-completion/scanpipe-scanner
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME scanpipe)
set(CPACK_PACKAGE_VENDOR "scanpipe developers")
set(CPACK_PACKAGE_CONTACT "${SCANPIPE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial keyboard wedge: one field from a barcode scanner into a file")
set(CPACK_PACKAGE_DESCRIPTION
  "scanpipe opens a serial port, waits for one field from a device such as a
barcode scanner or a scale, closes the port and delivers the field with a line
end to a file, the console, a printer or the screen. Options add continuous
capture with the port kept open, line settings, a time-out and a listing of
the serial devices found.

scanpipe-scanner stands in for a scanner on a pseudo-terminal or a cable, for
trying scanpipe without a device. scanpipe-collect stores each field published
to an MQTT broker once, durably, and acknowledges it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SCANPIPE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the exact libc6 version the binaries need; it also needs `file` to find them.
find_program(SCANPIPE_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(SCANPIPE_FILE file)
if(SCANPIPE_DPKG_SHLIBDEPS AND SCANPIPE_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")  # the C++ run time is linked into both programs
endif()
# Typing keys loads these when asked to (dlopen): libxkbcommon for every way, libwayland-client
# for a Wayland compositor, the X libraries for XTest; mqtts:// loads libssl the same way, and
# the collector's postgresql:// target libpq. The programs run without any of them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "libxkbcommon0, libwayland-client0, libx11-6, libx11-xcb1, libxtst6, libxkbcommon-x11-0, libssl3, libpq5")
include(CPack)
