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
# An entry at the top whose distribution is UNRELEASED gathers the changes
# since the last release: no package carries it until the release names it.
if(changelog MATCHES "^prova \\([^)]+\\) UNRELEASED;")
  string(FIND "${changelog}" "\nprova (" released)
  math(EXPR released "${released} + 1")
  string(SUBSTRING "${changelog}" ${released} -1 changelog)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/changelog)
file(WRITE ${PROJECT_BINARY_DIR}/released/changelog.new "${changelog}")
configure_file(${PROJECT_BINARY_DIR}/released/changelog.new ${PROJECT_BINARY_DIR}/released/changelog COPYONLY)
if(NOT changelog MATCHES "^prova \\(([^)]+)\\) [^\n]*\n")
  message(FATAL_ERROR "doc/changelog does not start with an entry: prova (<version>) ...")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "doc/changelog's top entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
# A changelog date line's date, " -- name <mail>  Day, D Mon YYYY hh:mm:ss
# +hhmm": its year, month and day (two digits each) and its time in
# seconds since 1970-01-01 UTC, set as <prefix>_year, _month, _day, _epoch.
# Nothing is set for a line of another form.
function(changelog_date line prefix)
  if(NOT line MATCHES
      " -- [^\n]*>  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])")
    return()
  endif()
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months ${CMAKE_MATCH_2} month)
  if(month LESS 0)
    return()
  endif()
  math(EXPR month "${month} + 1")
  math(EXPR day "${CMAKE_MATCH_1}")
  set(year ${CMAKE_MATCH_3})
  # Days since 1970-01-01 of a civil date (March-based years, 400-year eras).
  set(y ${year})
  if(month LESS_EQUAL 2)
    math(EXPR y "${y} - 1")
    math(EXPR shifted "${month} + 9")
  else()
    math(EXPR shifted "${month} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR year_of_era "${y} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR offset "${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60")
  if(CMAKE_MATCH_7 STREQUAL "-")
    math(EXPR offset "0 - ${offset}")
  endif()
  math(EXPR epoch
    "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} - ${offset}")
  foreach(field month day)
    if(${field} LESS 10)
      set(${field} 0${${field}})
    endif()
  endforeach()
  set(${prefix}_year ${year} PARENT_SCOPE)
  set(${prefix}_month ${month} PARENT_SCOPE)
  set(${prefix}_day ${day} PARENT_SCOPE)
  set(${prefix}_epoch ${epoch} PARENT_SCOPE)
endfunction()

if(NOT changelog MATCHES "\n( -- [^\n]*)\n")
  message(FATAL_ERROR "doc/changelog's top entry has no date line ' -- name <mail>  Day, D Mon YYYY hh:mm:ss +hhmm'")
endif()
changelog_date("${CMAKE_MATCH_1}" release)
if(NOT DEFINED release_epoch)
  message(FATAL_ERROR "doc/changelog's top entry has no date line ' -- name <mail>  Day, D Mon YYYY hh:mm:ss +hhmm'")
endif()
set(PROVA_RELEASE_EPOCH ${release_epoch})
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
# archive (export-subst), else asked of the project's own clone; the
# release passes its own.
file(READ ${PROJECT_SOURCE_DIR}/cmake/source-commit archived_commit)
string(STRIP "${archived_commit}" archived_commit)
if(PROVA_SOURCE_COMMIT)
  set(commit ${PROVA_SOURCE_COMMIT})
elseif(archived_commit MATCHES "^[0-9a-f]+$")
  set(commit ${archived_commit})
else()
  set(commit NOASSERTION)
  # Only a clone of the project itself: sources unpacked inside another
  # repository (a distribution's packaging) are not that repository's.
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE git_failed ERROR_QUIET)
    if(NOT git_failed AND answer MATCHES "^([^\n]+)\n([0-9a-f]+)$")
      set(head ${CMAKE_MATCH_2})
      get_filename_component(clone "${CMAKE_MATCH_1}" REALPATH)
      get_filename_component(sources "${PROJECT_SOURCE_DIR}" REALPATH)
      if(clone STREQUAL sources)
        set(commit ${head})
      endif()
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
  elseif(line MATCHES "^ -- ")
    unset(entry_epoch)
    changelog_date("${line}" entry)
    if(NOT DEFINED entry_epoch)
      message(FATAL_ERROR "doc/changelog: a date line of another form: ${line}")
    endif()
    string(APPEND readable "prova ${entry_version}, ${entry_year}-${entry_month}-${entry_day}\n\n${items}\n")
  elseif(line MATCHES "^  ")
    string(APPEND items "${line}\n")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" readable "${readable}")
