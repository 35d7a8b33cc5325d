# SPDX-License-Identifier: GPL-3.0-or-later
# Install rules go through these helpers so that every installed file lands
# where Debian puts it (GNUInstallDirs) and in one of the three packages:
#   tessaline       the program, tessaline-convert, their data, help and pages
#   libpyrelle      libpyrelle.so.0 and the pyrelle host
#   libpyrelle-dev  the public headers under include/pyrelle/, pyrelle.pc and
#                   the libpyrelle.so link
# A folder that brings something new to install adds one call to its own
# CMakeLists.txt, for example
#   package_targets(tessaline TARGETS tessaline-mixer)
#   package_files(tessaline DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaline FILES data/x.wav)

set(PACKAGES tessaline libpyrelle libpyrelle-dev)

function(_package_check package)
  if(NOT package IN_LIST PACKAGES)
    message(FATAL_ERROR "no package ${package}; the packages are: ${PACKAGES}")
  endif()
endfunction()

# package_targets(PACKAGE TARGETS target... [DEV dev-package])
# Programs go to bin, shared libraries to the multiarch lib folder; DEV names
# the package that gets a library's unversioned link.
function(package_targets package)
  cmake_parse_arguments(ARG "" "DEV" "TARGETS" ${ARGN})
  _package_check(${package})
  set(namelink ${package})
  if(ARG_DEV)
    _package_check(${ARG_DEV})
    set(namelink ${ARG_DEV})
  endif()
  install(TARGETS ${ARG_TARGETS}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${package}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${package} NAMELINK_COMPONENT ${namelink})
endfunction()

# package_files(PACKAGE DESTINATION dir [FILES file...] [DIRECTORIES dir...])
function(package_files package)
  cmake_parse_arguments(ARG "" "DESTINATION" "FILES;DIRECTORIES" ${ARGN})
  _package_check(${package})
  if(ARG_FILES)
    install(FILES ${ARG_FILES} DESTINATION ${ARG_DESTINATION} COMPONENT ${package})
  endif()
  if(ARG_DIRECTORIES)
    install(DIRECTORY ${ARG_DIRECTORIES} DESTINATION ${ARG_DESTINATION} COMPONENT ${package})
  endif()
endfunction()

# package_manpages(PACKAGE page.N...)
# Pages are installed compressed (gzip -9n, as Debian ships them) into the
# section that their name ends in.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(package_manpages package)
  _package_check(${package})
  foreach(page IN LISTS ARGN)
    get_filename_component(name ${page} NAME)
    string(REGEX MATCH "[0-9]$" section ${name})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${page})
    set(packed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${GZIP_PROGRAM} -9n -c ${source} > ${packed}
      DEPENDS ${source} VERBATIM)
    add_custom_target(manpage_${name} ALL DEPENDS ${packed})
    install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${package})
  endforeach()
endfunction()

# Every Debian package carries its copyright file.
foreach(package IN LISTS PACKAGES)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()

# Debian packages: `cpack -G DEB` in a build configured with
# CMAKE_INSTALL_PREFIX=/usr (scripts/package does both).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessaline developers <tessaline-dev@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${PACKAGES})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships stripped programs; the debug information stays in the build.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_TESSALINE_PACKAGE_NAME tessaline)
# Tessaline loads Pyrelle at run time to burn; everything else works without it.
set(CPACK_DEBIAN_TESSALINE_PACKAGE_RECOMMENDS "libpyrelle (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TESSALINE_DESCRIPTION
  "desktop audio toolkit: convert, tag, mix, normalise, play, burn\n\
Tessaline converts audio files to MP2, MP3, OGG, WAV, WMA or Dialogic VOX, edits\n\
their tags, mixes and normalises them, plays them with a visualisation and burns\n\
them to an audio CD. tessaline-convert runs the same conversions without windows.")

set(CPACK_DEBIAN_LIBPYRELLE_PACKAGE_NAME libpyrelle)
set(CPACK_DEBIAN_LIBPYRELLE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBPYRELLE_PACKAGE_GENERATE_SHLIBS ON)
# Bound by name at run time: a missing one disables one decoder.
set(CPACK_DEBIAN_LIBPYRELLE_PACKAGE_RECOMMENDS "libvorbisfile3, libsndfile1")
set(CPACK_DEBIAN_LIBPYRELLE_DESCRIPTION
  "audio-CD burning library and its pyrelle command\n\
libpyrelle burns audio CDs from WAV, MP3, WMA, OGG, APE and other sound files:\n\
it lists recorders and speeds, measures the disc, decodes every track to CD audio\n\
and drives the recorder with MMC commands. The pyrelle command lists drives,\n\
decodes files, burns, rips and burns to a disc image.")

set(CPACK_DEBIAN_LIBPYRELLE-DEV_PACKAGE_NAME libpyrelle-dev)
set(CPACK_DEBIAN_LIBPYRELLE-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBPYRELLE-DEV_PACKAGE_DEPENDS "libpyrelle (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBPYRELLE-DEV_DESCRIPTION
  "audio-CD burning library (development files)\n\
The headers of the cAudioBurner control's interfaces, events and entry points,\n\
and pyrelle.pc for pkg-config, for programs that host the burner control.")

include(CPack)
