# What `cmake --install` puts where, and the packages CPack makes of it: a
# tarball on Linux and other POSIX systems, a zip on Windows, and with
# PROVA_DEBIAN a .deb in Debian's layout.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The release's time is the last commit's (SOURCE_DATE_EPOCH, as Debian's
# tools read it): the manual's date and every file in a package take it, so
# that two builds of one commit give the same packages.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(PROVA_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE PROVA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_failed ERROR_QUIET)
  endif()
  if(NOT GIT_FOUND OR git_failed OR NOT PROVA_SOURCE_DATE_EPOCH)
    set(PROVA_SOURCE_DATE_EPOCH 1797897600)  # no history: the day of release 1.0
  endif()
endif()
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${PROVA_SOURCE_DATE_EPOCH})
string(TIMESTAMP PROVA_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
# The manual is its frame (doc/prova.1.in) filled with the README's
# sections at build time, so that an edit of the README reaches it.
if(NOT WIN32)
  find_program(PROVA_AWK NAMES awk mawk gawk REQUIRED)
  configure_file(doc/prova.1.in ${PROJECT_BINARY_DIR}/prova.1.frame @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/prova.1
    COMMAND ${PROVA_AWK} -v out=${PROJECT_BINARY_DIR}/prova.1 -f ${PROJECT_SOURCE_DIR}/cmake/readme-to-man.awk
      ${PROJECT_BINARY_DIR}/prova.1.frame ${PROJECT_SOURCE_DIR}/README.md
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/readme-to-man.awk ${PROJECT_BINARY_DIR}/prova.1.frame
      ${PROJECT_SOURCE_DIR}/README.md
    COMMENT "Making the manual from README.md"
    VERBATIM)
  add_custom_target(prova_manual ALL DEPENDS ${PROJECT_BINARY_DIR}/prova.1)
  add_dependencies(prova prova_manual)  # installed with it
endif()

if(WIN32)
  # One folder, as a zip is unpacked.
  install(TARGETS prova RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
elseif(PROVA_DEBIAN)
  # Debian wants the manual and the changelog compressed without a time
  # stamp, and the licence as the copyright file, in its own format.
  find_program(PROVA_GZIP gzip REQUIRED)
  set(debian_docs)
  foreach(source ${PROJECT_BINARY_DIR}/prova.1 ${PROJECT_SOURCE_DIR}/doc/changelog)
    get_filename_component(name ${source} NAME)
    set(plain ${PROJECT_BINARY_DIR}/debian/${name})
    add_custom_command(OUTPUT ${plain}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
      COMMAND ${PROVA_GZIP} -9nf ${plain}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND debian_docs ${plain}.gz)
  endforeach()
  add_custom_target(prova_debian_docs ALL DEPENDS ${debian_docs})

  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n\n(.*)" ignored "${license}")
  set(holder "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" license_terms)
  string(REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
  string(REPLACE "\n" "\n " license_terms "${license_terms}")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: prova\n\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    " ${license_terms}\n")

  install(TARGETS prova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/debian/prova.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz ${PROJECT_BINARY_DIR}/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(TARGETS prova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/prova.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME prova)
set(CPACK_PACKAGE_VENDOR "The prova developers")
set(CPACK_PACKAGE_CONTACT "The prova developers <prova@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "prova writes the file prova.txt in the current directory, reads it back\n"
  "line by line, prints every line it read and waits for one key press on\n"
  "the console. It reports no failure and always ends with status 0.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(PROVA_DEBIAN)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()

# Tarballs are named by the processor as uname -m names it, so that a user
# can pick one: prova-1.1.0-Linux-aarch64.tar.gz.
if(NOT WIN32)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
# Every file of a package gets the release's time and the same permissions,
# whatever the umask and the clock of the build.
set(CPACK_PROVA_SOURCE_DATE_EPOCH ${PROVA_SOURCE_DATE_EPOCH})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/NormalizeStaging.cmake)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(PROVA_DEBIAN AND CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps reads the dependencies from the target's own library
  # packages, fetched from the archive and unpacked here, not installed: a
  # foreign libc6 must have the host's version exactly, which the archive
  # does not always hold for every processor.
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PROVA_DEBIAN_ARCHITECTURE})
  set(libraries ${PROJECT_BINARY_DIR}/debian/target-libraries)
  file(MAKE_DIRECTORY ${libraries})
  foreach(package libc6 libstdc++6 libgcc-s1)
    if(NOT EXISTS ${libraries}/${package}/DEBIAN/shlibs)
      execute_process(COMMAND apt-get download ${package}:${PROVA_DEBIAN_ARCHITECTURE}
        WORKING_DIRECTORY ${libraries} RESULT_VARIABLE failed OUTPUT_QUIET)
      file(GLOB deb ${libraries}/${package}_*_${PROVA_DEBIAN_ARCHITECTURE}.deb)
      if(failed OR NOT deb)
        message(FATAL_ERROR "${package}:${PROVA_DEBIAN_ARCHITECTURE} cannot be fetched: "
          "dpkg --add-architecture ${PROVA_DEBIAN_ARCHITECTURE} && apt-get update")
      endif()
      execute_process(COMMAND dpkg-deb -x ${deb} ${libraries}/${package} COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND dpkg-deb -e ${deb} ${libraries}/${package}/DEBIAN COMMAND_ERROR_IS_FATAL ANY)
    endif()
    list(APPEND CPACK_PROVA_LIBRARY_PACKAGES ${libraries}/${package})
  endforeach()
  set(CPACK_PROVA_PROGRAM ${PROJECT_BINARY_DIR}/prova)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CrossDebianDepends.cmake)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