string(REPLACE "<open>" "[" readable "${readable}")
string(REPLACE "<close>" "]" readable "${readable}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CHANGELOG CONTENT "${readable}" @ONLY)

# The notices of the libraries linked into the program, made once it
# links, and its bill of materials (SPDX JSON), made as it is installed,
# of the file installed: both from the linker's map (the code linked in)
# and the program's own dynamic section (the libraries it loads at run
# time). The bill names the program by its path in the package: from the
# top folder of a tarball or a zip (and of a Windows install), from the
# root for a system's install and a .deb; and by its checksums as
# installed. A distribution's build installs none unless asked, as its
# own tools change the file afterwards (a strip into a debug package).
option(PROVA_SBOM "Install the bill of materials (prova.spdx.json) beside the documents" OFF)
option(PROVA_LIBC_SOURCE "Make the corresponding source of the statically linked GNU C Library (Debian's glibc-source) beside the package" OFF)
set(PROVA_LICENSE_DIR "${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME}" CACHE STRING
  "Where the licence is installed (empty: not installed; a .deb has its copyright file instead)")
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
if(NOT CMAKE_READELF)
  find_program(CMAKE_READELF readelf)
endif()
# What the compiler is: its target (a GNU C library's ends in -gnu...) and
# the folder of its own runtime libraries, which tells GCC's code in the
# link map apart where no package manager knows the files.
separate_arguments(link_flags UNIX_COMMAND "${CMAKE_EXE_LINKER_FLAGS}")
set(compiler_triplet "")
set(compiler_dir "")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT MSVC)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE compiler_triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${link_flags} -print-libgcc-file-name
    OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(IS_ABSOLUTE "${libgcc}" AND EXISTS "${libgcc}")
    get_filename_component(compiler_dir "${libgcc}" DIRECTORY)
    get_filename_component(compiler_dir "${compiler_dir}" REALPATH)
  endif()
endif()
# The build machine's C library, for a build without dpkg to name.
set(libc_version "")
if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE answer ERROR_QUIET)
  if(answer MATCHES "^glibc ([0-9.]+)")
    set(libc_version ${CMAKE_MATCH_1})
  endif()
