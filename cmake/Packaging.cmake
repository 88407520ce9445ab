# What `cmake --install` puts where, and the packages CPack makes of it: a
# tarball on Linux and other POSIX systems, a zip on Windows, and with
# PROVA_DEBIAN a .deb in Debian's layout.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

configure_file(doc/prova.1.in ${PROJECT_BINARY_DIR}/prova.1 @ONLY)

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

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
