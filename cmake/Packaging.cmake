# What `cmake --install` puts where, and the packages CPack makes of it: a
# tarball on Linux and other POSIX systems, a zip on Windows, and with
# PROVA_DEBIAN a .deb in Debian's layout.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The release's time and version are those of the changelog's top entry
# (SOURCE_DATE_EPOCH, as Debian's tools read it, when the caller sets one):
# the manual's date and every file in a package take it, so that any build
# of one release, from git or from its source tarball, gives the same
# packages. The version itself lives in project(); the changelog must agree.
file(READ ${PROJECT_SOURCE_DIR}/doc/changelog changelog)
if(NOT changelog MATCHES "^prova \\(([^)]+)\\) [^\n]*\n")
  message(FATAL_ERROR "doc/changelog does not start with an entry: prova (<version>) ...")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "doc/changelog's top entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(month_numbers Jan 1 Feb 2 Mar 3 Apr 4 May 5 Jun 6 Jul 7 Aug 8 Sep 9 Oct 10 Nov 11 Dec 12)
if(NOT changelog MATCHES
    "\n -- [^\n]*>  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])\n")
  message(FATAL_ERROR "doc/changelog's top entry has no date line ' -- name <mail>  Day, D Mon YYYY hh:mm:ss +hhmm'")
endif()
set(day ${CMAKE_MATCH_1})
list(FIND month_numbers ${CMAKE_MATCH_2} at)
math(EXPR at "${at} + 1")
list(GET month_numbers ${at} month)
set(year ${CMAKE_MATCH_3})
# Days since 1970-01-01 of a civil date (March-based years, 400-year eras).
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR shifted "${month} + 9")
else()
  math(EXPR shifted "${month} - 3")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR offset "${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60")
if(CMAKE_MATCH_7 STREQUAL "-")
  math(EXPR offset "0 - ${offset}")
endif()
math(EXPR PROVA_RELEASE_EPOCH
  "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} - ${offset}")
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(PROVA_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(PROVA_SOURCE_DATE_EPOCH ${PROVA_RELEASE_EPOCH})
endif()
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${PROVA_SOURCE_DATE_EPOCH})
string(TIMESTAMP PROVA_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP PROVA_RELEASE_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")

# The commit the sources come from: written into the source tarball by git
# archive (export-subst), else asked of git; the release passes its own.
file(READ ${PROJECT_SOURCE_DIR}/cmake/source-commit archived_commit)
string(STRIP "${archived_commit}" archived_commit)
if(PROVA_SOURCE_COMMIT)
  set(commit ${PROVA_SOURCE_COMMIT})
elseif(archived_commit MATCHES "^[0-9a-f]+$")
  set(commit ${archived_commit})
else()
  set(commit NOASSERTION)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_failed ERROR_QUIET)
    if(NOT git_failed AND head)
      set(commit ${head})
    endif()
  endif()
endif()

# The changelog for users, in plain text: each entry's version and date,
# then its items. Made from the Debian changelog, which the .deb carries.
string(REPLACE ";" "<semicolon>" text "${changelog}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(readable "")
set(items "")
foreach(line IN LISTS lines)
  if(line MATCHES "^prova \\(([^)]+)\\) ")
    set(entry_version ${CMAKE_MATCH_1})
    set(items "")
  elseif(line MATCHES "^ -- [^>]*>  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    list(FIND month_numbers ${CMAKE_MATCH_2} at)
    math(EXPR at "${at} + 1")
    list(GET month_numbers ${at} entry_month)
    math(EXPR entry_day "${CMAKE_MATCH_1}")
    if(entry_month LESS 10)
      set(entry_month 0${entry_month})
    endif()
    if(entry_day LESS 10)
      set(entry_day 0${entry_day})
    endif()
    string(APPEND readable "prova ${entry_version}, ${CMAKE_MATCH_3}-${entry_month}-${entry_day}\n\n${items}\n")
  elseif(line MATCHES "^  ")
    string(APPEND items "${line}\n")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" readable "${readable}")
string(REPLACE "<open>" "[" readable "${readable}")
string(REPLACE "<close>" "]" readable "${readable}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CHANGELOG CONTENT "${readable}" @ONLY)

# The bill of materials of the program (SPDX JSON), and the notices of the
# libraries linked into it, both made from the linker's map once it links.
set(PROVA_SBOM ${PROJECT_BINARY_DIR}/prova.spdx.json)
set(PROVA_NOTICES ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES)
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
  else()
    set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  endif()
elseif(PROVA_DEBIAN)
  if(PROVA_DEBIAN_ARCHITECTURE)
    set(package_name ${PROJECT_NAME}_${PROJECT_VERSION}_${PROVA_DEBIAN_ARCHITECTURE})
  else()
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE debian_architecture
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(package_name ${PROJECT_NAME}_${PROJECT_VERSION}_${debian_architecture})
  endif()
else()
  set(package_name ${PROJECT_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) [^\n]*" copyright_line "${license}")
set(tools ${CMAKE_CXX_COMPILER} ${CMAKE_LINKER})
if(WIN32 AND CMAKE_RC_COMPILER)
  list(APPEND tools ${CMAKE_RC_COMPILER})
endif()
string(REPLACE ";" "," tools "${tools}")
add_custom_command(OUTPUT ${PROVA_SBOM} ${PROVA_NOTICES}
  COMMAND ${CMAKE_COMMAND}
    -DMAP=${PROJECT_BINARY_DIR}/prova.map
    -DPROGRAM=$<TARGET_FILE:prova>
    -DPROGRAM_NAME=$<TARGET_FILE_NAME:prova>
    -DNAME=${package_name}
    -DVERSION=${PROJECT_VERSION}
    -DCOMMIT=${commit}
    -DCREATED=${PROVA_RELEASE_TIME}
    -DCOPYRIGHT=${copyright_line}
    -DTOOLS=${tools}
    -DSBOM=${PROVA_SBOM}
    -DNOTICES=${PROVA_NOTICES}
    -P ${PROJECT_SOURCE_DIR}/cmake/ThirdParty.cmake
  DEPENDS prova ${PROJECT_SOURCE_DIR}/cmake/ThirdParty.cmake
  VERBATIM)
add_custom_target(prova_sbom ALL DEPENDS ${PROVA_SBOM} ${PROVA_NOTICES})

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
  install(FILES ${PROJECT_BINARY_DIR}/CHANGELOG ${PROVA_NOTICES} ${PROVA_SBOM} DESTINATION .)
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
    ${PROVA_SBOM} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(TARGETS prova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/prova.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE ${PROJECT_BINARY_DIR}/CHANGELOG ${PROVA_NOTICES} ${PROVA_SBOM}
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
# can pick one: prova-<version>-Linux-aarch64.tar.gz.
if(NOT WIN32)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
# Every file of a package gets the release's time and the same permissions,
# whatever the umask, the clock and the time zone of the build; each archive
# is then written again in a fixed form (see NormalizePackages.cmake), so
# that cpack alone gives the release's bytes.
set(CPACK_PROVA_SOURCE_DATE_EPOCH ${PROVA_SOURCE_DATE_EPOCH})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/NormalizeStaging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/NormalizePackages.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProject.cmake)
set(CPACK_THREADS 1)
set(CPACK_ARCHIVE_THREADS 1)
# CPack's own source package holds the sources alone; the release's source
# tarball is git archive's.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\.git/" "/\\.git$" "/prova\\.txt$")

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
  set(CPACK_PROVA_CROSS_DEBIAN ON)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# One program for every architecture's system: a foreign one runs it too.
set(CPACK_PROVA_DEBIAN_MULTI_ARCH foreign)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