endif()
# The run-time library packages of another processor's Debian, fetched
# from the archive and unpacked into the build tree, not installed (a
# foreign libc6 must have the host's version exactly, which the archive
# does not always hold for every processor): the bill names the packages
# the program links at run time from them, and dpkg-shlibdeps reads a
# cross-built .deb's dependencies from their shlibs files. A static
# program loads none.
set(target_library_packages "")
include(${CMAKE_CURRENT_LIST_DIR}/AptCache.cmake)
if(CMAKE_CROSSCOMPILING AND PROVA_DEBIAN_ARCHITECTURE AND NOT WIN32 AND NOT PROVA_STATIC)
  find_program(PROVA_APT_GET apt-get)
  find_program(PROVA_DPKG_DEB dpkg-deb)
  set(libraries ${PROJECT_BINARY_DIR}/debian/target-libraries)
  file(MAKE_DIRECTORY ${libraries})
  set(wanted "")
  foreach(package libc6 libstdc++6 libgcc-s1)
    if(NOT EXISTS ${libraries}/${package}/DEBIAN/shlibs)
      list(APPEND wanted ${package}:${PROVA_DEBIAN_ARCHITECTURE})
    endif()
  endforeach()
  # One apt-get for all: each start reads the whole package lists (seconds
  # where apt keeps no cache of them, as in containers).
  if(wanted AND PROVA_APT_GET AND PROVA_DPKG_DEB)
    execute_process(COMMAND ${PROVA_APT_GET} ${prova_apt_options} download ${wanted}
      WORKING_DIRECTORY ${libraries} OUTPUT_QUIET ERROR_QUIET)
  endif()
  foreach(package libc6 libstdc++6 libgcc-s1)
    if(NOT EXISTS ${libraries}/${package}/DEBIAN/shlibs AND PROVA_APT_GET AND PROVA_DPKG_DEB)
      file(GLOB deb ${libraries}/${package}_*_${PROVA_DEBIAN_ARCHITECTURE}.deb)
      set(failed 0)
      if(NOT deb)
        # Alone, where the one fetch took none (apt-get takes all or none).
        execute_process(COMMAND ${PROVA_APT_GET} ${prova_apt_options} download ${package}:${PROVA_DEBIAN_ARCHITECTURE}
          WORKING_DIRECTORY ${libraries} RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        file(GLOB deb ${libraries}/${package}_*_${PROVA_DEBIAN_ARCHITECTURE}.deb)
      endif()
      if(NOT failed AND deb)
        execute_process(COMMAND ${PROVA_DPKG_DEB} -x ${deb} ${libraries}/${package} COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND ${PROVA_DPKG_DEB} -e ${deb} ${libraries}/${package}/DEBIAN COMMAND_ERROR_IS_FATAL ANY)
        file(REMOVE ${deb})
      endif()
    endif()
    if(EXISTS ${libraries}/${package}/DEBIAN/shlibs)
      list(APPEND target_library_packages ${libraries}/${package})
    elseif(PROVA_DEBIAN)
      message(FATAL_ERROR "${package}:${PROVA_DEBIAN_ARCHITECTURE} cannot be fetched: "
        "dpkg --add-architecture ${PROVA_DEBIAN_ARCHITECTURE} && apt-get update")
    endif()
  endforeach()
endif()
string(REPLACE ";" "|" library_packages "${target_library_packages}")
set(target_owners "")
if(PROVA_TARGET_ROOT AND EXISTS ${PROVA_TARGET_ROOT}.owners)
  set(target_owners ${PROVA_TARGET_ROOT}.owners)
endif()

# The corresponding source of the GNU C Library a static program links
# (LGPL-2.1 asks for it beside the program): Debian's glibc-source of
# exactly the version of the libc6-dev that holds the libc.a linked, the
# installed one or else fetched, written as one file,
# glibc-<version>-source.tar, which holds the upstream tarball and
# Debian's debian/ folder with its patches.
set(PROVA_LIBC_SOURCE_FILE "")
if(PROVA_LIBC_SOURCE AND PROVA_STATIC AND NOT WIN32 AND NOT APPLE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${link_flags} -print-file-name=libc.a
    OUTPUT_VARIABLE libc_archive OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  get_filename_component(libc_archive "${libc_archive}" ABSOLUTE)
  set(libc_package "")
  string(FIND "${libc_archive}" "${PROVA_TARGET_ROOT}/" at)
  if(target_owners AND at EQUAL 0)
    string(LENGTH "${PROVA_TARGET_ROOT}" length)
    string(SUBSTRING "${libc_archive}" ${length} -1 inside)
    file(STRINGS "${target_owners}" owners ENCODING UTF-8)
    foreach(owned ${owners})
      if(owned MATCHES "^([^\t]+)\t([^\t]+)\t(.+)$" AND CMAKE_MATCH_1 STREQUAL inside)
        set(libc_package ${CMAKE_MATCH_2})
        set(libc_package_version ${CMAKE_MATCH_3})
      endif()
    endforeach()
  else()
    execute_process(COMMAND dpkg-query -S ${libc_archive} OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND owner MATCHES "^([^:, ]+(:[a-z0-9]+)?): ")
      set(libc_package ${CMAKE_MATCH_1})
      execute_process(COMMAND dpkg-query -W -f=\${Version} ${libc_package}
        OUTPUT_VARIABLE libc_package_version ERROR_QUIET)
    endif()
  endif()
  if(NOT libc_package MATCHES "^libc6-dev(:|$)")
    message(FATAL_ERROR "PROVA_LIBC_SOURCE: ${libc_archive} is not Debian's libc6-dev (${libc_package}): "
      "its source cannot be named")
  endif()
  set(source_name glibc-${libc_package_version}-source.tar)
  set(PROVA_LIBC_SOURCE_FILE ${PROJECT_BINARY_DIR}/${source_name})
  if(NOT EXISTS ${PROVA_LIBC_SOURCE_FILE})
    execute_process(COMMAND dpkg-query -W -f=\${Version}\t\${db:Status-Status} glibc-source
      OUTPUT_VARIABLE installed ERROR_QUIET)
    if(installed STREQUAL "${libc_package_version}\tinstalled" AND EXISTS /usr/src/glibc/debian)
      set(sources /usr/src)
    else()
      find_program(PROVA_APT_GET apt-get)
      find_program(PROVA_DPKG_DEB dpkg-deb)
      set(fetched ${PROJECT_BINARY_DIR}/debian/glibc-source)
      file(REMOVE_RECURSE ${fetched})
      file(MAKE_DIRECTORY ${fetched})
      if(PROVA_APT_GET AND PROVA_DPKG_DEB)
        execute_process(COMMAND ${PROVA_APT_GET} ${prova_apt_options} download glibc-source=${libc_package_version}
          WORKING_DIRECTORY ${fetched} OUTPUT_QUIET ERROR_QUIET)
      endif()
      file(GLOB deb ${fetched}/glibc-source_*.deb)
      if(NOT deb)
        message(FATAL_ERROR "The source of the C library linked in, glibc-source ${libc_package_version}, "
          "is neither installed nor in the archive: apt-get install glibc-source=${libc_package_version}")
      endif()
      execute_process(COMMAND ${PROVA_DPKG_DEB} -x ${deb} ${fetched}/root COMMAND_ERROR_IS_FATAL ANY)
      file(REMOVE ${deb})
      set(sources ${fetched}/root/usr/src)
    endif()
    find_program(PROVA_TAR tar REQUIRED)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
        ${PROVA_TAR} --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
        --mtime=@${PROVA_SOURCE_DATE_EPOCH} --mode=u=rwX,go=rX
        "--transform=s,^glibc,glibc-${libc_package_version},SH"
        -cf ${PROVA_LIBC_SOURCE_FILE}.new -C ${sources} glibc
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "The C library's source could not be written: ${failed}")
    endif()
    file(RENAME ${PROVA_LIBC_SOURCE_FILE}.new ${PROVA_LIBC_SOURCE_FILE})
    file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/debian/glibc-source)
  endif()
