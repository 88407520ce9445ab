# Run with cmake -P: the library files a program took code from (the
# linker's map: archive members and objects, no linker scripts, none of
# the program's own, LTO's temporary objects included), the libraries it
# loads at run time (its own DT_NEEDED entries, readelf), who made each
# (the Debian package and version, where dpkg knows the file; else by the
# file itself: the compiler's own folder holds GCC's runtime, the rest is
# the C library's or mingw-w64's), under which licence, and the tools that
# built it. MODE says what is written to OUTPUT:
#   notices  THIRD-PARTY-NOTICES: the licences of the code linked in, where
#            its source is and how to run the program with a changed library;
#   sbom     an SPDX 2.3 JSON document of the program file PROGRAM, as it
#            is installed (run at install time): its path in the package
#            (PROGRAM_PATH) and checksums, its libraries, its build tools,
#            the commit of its sources and the C library's source file.
# Arguments: MODE OUTPUT MAP PROGRAM PROGRAM_NAME PROGRAM_PATH NAME VERSION
# COMMIT CREATED COPYRIGHT TOOLS (comma-separated) READELF MULTIARCH
# TRIPLET (the compiler's -dumpmachine) COMPILER_DIR (the folder of its
# libgcc) COMPILER_NAME COMPILER_VERSION LIBC_VERSION (the build machine's
# C library, for a build without dpkg) LIBRARY_PACKAGES ("|"-separated
# unpacked .debs of the target's run-time libraries, for another
# processor) TARGET_OWNERS (the unpacked C library's files and their
# packages) LIBC_SOURCE (the C library's source release file, when it is
# linked in statically) DEBIAN_PACKAGE.
cmake_minimum_required(VERSION 3.25)

find_program(DPKG_QUERY dpkg-query)

# The target's C library unpacked into the build tree: its files' packages.
set(target_owners "")
if(TARGET_OWNERS AND EXISTS "${TARGET_OWNERS}")
  file(STRINGS "${TARGET_OWNERS}" target_owners ENCODING UTF-8)
  get_filename_component(target_root "${TARGET_OWNERS}" NAME_WLE)
  get_filename_component(target_root "${TARGET_OWNERS}/../${target_root}" ABSOLUTE)
endif()

# The paths dpkg may know a file by: the file and its real path, and as a
# merged /usr holds files packaged in /lib, both without /usr; none for a
# file of the target's unpacked C library, or without dpkg.
function(owner_candidates file result)
  set(${result} "" PARENT_SCOPE)
  string(FIND "${file}" "${target_root}/" at)
  if((target_owners AND at EQUAL 0) OR NOT DPKG_QUERY)
    return()
  endif()
  get_filename_component(real ${file} REALPATH)
  set(candidates ${file} ${real})
  foreach(path ${file} ${real})
    if(path MATCHES "^/usr(/.*)$")
      list(APPEND candidates ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES candidates)
  set(${result} ${candidates} PARENT_SCOPE)
endfunction()