endif()

set(third_party_arguments
  -DMAP=${PROJECT_BINARY_DIR}/prova.map
  -DREADELF=${CMAKE_READELF}
  -DMULTIARCH=${CMAKE_LIBRARY_ARCHITECTURE}
  -DTRIPLET=${compiler_triplet}
  -DCOMPILER_DIR=${compiler_dir}
  -DCOMPILER_NAME=${CMAKE_CXX_COMPILER_ID}
  -DCOMPILER_VERSION=${CMAKE_CXX_COMPILER_VERSION}
  -DLIBC_VERSION=${libc_version}
  -DLIBRARY_PACKAGES=${library_packages}
  -DTARGET_OWNERS=${target_owners}
  -DLIBC_SOURCE=${PROVA_LIBC_SOURCE_FILE}
  -DDEBIAN_PACKAGE=${PROVA_DEBIAN}
  -DNAME=${package_name}
  -DVERSION=${PROJECT_VERSION}
  -DCOMMIT=${commit}
  -DCREATED=${PROVA_RELEASE_TIME}
  -DCOPYRIGHT=${copyright_line}
  -DTOOLS=${tools})
add_custom_command(OUTPUT ${PROVA_NOTICES}
  COMMAND ${CMAKE_COMMAND} -DMODE=notices -DOUTPUT=${PROVA_NOTICES}
    -DPROGRAM=$<TARGET_FILE:prova> -DPROGRAM_NAME=$<TARGET_FILE_NAME:prova>
    ${third_party_arguments} -P ${PROJECT_SOURCE_DIR}/cmake/ThirdParty.cmake
  DEPENDS prova ${PROJECT_SOURCE_DIR}/cmake/ThirdParty.cmake ${PROVA_LIBC_SOURCE_FILE}
  VERBATIM)
add_custom_target(prova_notices ALL DEPENDS ${PROVA_NOTICES})
# The bill, written by the install from the file it installed: a strip
# at install time (cmake --install --strip) is in its checksums.
if(PROVA_SBOM)
  set(bill_arguments "")
  foreach(argument ${third_party_arguments} -DPROGRAM_NAME=prova${CMAKE_EXECUTABLE_SUFFIX})
    string(APPEND bill_arguments "  [==[${argument}]==]\n")
  endforeach()
  set(path_from ROOT)
  if(WIN32)
    set(path_from PREFIX)
  endif()
  if(WIN32)
    set(bill_folder .)
    set(program_folder .)
  elseif(PROVA_DEBIAN)
    set(bill_folder ${CMAKE_INSTALL_DOCDIR})
    set(program_folder ${CMAKE_INSTALL_BINDIR})
  else()
    set(bill_folder ${CMAKE_INSTALL_DOCDIR})
    set(program_folder ${CMAKE_INSTALL_BINDIR})
  endif()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/InstallBill.cmake CONTENT [==[
# Made by the configure: writes the bill of the program just installed.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(program_folder "@program_folder@")
if(NOT IS_ABSOLUTE "${program_folder}")
  set(program_folder "${prefix}/${program_folder}")
endif()
cmake_path(SET program_folder NORMALIZE "${program_folder}")
cmake_path(SET prefix NORMALIZE "${prefix}")
set(program "$ENV{DESTDIR}${program_folder}/prova@CMAKE_EXECUTABLE_SUFFIX@")
# CPack stages a tarball or a zip in its top folder, the install prefix;
# a .deb in DESTDIR.
set(path_from "@path_from@")
if("$ENV{DESTDIR}" STREQUAL "" AND prefix MATCHES "/_CPack_Packages/")
  set(path_from PREFIX)
endif()
if(path_from STREQUAL "ROOT")
  string(REGEX REPLACE "^/+" "" path "${program_folder}/prova@CMAKE_EXECUTABLE_SUFFIX@")
else()
  file(RELATIVE_PATH path "${prefix}" "${program_folder}/prova@CMAKE_EXECUTABLE_SUFFIX@")
endif()
string(REGEX REPLACE "/+" "/" path "${path}")
execute_process(COMMAND "@CMAKE_COMMAND@" -DMODE=sbom "-DOUTPUT=@PROJECT_BINARY_DIR@/installed/prova.spdx.json"
  "-DPROGRAM=${program}" "-DPROGRAM_PATH=${path}"
@bill_arguments@  -P "@PROJECT_SOURCE_DIR@/cmake/ThirdParty.cmake"
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "The bill of materials of ${program} could not be written")
endif()
file(INSTALL DESTINATION "${prefix}/@bill_folder@" TYPE FILE FILES "@PROJECT_BINARY_DIR@/installed/prova.spdx.json")
]==] @ONLY)
endif()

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
  install(FILES ${PROJECT_BINARY_DIR}/CHANGELOG ${PROVA_NOTICES} DESTINATION .)
elseif(PROVA_DEBIAN)
  # Debian wants the manual and the changelog compressed without a time
  # stamp, and the licence as the copyright file, in its own format.
  find_program(PROVA_GZIP gzip REQUIRED)
  set(debian_docs)
  foreach(source ${PROJECT_BINARY_DIR}/prova.1 ${PROJECT_BINARY_DIR}/released/changelog)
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
    ${PROVA_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(TARGETS prova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/prova.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${PROJECT_BINARY_DIR}/CHANGELOG ${PROVA_NOTICES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Where distributions keep a package's licence (Arch, Fedora, openSUSE):
  # not among the documents.
  if(PROVA_LICENSE_DIR)
    install(FILES LICENSE DESTINATION ${PROVA_LICENSE_DIR})
  endif()
endif()
if(PROVA_SBOM)
  install(SCRIPT ${PROJECT_BINARY_DIR}/InstallBill.cmake)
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
# CPack writes these into a CMake file of its own as they are: each
# backslash of the regular expressions doubled for that file.
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.git$" "/prova\\\\.txt$")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(PROVA_DEBIAN AND CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PROVA_DEBIAN_ARCHITECTURE})
  set(CPACK_PROVA_LIBRARY_PACKAGES ${target_library_packages})
  set(CPACK_PROVA_PROGRAM ${PROJECT_BINARY_DIR}/prova)
  set(CPACK_PROVA_SHLIBDEPS ${PROJECT_BINARY_DIR}/debian/shlibdeps)
  set(CPACK_PROVA_CROSS_DEBIAN ON)
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# One program for every architecture's system: a foreign one runs it too.
set(CPACK_PROVA_DEBIAN_MULTI_ARCH foreign)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