# Each dpkg-query -S reads every package's file list: the paths are asked
# in one call first. A path's answer is the first line dpkg prints for it,
# a package when that line names one alone (a diversion's line, or one of
# several packages, names none: owner_of tries the path's next form). Only
# plain paths are asked so, as dpkg takes one with *, ?, [ or \ for a
# pattern and prints one with //, /./ or /../ in another form; owner_of
# asks any other alone. Sets owner_known_<MD5 of the path>, and
# owner_<MD5> to its package or nothing.
function(ask_owners)
  set(asked "")
  foreach(path ${ARGN})
    if(path MATCHES "^/[^/]" AND NOT path MATCHES "[][*?\\]|//|/\\.\\.?(/|$)|/$")
      list(APPEND asked ${path})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES asked)
  if(NOT asked)
    return()
  endif()
  # It exits 1 when it knows one path not, and still answers the others.
  execute_process(COMMAND ${DPKG_QUERY} -S ${asked}
    OUTPUT_VARIABLE output ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed MATCHES "^[01]$")
    return()
  endif()
  # No asked path holds these; in a line of another's they would bend the
  # list.
  string(REPLACE ";" "?" output "${output}")
  string(REPLACE "[" "?" output "${output}")
  string(REPLACE "]" "?" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  foreach(line IN LISTS lines)
    string(FIND "${line}" ": " at)
    if(at EQUAL -1)
      continue()
    endif()
    string(SUBSTRING "${line}" 0 ${at} who)
    math(EXPR at "${at} + 2")
    string(SUBSTRING "${line}" ${at} -1 path)
    string(MD5 key "${path}")
    if(NOT path IN_LIST asked OR DEFINED answered_${key})
      continue()
    endif()
    set(answered_${key} ON)
    if(who MATCHES "^[^:, ]+(:[a-z0-9]+)?$")
      set(owner_${key} "${who}" PARENT_SCOPE)
    endif()
  endforeach()
  foreach(path ${asked})
    string(MD5 key "${path}")
    set(owner_known_${key} ON PARENT_SCOPE)
  endforeach()
endfunction()

# The Debian package that holds a file, as "name:architecture\tversion",
# or nothing.
function(owner_of file result)
  set(${result} "" PARENT_SCOPE)
  string(FIND "${file}" "${target_root}/" at)
  if(target_owners AND at EQUAL 0)
    string(LENGTH "${target_root}" length)
    string(SUBSTRING "${file}" ${length} -1 inside)
    foreach(line ${target_owners})
      if(line MATCHES "^([^\t]+)\t([^\t]+)\t(.+)$" AND CMAKE_MATCH_1 STREQUAL inside)
        set(${result} "${CMAKE_MATCH_2}\t${CMAKE_MATCH_3}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    return()
  endif()
  owner_candidates(${file} candidates)
  foreach(path ${candidates})
    string(MD5 key "${path}")
    if(owner_known_${key})
      set(package "${owner_${key}}")
    else()
      set(package "")
      execute_process(COMMAND ${DPKG_QUERY} -S ${path}
        OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT failed AND found MATCHES "^([^:, ]+(:[a-z0-9]+)?): ")
        set(package ${CMAKE_MATCH_1})
      endif()
    endif()
    if(NOT package STREQUAL "")
      # The package's version and architecture, asked once.
      get_property(known GLOBAL PROPERTY prova_package_${package} SET)
      if(NOT known)
        set(owner "")
        execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version}\t\${Architecture} ${package}
          OUTPUT_VARIABLE answer ERROR_QUIET RESULT_VARIABLE failed)
        if(NOT failed AND answer MATCHES "^([^\t]+)\t(.*)$")
          set(version "${CMAKE_MATCH_1}")
          set(architecture "${CMAKE_MATCH_2}")
          string(REGEX REPLACE ":.*" "" name "${package}")
          set(owner "${name}:${architecture}\t${version}")
        endif()
        set_property(GLOBAL PROPERTY prova_package_${package} "${owner}")
      endif()
      get_property(owner GLOBAL PROPERTY prova_package_${package})
      set(${result} "${owner}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# JSON string contents.
function(json_escape text result)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# The library files the program took code from: archives a member was
# taken from, objects loaded. The project's own have relative paths; the
# objects link-time optimization writes of them (*.ltrans.o, under a name
# that changes at every link) are its own too.
set(static_files "")
if(EXISTS "${MAP}")
  file(STRINGS "${MAP}" map_lines ENCODING UTF-8 REGEX "^(/[^(]+\\.a)\\(|^LOAD /")
  foreach(line ${map_lines})
    if(line MATCHES "^(/[^(]+\\.a)\\(")
      get_filename_component(path "${CMAKE_MATCH_1}" ABSOLUTE)
      list(APPEND static_files ${path})
    elseif(line MATCHES "^LOAD (/.+\\.(o|obj))$")
      set(path "${CMAKE_MATCH_1}")
      if(path MATCHES "\\.ltrans\\.o$|\\.ltrans[0-9]+\\.o$")
        continue()
      endif()
      get_filename_component(path "${path}" ABSOLUTE)
      list(APPEND static_files ${path})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES static_files)
endif()

# The libraries the program loads at run time, as it names them.
set(sonames "")
if(READELF AND NOT PROGRAM_NAME MATCHES "\\.exe$")
  execute_process(COMMAND ${READELF} -dW ${PROGRAM} OUTPUT_VARIABLE dynamic ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" entries "${dynamic}")
  foreach(entry ${entries})
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" soname "${entry}")
    list(APPEND sonames ${soname})
  endforeach()
endif()

# The run-time package that holds a library the program loads: one of the
# target's unpacked packages, else the installed one, as
# "name:architecture\tversion", or nothing.
string(REPLACE "|" ";" library_packages "${LIBRARY_PACKAGES}")
set(places lib usr/lib lib64 usr/lib64)
if(MULTIARCH)
  list(PREPEND places lib/${MULTIARCH} usr/lib/${MULTIARCH})
endif()
function(runtime_package_of soname result)
  set(${result} "" PARENT_SCOPE)
  foreach(root ${library_packages})
    foreach(place ${places})
      if(EXISTS "${root}/${place}/${soname}")
        file(STRINGS "${root}/DEBIAN/control" control)
        set(name "")
        set(version "")
        set(architecture "")
        foreach(field ${control})
          if(field MATCHES "^Package: (.*)$")
            set(name ${CMAKE_MATCH_1})
          elseif(field MATCHES "^Version: (.*)$")
            set(version ${CMAKE_MATCH_1})
          elseif(field MATCHES "^Architecture: (.*)$")
            set(architecture ${CMAKE_MATCH_1})
          endif()
        endforeach()
        set(${result} "${name}:${architecture}\t${version}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  foreach(place ${places})
    if(EXISTS "/${place}/${soname}")
      owner_of("/${place}/${soname}" found)
      if(found)
        set(${result} "${found}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# What a file of the link is: GCC's runtime (the compiler's own folder,
# or a runtime library by its name), the C library (glibc's, or musl's),
# mingw-w64's runtime and Windows' import libraries, or other code.
set(gnu_libc OFF)
if(TRIPLET MATCHES "-gnu")
  set(gnu_libc ON)
endif()
function(role_of file result)
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(name "${file}" NAME)
  get_filename_component(folder "${folder}" REALPATH)
  if((COMPILER_DIR AND folder STREQUAL COMPILER_DIR)
      OR name MATCHES "^(libstdc\\+\\+|libsupc\\+\\+|libgcc|libgcc_eh|libgcc_s|libssp|libssp_nonshared|libatomic|libquadmath)(\\.|$)"
      OR name MATCHES "^crt(begin|end|fastmath|prec)")
    set(role gcc)
  elseif(TRIPLET MATCHES "mingw")
    set(role mingw)
  elseif(gnu_libc AND (name MATCHES "^(libc|libm|libmvec|libpthread|libdl|librt|libc_nonshared|libpthread_nonshared|libm-[0-9.]+|libmvec-[0-9.]+)\\.(a|so[.0-9]*)$"
      OR name MATCHES "^([SMgr]|gr)?crt[1in]\\.o$|^ld-linux|^ld64\\.so|^ld\\.so"))
    set(role glibc)
  elseif(TRIPLET MATCHES "-musl" AND name MATCHES "^(libc|crt[1in]|[Sr]crt1)\\.")
    set(role musl)
  else()
    set(role other)
  endif()
  set(${result} ${role} PARENT_SCOPE)
endfunction()

# Each thing the program is made with, first seen first: a Debian package
# (name, architecture, version), or where dpkg knows nothing, the upstream
# library of that role. Each has the files it gave (kind static) or the
# libraries it serves (kind dynamic), and a role.
set(packages "")
macro(add_package name architecture version kind role what)
  set(key "${name}")
  if(NOT "${architecture}" STREQUAL "" AND NOT "${architecture}" STREQUAL "all")
    string(APPEND key "-${architecture}")
  endif()
  if(NOT "${kind}" STREQUAL "static")
    string(APPEND key "-${kind}")
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9.]" "-" key "${key}")
  if(NOT key IN_LIST packages)
    list(APPEND packages ${key})
    set(name_${key} ${name})
    set(version_${key} ${version})
    set(architecture_${key} ${architecture})
    set(kind_${key} ${kind})
    set(role_${key} ${role})
    set(debian_${key} OFF)
    set(what_${key} "")
  endif()
  list(APPEND what_${key} ${what})
endmacro()
# The upstream name and version of a role's library, where no package
# manager names it.
function(upstream_of role name_result version_result)
  if(role STREQUAL "gcc")
    set(${name_result} "GCC runtime libraries" PARENT_SCOPE)
    set(${version_result} "${COMPILER_VERSION}" PARENT_SCOPE)
  elseif(role STREQUAL "glibc")
    set(${name_result} "GNU C Library" PARENT_SCOPE)
    set(${version_result} "${LIBC_VERSION}" PARENT_SCOPE)
  elseif(role STREQUAL "musl")
    set(${name_result} "musl" PARENT_SCOPE)
    set(${version_result} "" PARENT_SCOPE)
  elseif(role STREQUAL "mingw")
    set(${name_result} "mingw-w64" PARENT_SCOPE)
    set(${version_result} "" PARENT_SCOPE)
  else()
    set(${name_result} "other libraries" PARENT_SCOPE)
    set(${version_result} "" PARENT_SCOPE)
  endif()
endfunction()
macro(add_found found kind role what)
  if("${found}" MATCHES "^([^:\t]+):([^\t]*)\t(.+)$")
    add_package(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}" ${kind} ${role} ${what})
    set(debian_${key} ON)
  else()
    upstream_of(${role} upstream upstream_version)
    if(NOT upstream_version)
      set(upstream_version NOASSERTION)
    endif()
    add_package("${upstream}" "" "${upstream_version}" ${kind} ${role} ${what})
  endif()
endmacro()
# The paths of the files linked in, of the libraries loaded and of the
# tools, asked at once.
set(paths "")
foreach(file ${static_files})
  owner_candidates(${file} candidates)
  list(APPEND paths ${candidates})
endforeach()
foreach(soname ${sonames})
  foreach(place ${places})
    if(EXISTS "/${place}/${soname}")
      owner_candidates("/${place}/${soname}" candidates)
      list(APPEND paths ${candidates})
    endif()
  endforeach()
endforeach()
if(MODE STREQUAL "sbom")
  string(REPLACE "," ";" tools "${TOOLS}")
  foreach(tool ${tools})
    owner_candidates(${tool} candidates)
    list(APPEND paths ${candidates})
  endforeach()
endif()
if(paths)
  ask_owners(${paths})
endif()
foreach(file ${static_files})
  owner_of(${file} found)
  role_of(${file} role)
  get_filename_component(file_name ${file} NAME)
  add_found("${found}" static ${role} ${file_name})
endforeach()
foreach(soname ${sonames})
  runtime_package_of(${soname} found)
  role_of(${soname} role)
  add_found("${found}" dynamic ${role} ${soname})
endforeach()

# A DEP-5 copyright file's licence of the files named by the patterns:
# each stanza whose Files: has one of them, its License: as an SPDX
# expression; the licences not on the SPDX list are LicenseRef-<name>,
# their texts collected (as <name>) for the document.
set(extracted "")
function(dep5_license copyright_file patterns result)
  file(READ "${copyright_file}" text)
  string(REPLACE ";" "," text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n\n" text "${text}")
  string(REPLACE "\n\n" ";" stanzas "${text}")
  set(terms "")
  set(spdx_of_expat MIT)
  foreach(stanza ${stanzas})
    if(NOT stanza MATCHES "(^|\n)Files:([^\n]*(\n[ \t][^\n]*)*)")
      continue()
    endif()
    string(REGEX REPLACE "[ \t\n]+" " " files " ${CMAKE_MATCH_2} ")
    set(matches OFF)
    foreach(pattern ${patterns})
      string(FIND "${files}" " ${pattern}" at)
      if(NOT at EQUAL -1)
        set(matches ON)
      endif()
    endforeach()
    if(matches AND stanza MATCHES "(^|\n)License: *([^\n]+)")
      string(STRIP "${CMAKE_MATCH_2}" license)
      string(REPLACE " and " ";" parts "${license}")
      foreach(part ${parts})
        string(STRIP "${part}" part)
        if(part STREQUAL "expat")
          set(id MIT)
        elseif(part MATCHES "^BSD-([23])-clause$")
          set(id BSD-${CMAKE_MATCH_1}-Clause)
        elseif(part STREQUAL "BSD-2-clause-NetBSD")
          set(id BSD-2-Clause)  # the list's BSD-2-Clause-NetBSD, now deprecated for it
        elseif(part MATCHES "^(L?GPL)-([0-9.]+)\\+$")
          set(id ${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-or-later)
          if(NOT id MATCHES "\\.")
            string(REPLACE "-or-later" ".0-or-later" id "${id}")
          endif()
        elseif(part MATCHES "^(ISC|ZPL-2\\.1|MIT|Apache-2\\.0)$")
          set(id ${part})
        else()
          string(REGEX REPLACE "[^A-Za-z0-9.]" "-" id "LicenseRef-${part}")
          set_property(GLOBAL APPEND PROPERTY prova_extracted "${id}|${part}|${copyright_file}")
        endif()
        list(APPEND terms ${id})
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES terms)
  if(NOT terms)
    set(${result} NOASSERTION PARENT_SCOPE)
    return()
  endif()
  list(JOIN terms " AND " expression)
  set(${result} "${expression}" PARENT_SCOPE)
endfunction()

# The licence declared for a thing linked in or a tool: by what its files
# are, not by its package's name (mingw-w64's g++ package holds GCC's
# runtime too).
function(declared_license key result)
  set(role ${role_${key}})
  set(name ${name_${key}})
  if(role STREQUAL "gcc")
    set(license "GPL-3.0-or-later WITH GCC-exception-3.1")
  elseif(role STREQUAL "glibc")
    set(license LGPL-2.1-or-later)
  elseif(role STREQUAL "musl")
    set(license MIT)
  elseif(role STREQUAL "mingw" AND debian_${key} AND EXISTS /usr/share/doc/${name}/copyright)
    # What the program takes of it: the C runtime, winpthreads and the
    # import libraries, under the licences its copyright file names.
    dep5_license(/usr/share/doc/${name}/copyright
      "*;mingw-w64-crt/;mingw-w64-libraries/winpthreads/*;mingw-w64-libraries/winpthreads/src/" license)
  elseif(role STREQUAL "tool" AND name MATCHES "^(g\\+\\+|gcc|cpp|binutils|clang|llvm)")
    set(license GPL-3.0-or-later)
    if(name MATCHES "^(clang|llvm)")
      set(license "Apache-2.0 WITH LLVM-exception")
    endif()
  else()
    set(license NOASSERTION)
  endif()
  set(${result} "${license}" PARENT_SCOPE)
endfunction()

# The build machine's own C library, to name a cross compiler's older copy.
set(host_libc "")
if(DPKG_QUERY)
  execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version} libc6 OUTPUT_VARIABLE host_libc ERROR_QUIET)
endif()

# What is linked in of each role, and the C library's version.
set(libc_static OFF)        # code of the GNU C Library itself, not only its start files
set(libc_files "")
set(libc_version "")
set(libc_key "")
set(gcc_runtime OFF)
set(debian_any OFF)
foreach(key ${packages})
  if(debian_${key})
    set(debian_any ON)
  endif()
  if(NOT kind_${key} STREQUAL "static")
    continue()
  endif()
  if(role_${key} STREQUAL "glibc")
    set(libc_version ${version_${key}})
    set(libc_key ${key})
    foreach(file ${what_${key}})
      list(APPEND libc_files ${file})
      if(NOT file MATCHES "^([SMgr]|gr)?crt[1in]\\.o$|^lib(c|pthread)_nonshared\\.a$")
        set(libc_static ON)
      endif()
    endforeach()
  elseif(role_${key} STREQUAL "gcc")
    set(gcc_runtime ON)
  endif()
endforeach()

# The C library's source, offered with a program it is linked into: the
# release file made from Debian's glibc-source of the version linked.
set(libc_source_name "")
if(LIBC_SOURCE AND libc_static)
  get_filename_component(libc_source_name "${LIBC_SOURCE}" NAME)
  if(NOT libc_source_name MATCHES "^glibc-(.+)-source\\.tar$" OR NOT CMAKE_MATCH_1 STREQUAL libc_version)
    message(FATAL_ERROR "The program links the C library ${libc_version}, the source at hand is ${libc_source_name}")
  endif()
endif()

if(MODE STREQUAL "sbom")
  # One SPDX package element.
  function(package_element key comment result)
    set(name ${name_${key}})
    set(version ${version_${key}})
    set(architecture ${architecture_${key}})
    declared_license(${key} license)
    set(element "    {\n      \"SPDXID\": \"SPDXRef-Package-${key}\",\n      \"name\": \"${name}\",\n")
    string(APPEND element "      \"versionInfo\": \"${version}\",\n")
    if(NOT debian_${key})
      string(APPEND element "      \"supplier\": \"NOASSERTION\",\n")
    else()
      string(APPEND element "      \"supplier\": \"Organization: Debian\",\n")
      string(REPLACE "%" "%25" encoded "${version}")
      string(REPLACE "+" "%2B" encoded "${encoded}")
      string(REPLACE ":" "%3A" encoded "${encoded}")
      string(REPLACE "~" "%7E" encoded "${encoded}")
      set(reference "pkg:deb/debian/${name}@${encoded}")
      if(architecture)
        string(APPEND reference "?arch=${architecture}")
      endif()
      string(APPEND element "      \"externalRefs\": [\n        {\n          \"referenceCategory\": \"PACKAGE-MANAGER\",\n          \"referenceType\": \"purl\",\n          \"referenceLocator\": \"${reference}\"\n        }\n      ],\n")
    endif()
    string(APPEND element "      \"downloadLocation\": \"NOASSERTION\",\n      \"filesAnalyzed\": false,\n")
    string(APPEND element "      \"licenseConcluded\": \"NOASSERTION\",\n      \"licenseDeclared\": \"${license}\",\n")
    string(APPEND element "      \"copyrightText\": \"NOASSERTION\",\n")
    json_escape("${comment}" comment)
    string(APPEND element "      \"comment\": \"${comment}\"\n    }")
    set(${result} "${element}" PARENT_SCOPE)
  endfunction()

  file(SHA1 ${PROGRAM} program_sha1)
  file(SHA256 ${PROGRAM} program_sha256)
  # The package's verification code (SPDX 2.3 clause 7.9): the SHA-1 of its
  # files' SHA-1s in order; the program is its one file.
  string(SHA1 verification_code "${program_sha1}")
  json_escape("${COPYRIGHT}" copyright)
  set(elements "")
  set(relationships "    {\n      \"spdxElementId\": \"SPDXRef-DOCUMENT\",\n      \"relationshipType\": \"DESCRIBES\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-prova\"\n    }")
  string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-prova\",\n      \"relationshipType\": \"CONTAINS\",\n      \"relatedSpdxElement\": \"SPDXRef-File-program\"\n    }")
  set(seen "")
  foreach(key ${packages})
    list(JOIN what_${key} ", " names)
    if(kind_${key} STREQUAL "static")
      set(how STATIC_LINK)
      set(comment "linked in: ${names}")
      if(name_${key} MATCHES "^libc6-dev-.+-cross$" AND host_libc)
        string(APPEND comment "; the cross compiler's own copy of the C library, not libc6-dev of the target at the build machine's version ${host_libc}, which the archive does not hold for this processor")
      endif()
      if(key STREQUAL libc_key AND libc_source_name)
        string(APPEND comment "; its corresponding source is ${libc_source_name}, beside this program in the release")
      endif()
    else()
      set(how DYNAMIC_LINK)
      set(comment "loaded at run time: ${names}")
    endif()
    package_element(${key} "${comment}" element)
    string(APPEND elements ",\n${element}")
    string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-prova\",\n      \"relationshipType\": \"${how}\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-${key}\",\n      \"comment\": \"${names}\"\n    }")
    list(APPEND seen ${key})
  endforeach()
  # The source file of the C library linked in: Debian's glibc-source of
  # that version, as the release offers it.
  if(libc_source_name)
    file(SHA1 "${LIBC_SOURCE}" source_sha1)
    file(SHA256 "${LIBC_SOURCE}" source_sha256)
    string(REPLACE "%" "%25" encoded_libc "${libc_version}")
    string(REPLACE "+" "%2B" encoded_libc "${encoded_libc}")
    string(REPLACE ":" "%3A" encoded_libc "${encoded_libc}")
    string(REPLACE "~" "%7E" encoded_libc "${encoded_libc}")
    string(APPEND elements ",
    {
      \"SPDXID\": \"SPDXRef-Package-glibc-source\",
      \"name\": \"glibc\",
      \"versionInfo\": \"${libc_version}\",
      \"packageFileName\": \"${libc_source_name}\",
      \"supplier\": \"Organization: Debian\",
      \"downloadLocation\": \"NOASSERTION\",
      \"filesAnalyzed\": false,
      \"checksums\": [
        {
          \"algorithm\": \"SHA1\",
          \"checksumValue\": \"${source_sha1}\"
        },
        {
          \"algorithm\": \"SHA256\",
          \"checksumValue\": \"${source_sha256}\"
        }
      ],
      \"externalRefs\": [
        {
          \"referenceCategory\": \"PACKAGE-MANAGER\",
          \"referenceType\": \"purl\",
          \"referenceLocator\": \"pkg:deb/debian/glibc-source@${encoded_libc}?arch=all\"
        }
      ],
      \"primaryPackagePurpose\": \"SOURCE\",
      \"licenseConcluded\": \"NOASSERTION\",
      \"licenseDeclared\": \"LGPL-2.1-or-later\",
      \"copyrightText\": \"NOASSERTION\",
      \"comment\": \"the corresponding source of the C library linked in: Debian's glibc-source ${libc_version}, its upstream tarball and its debian/ folder with the patches, released beside the program\"
    }")
    string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-${libc_key}\",\n      \"relationshipType\": \"GENERATED_FROM\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-glibc-source\"\n    }")
  endif()
  # The tools: the Debian packages of the compiler and the linker, or the
  # compiler by its name and version.
  string(REPLACE "," ";" tools "${TOOLS}")
  set(tool_named OFF)
  foreach(tool ${tools})
    owner_of(${tool} found)
    if(NOT found MATCHES "^([^:\t]+):([^\t]*)\t(.+)$")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(architecture ${CMAKE_MATCH_2})
    set(version ${CMAKE_MATCH_3})
    set(key "${name}")
    if(architecture AND NOT architecture STREQUAL "all")
      string(APPEND key "-${architecture}")
    endif()
    string(REGEX REPLACE "[^A-Za-z0-9.]" "-" key "${key}")
    set(tool_named ON)
    if(NOT key IN_LIST seen)
      list(APPEND seen ${key})
      set(name_${key} ${name})
      set(version_${key} ${version})
      set(architecture_${key} ${architecture})
      set(role_${key} tool)
      set(debian_${key} ON)
      get_filename_component(tool_name ${tool} NAME)
      package_element(${key} "build tool: ${tool_name}" element)
      string(APPEND elements ",\n${element}")
    endif()
    string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-${key}\",\n      \"relationshipType\": \"BUILD_TOOL_OF\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-prova\"\n    }")
  endforeach()
  if(NOT tool_named AND COMPILER_NAME)
    set(key compiler)
    set(name_${key} "${COMPILER_NAME}")
    set(version_${key} "${COMPILER_VERSION}")
    set(architecture_${key} "")
    set(role_${key} tool)
    set(debian_${key} OFF)
    if(COMPILER_NAME STREQUAL "GNU")
      set(name_${key} g++)
    elseif(COMPILER_NAME STREQUAL "Clang")
      set(name_${key} clang)
    endif()
    package_element(${key} "build tool: the compiler" element)
    string(APPEND elements ",\n${element}")
    string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-${key}\",\n      \"relationshipType\": \"BUILD_TOOL_OF\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-prova\"\n    }")
  endif()
  # The texts of the licences that are not on the SPDX list.
  get_property(extracted GLOBAL PROPERTY prova_extracted)
  set(extracted_infos "")
  set(extracted_seen "")
  foreach(entry ${extracted})
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 id)
    list(GET fields 1 dep5_name)
    list(GET fields 2 copyright_file)
    if(id IN_LIST extracted_seen)
      continue()
    endif()
    list(APPEND extracted_seen ${id})
    # Its text: the stanza that gives the licence its text (License: name
    # with lines under it), as the copyright file has it.
    file(READ "${copyright_file}" text)
    string(REGEX REPLACE "\n[ \t]*\n" "\n\n" text "${text}")
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "\n\n" ";" stanzas "${text}")
    set(license_text "")
    foreach(stanza ${stanzas})
      string(REGEX MATCH "(^|\n)License: ${dep5_name}\n(([ \t][^\n]*\n?)+)" found "${stanza}")
      if(found)
        set(license_text "${CMAKE_MATCH_2}")
        break()
      endif()
    endforeach()
    string(REPLACE "<semicolon>" ";" license_text "${license_text}")
    string(REGEX REPLACE "(^|\n)[ \t]\\.?" "\\1" license_text "${license_text}")
    string(STRIP "${license_text}" license_text)
    if(NOT license_text)
      set(license_text "${dep5_name}, as ${copyright_file} names it")
    endif()
    json_escape("${license_text}" license_text)
    string(APPEND extracted_infos ",\n    {\n      \"licenseId\": \"${id}\",\n      \"name\": \"${dep5_name}\",\n      \"extractedText\": \"${license_text}\",\n      \"comment\": \"from ${copyright_file}\"\n    }")
  endforeach()
  set(extracted_section "")
  if(extracted_infos)
    string(REGEX REPLACE "^,\n" "" extracted_infos "${extracted_infos}")
    set(extracted_section "\n  \"hasExtractedLicensingInfos\": [\n${extracted_infos}\n  ],")
  endif()

  set(document "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"${NAME}\",
  \"documentNamespace\": \"@NAMESPACE@\",
  \"creationInfo\": {
    \"created\": \"${CREATED}\",
    \"creators\": [
      \"Organization: The prova developers\",
      \"Tool: CMake-${CMAKE_VERSION}\"
    ]
  },${extracted_section}
  \"packages\": [
    {
      \"SPDXID\": \"SPDXRef-Package-prova\",
      \"name\": \"prova\",
      \"versionInfo\": \"${VERSION}\",
      \"supplier\": \"Organization: The prova developers\",
      \"downloadLocation\": \"NOASSERTION\",
      \"sourceInfo\": \"built from git commit ${COMMIT}\",
      \"filesAnalyzed\": true,
      \"packageVerificationCode\": {
        \"packageVerificationCodeValue\": \"${verification_code}\"
      },
      \"externalRefs\": [
        {
          \"referenceCategory\": \"PACKAGE-MANAGER\",
          \"referenceType\": \"purl\",
          \"referenceLocator\": \"pkg:generic/prova@${VERSION}\"
        }
      ],
      \"primaryPackagePurpose\": \"APPLICATION\",
      \"licenseConcluded\": \"MIT\",
      \"licenseInfoFromFiles\": [
        \"NOASSERTION\"
      ],
      \"licenseDeclared\": \"MIT\",
      \"copyrightText\": \"${copyright}\",
      \"comment\": \"The program is the file analyzed; the documents beside it are not listed.\"
    }${elements}
  ],
  \"files\": [
    {
      \"SPDXID\": \"SPDXRef-File-program\",
      \"fileName\": \"./${PROGRAM_PATH}\",
      \"fileTypes\": [
        \"BINARY\"
      ],
      \"checksums\": [
        {
          \"algorithm\": \"SHA1\",
          \"checksumValue\": \"${program_sha1}\"
        },
        {
          \"algorithm\": \"SHA256\",
          \"checksumValue\": \"${program_sha256}\"
        }
      ],
      \"licenseConcluded\": \"NOASSERTION\",
      \"licenseInfoInFiles\": [
        \"NOASSERTION\"
      ],
      \"copyrightText\": \"${copyright}\"
    }
  ],
  \"relationships\": [
${relationships}
  ]
}
")
  # Each document its own namespace (SPDX 2.3 clause 6.5): named by what it
  # says, so two documents share one only if they are the same document.
  string(SHA256 digest "${document}")
  string(REPLACE "@NAMESPACE@" "https://spdx.org/spdxdocs/${NAME}-${VERSION}-${digest}" document "${document}")
  file(WRITE ${OUTPUT} "${document}")
  return()
endif()

# The notices: what is linked in and under which terms, where the source
# of each library is and how to run the program with a changed one; then
# for each package whose code is linked in, its copyright file as Debian
# ships it (the packages that share one named together), and the C
# library's licence in full.
# A paragraph filled to 72 columns; continued lines start with `indent`.
function(fill text indent result)
  set(lead "")
  if(text MATCHES "^( +)")
    set(lead "${CMAKE_MATCH_1}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  string(STRIP "${text}" text)
  string(ASCII 31 semicolon)  # one character, as wide as the ';' it stands for
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE " " ";" words "${text}")
  set(out "")
  set(line "")
  foreach(word ${words})
    string(LENGTH "${line} ${word}" width)
    if(line STREQUAL "")
      set(line "${lead}${word}")
    elseif(width GREATER 72)
      string(APPEND out "${line}\n")
      set(line "${indent}${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(APPEND out "${line}\n")
  string(REPLACE "${semicolon}" ";" out "${out}")
  set(${result} "${out}" PARENT_SCOPE)
endfunction()
function(paragraph text)
  fill("${text}" "" filled)
  set(notices "${notices}\n${filled}" PARENT_SCOPE)
endfunction()

set(static_list "")
set(dynamic_list "")
foreach(key ${packages})
  list(JOIN what_${key} ", " names)
  set(line "  ${name_${key}}")
  if(architecture_${key} AND NOT architecture_${key} STREQUAL "all")
    string(APPEND line ":${architecture_${key}}")
  endif()
  if(NOT version_${key} STREQUAL "NOASSERTION")
    string(APPEND line " ${version_${key}}")
  endif()
  string(APPEND line ": ${names}")
  declared_license(${key} license)
  if(NOT license STREQUAL "NOASSERTION")
    string(APPEND line " (${license})")
  elseif(NOT debian_${key})
    string(APPEND line " (licence unknown: no package manager names the files)")
  endif()
  fill("${line}" "    " line)
  if(kind_${key} STREQUAL "dynamic")
    string(APPEND dynamic_list "${line}")
  else()
    string(APPEND static_list "${line}")
  endif()
endforeach()

if(debian_any)
  set(from "code from the Debian packages below, linked into it:")
else()
  set(from "code of these libraries, linked into it:")
endif()
set(notices "Third-party software in ${PROGRAM_NAME}\n")
paragraph("${PROGRAM_NAME}, prova ${VERSION}, built from git commit ${COMMIT}, is made of
  prova's own code, under the MIT licence (LICENSE), and of ${from}")
string(APPEND notices "\n${static_list}")
if(dynamic_list)
  paragraph("It loads these libraries of the system at run time; they are not part of it,
    and any compatible version, changed or not, serves in their place:")
  string(APPEND notices "\n${dynamic_list}")
endif()
if(gcc_runtime)
  if(debian_any)
    set(texts "Their terms and the exception's text are in their copyright file below, under
      the heading of each package.")
  else()
    set(texts "Their terms and the exception's text come with GCC (COPYING3 and
      COPYING.RUNTIME in its sources).")
  endif()
  paragraph("GCC's runtime libraries (libgcc, libstdc++, libssp and the crtbegin and crtend
    files) are under the GNU General Public License 3 with the GCC Runtime Library
    Exception 3.1. The exception lets a program compiled by GCC with these libraries
    linked in be conveyed under terms of its own choice; it applies to the program,
    not to the libraries, which stay under their licence. ${texts}")
endif()
list(REMOVE_DUPLICATES libc_files)
list(JOIN libc_files ", " libc_names)
set(relink "To run the program with a changed C library, build the library from that
  source with your changes and relink the program with it: build prova from its
  source release, prova-${VERSION}.tar.gz, with CMake (see its README), against the
  changed library.")
if(libc_files AND NOT libc_static)
  paragraph("Of the GNU C Library (LGPL-2.1-or-later) only its start files are linked in
    (${libc_names}); their sources carry the library's exception, which gives
    \"unlimited permission to link the compiled version of this file with other
    programs, and to distribute those programs without any restriction coming from
    the use of this file\". The library itself is the system's, loaded at run time.")
elseif(libc_static AND libc_source_name)
  paragraph("The GNU C Library ${libc_version} is linked in statically (${libc_names}); it
    is under the GNU Lesser General Public License 2.1 or later, which follows in
    full. Its complete corresponding source is the file ${libc_source_name},
    released beside this program and listed in the release's SHA256SUMS: Debian's
    glibc-source package ${libc_version}, that is the upstream tarball
    glibc-*.tar.xz and Debian's debian/ folder, whose patches (debian/patches,
    applied in the order of debian/patches/series) make the library that was
    linked. ${relink}")
elseif(libc_static)
  paragraph("The GNU C Library is linked in statically (${libc_names}); it is under the GNU
    Lesser General Public License 2.1 or later, which follows in full. Its
    corresponding source is the source of the C library version ${libc_version}
    (Debian's: apt-get source glibc=${libc_version}). ${relink}")
endif()
if(debian_any)
  paragraph("The sources of these packages, at these versions, are Debian's source
    packages: apt-get source <source package>=<version> (the source package of each
    is named by dpkg-query -W -f='\${source:Package}' <package>), or
    https://snapshot.debian.org/. prova's own source is its source release,
    prova-${VERSION}.tar.gz, from the same place as this program.")
else()
  paragraph("prova's own source is its source release, prova-${VERSION}.tar.gz, from the
    same place as this program; the others' are their projects' releases of the
    versions named.")
endif()
# Each package under its own heading; a copyright file that several share
# in full under the first. A .deb names instead the same file as the
# system it installs on has it, from the run-time package of the same
# source (libc6 for the C library's start files, gcc-12-base for GCC's),
# which its dependencies install.
foreach(key ${packages})
  if(NOT kind_${key} STREQUAL "static" OR NOT debian_${key})
    continue()
  endif()
  get_filename_component(copyright_file /usr/share/doc/${name_${key}}/copyright REALPATH)
  if(NOT EXISTS ${copyright_file} AND role_${key} STREQUAL "glibc")
    get_filename_component(copyright_file /usr/share/doc/libc6/copyright REALPATH)
  endif()
  if(NOT EXISTS ${copyright_file})
    continue()
  endif()
  if(DEBIAN_PACKAGE AND name_${key} MATCHES "^libc6-dev")
    string(APPEND notices "\n\n==== ${name_${key}}\n\nIts copyright file is libc6's: /usr/share/doc/libc6/copyright.")
    continue()
  elseif(DEBIAN_PACKAGE AND copyright_file MATCHES "/(gcc-[0-9]+)(-cross)?-base/copyright$")
    set(base ${CMAKE_MATCH_1}-base)  # the cross compiler's is the same file
    string(APPEND notices "\n\n==== ${name_${key}}\n\nIts copyright file is ${base}'s: /usr/share/doc/${base}/copyright.")
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${copyright_file}" file_key)
  if(DEFINED given_${file_key})
    string(APPEND notices "\n\n==== ${name_${key}} (${copyright_file})\n\nThe same copyright file as ${given_${file_key}} above.")
  else()
    set(given_${file_key} ${name_${key}})
    file(READ ${copyright_file} text)
    string(APPEND notices "\n\n==== ${name_${key}} (${copyright_file})\n\n${text}")
  endif()
endforeach()
if(DEBIAN_PACKAGE AND libc_static)
  string(APPEND notices "\n\nThe GNU Lesser General Public License 2.1: /usr/share/common-licenses/LGPL-2.1.\n")
elseif(libc_static)
  set(lgpl "")
  foreach(candidate /usr/share/common-licenses/LGPL-2.1 /usr/share/licenses/glibc/COPYING.LIB /usr/share/licenses/common/LGPL2.1/license.txt)
    if(EXISTS ${candidate})
      set(lgpl ${candidate})
      break()
    endif()
  endforeach()
  if(NOT lgpl)
    message(FATAL_ERROR "The GNU C Library is linked in and no copy of the LGPL 2.1 is at hand "
      "(/usr/share/common-licenses/LGPL-2.1, Debian's base-files)")
  endif()
  file(READ ${lgpl} text)
  string(APPEND notices "\n\n==== GNU Lesser General Public License 2.1 (the GNU C Library)\n\n${text}")
endif()
file(WRITE ${OUTPUT} "${notices}")
