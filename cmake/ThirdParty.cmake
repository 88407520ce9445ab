# Run after the program links (cmake -P): the library files it took code
# from (the linker's map: archive members and objects, no linker scripts),
# the libraries it loads at run time (its own DT_NEEDED entries, readelf),
# the Debian package and version of each, and the tools that built it,
# written as
#   SBOM     an SPDX 2.3 JSON document: the program (its path in the package
#            and checksums), its libraries, its build tools and the commit
#            of its sources;
#   NOTICES  the licences of the code linked in, where its source is and
#            how to run the program with a changed library.
# Arguments: MAP PROGRAM PROGRAM_NAME PROGRAM_PATH NAME VERSION COMMIT
# CREATED COPYRIGHT TOOLS (comma-separated) SBOM NOTICES READELF MULTIARCH
# LIBRARY_PACKAGES ("|"-separated unpacked .debs of the target's run-time
# libraries, for another processor) DEBIAN_PACKAGE.
cmake_minimum_required(VERSION 3.25)

find_program(DPKG_QUERY dpkg-query)

# The Debian package that holds a file, as "name:architecture", or nothing.
function(owner_of file result)
  set(${result} "" PARENT_SCOPE)
  if(NOT DPKG_QUERY)
    return()
  endif()
  get_filename_component(real ${file} REALPATH)
  # The path as dpkg knows it: a merged /usr holds files packaged in /lib.
  set(candidates ${file} ${real})
  foreach(path ${file} ${real})
    if(path MATCHES "^/usr(/.*)$")
      list(APPEND candidates ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES candidates)
  foreach(path ${candidates})
    execute_process(COMMAND ${DPKG_QUERY} -S ${path}
      OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT failed AND found MATCHES "^([^:, ]+(:[a-z0-9]+)?): ")
      set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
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
# taken from, objects loaded; the project's own have relative paths.
set(static_files "")
if(EXISTS ${MAP})
  file(STRINGS ${MAP} map_lines REGEX "^(/[^(]+\\.a)\\(|^LOAD /")
  foreach(line ${map_lines})
    if(line MATCHES "^(/[^(]+\\.a)\\(")
      get_filename_component(path "${CMAKE_MATCH_1}" ABSOLUTE)
      list(APPEND static_files ${path})
    elseif(line MATCHES "^LOAD (/.+\\.(o|obj))$")
      get_filename_component(path "${CMAKE_MATCH_1}" ABSOLUTE)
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
function(runtime_package_of soname result)
  set(${result} "" PARENT_SCOPE)
  set(places lib usr/lib lib64 usr/lib64)
  if(MULTIARCH)
    list(PREPEND places lib/${MULTIARCH} usr/lib/${MULTIARCH})
  endif()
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
      owner_of("/${place}/${soname}" package)
      if(package)
        package_version(${package} version architecture)
        string(REGEX REPLACE ":.*" "" name "${package}")
        set(${result} "${name}:${architecture}\t${version}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# An installed package's version and architecture, or NOASSERTION.
function(package_version package version_result architecture_result)
  set(${version_result} NOASSERTION PARENT_SCOPE)
  set(${architecture_result} "" PARENT_SCOPE)
  if(DPKG_QUERY AND NOT package STREQUAL "unknown")
    execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version}\t\${Architecture} ${package}
      OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND found MATCHES "^([^\t]+)\t(.*)$")
      set(${version_result} ${CMAKE_MATCH_1} PARENT_SCOPE)
      set(${architecture_result} ${CMAKE_MATCH_2} PARENT_SCOPE)
    endif()
  endif()
endfunction()

# Packages in first-seen order (name, architecture, version), with the
# files each gave or the libraries it serves, and how.
set(packages "")
macro(add_package package version architecture kind what)
  string(REGEX REPLACE ":.*" "" pname "${package}")
  set(key "${pname}")
  if(NOT "${architecture}" STREQUAL "" AND NOT "${architecture}" STREQUAL "all")
    string(APPEND key "-${architecture}")
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9.]" "-" key "${key}")
  if(NOT key IN_LIST packages)
    list(APPEND packages ${key})
    set(name_${key} ${pname})
    set(version_${key} ${version})
    set(architecture_${key} ${architecture})
    set(kind_${key} ${kind})
    set(what_${key} "")
  endif()
  list(APPEND what_${key} ${what})
endmacro()
foreach(file ${static_files})
  owner_of(${file} package)
  if(NOT package)
    set(package unknown)
  endif()
  package_version(${package} version architecture)
  get_filename_component(file_name ${file} NAME)
  add_package(${package} "${version}" "${architecture}" static ${file_name})
endforeach()
foreach(soname ${sonames})
  runtime_package_of(${soname} found)
  if(found MATCHES "^([^\t]+)\t(.*)$")
    set(package ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    string(REGEX REPLACE "^[^:]*:" "" architecture "${package}")
    add_package(${package} "${version}" "${architecture}" dynamic ${soname})
  else()
    add_package(unknown NOASSERTION "" dynamic ${soname})
  endif()
endforeach()

# The licence Debian's copyright file declares for the packages linked in
# and the tools, by package name.
function(declared_license name result)
  if(name MATCHES "^libc6")
    set(license LGPL-2.1-or-later)
  elseif(name MATCHES "^lib(stdc\\+\\+|gcc|ssp)")
    set(license "GPL-3.0-or-later WITH GCC-exception-3.1")
  elseif(name MATCHES "^(g\\+\\+|gcc|cpp|binutils)")
    set(license GPL-3.0-or-later)
  else()
    set(license NOASSERTION)
  endif()
  set(${result} "${license}" PARENT_SCOPE)
endfunction()

# One SPDX package element of a Debian package.
function(debian_package_element key name version architecture comment result)
  declared_license("${name}" license)
  set(element "    {\n      \"SPDXID\": \"SPDXRef-Package-${key}\",\n      \"name\": \"${name}\",\n")
  string(APPEND element "      \"versionInfo\": \"${version}\",\n")
  if(version STREQUAL "NOASSERTION")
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
  string(APPEND element "      \"comment\": \"${comment}\"\n    }")
  set(${result} "${element}" PARENT_SCOPE)
endfunction()

# The build machine's own C library, to name a cross compiler's older copy.
set(host_libc "")
if(DPKG_QUERY)
  execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version} libc6 OUTPUT_VARIABLE host_libc ERROR_QUIET)
endif()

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
  else()
    set(how DYNAMIC_LINK)
    set(comment "loaded at run time: ${names}")
  endif()
  debian_package_element(${key} ${name_${key}} ${version_${key}} "${architecture_${key}}" "${comment}" element)
  string(APPEND elements ",\n${element}")
  string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-prova\",\n      \"relationshipType\": \"${how}\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-${key}\",\n      \"comment\": \"${names}\"\n    }")
  list(APPEND seen ${key})
endforeach()
string(REPLACE "," ";" tools "${TOOLS}")
foreach(tool ${tools})
  owner_of(${tool} package)
  if(NOT package)
    continue()
  endif()
  package_version(${package} version architecture)
  string(REGEX REPLACE ":.*" "" name "${package}")
  set(key "${name}")
  if(architecture AND NOT architecture STREQUAL "all")
    string(APPEND key "-${architecture}")
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9.]" "-" key "${key}")
  if(key IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${key})
  get_filename_component(tool_name ${tool} NAME)
  debian_package_element(${key} ${name} ${version} "${architecture}" "build tool: ${tool_name}" element)
  string(APPEND elements ",\n${element}")
  string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-${key}\",\n      \"relationshipType\": \"BUILD_TOOL_OF\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-prova\"\n    }")
endforeach()

file(WRITE ${SBOM} "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"${NAME}\",
  \"documentNamespace\": \"https://spdx.org/spdxdocs/${NAME}-${COMMIT}\",
  \"creationInfo\": {
    \"created\": \"${CREATED}\",
    \"creators\": [
      \"Organization: The prova developers\",
      \"Tool: CMake-${CMAKE_VERSION}\"
    ]
  },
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
# The notices: what is linked in and under which terms, where the source
# of each library is and how to run the program with a changed one; then
# for each package whose code is linked in, its copyright file as Debian
# ships it (the packages that share one named together), and the C
# library's licence in full.
set(static_list "")
set(dynamic_list "")
set(libc_static FALSE)
set(libc_start_only TRUE)
set(gcc_runtime FALSE)
set(libc_version "")
foreach(key ${packages})
  if(name_${key} STREQUAL "unknown")
    continue()
  endif()
  list(JOIN what_${key} ", " names)
  set(line "\n  ${name_${key}}")
  if(architecture_${key} AND NOT architecture_${key} STREQUAL "all")
    string(APPEND line ":${architecture_${key}}")
  endif()
  string(APPEND line " ${version_${key}}: ${names}")
  if(kind_${key} STREQUAL "dynamic")
    string(APPEND dynamic_list "${line}")
    continue()
  endif()
  string(APPEND static_list "${line}")
  if(name_${key} MATCHES "^libc6")
    set(libc_static TRUE)
    set(libc_version ${version_${key}})
    foreach(file ${what_${key}})
      if(NOT file MATCHES "^(S|M|g|r)?crt[1in]\\.o$|^libc_nonshared\\.a$")
        set(libc_start_only FALSE)
      endif()
    endforeach()
  elseif(name_${key} MATCHES "^lib(stdc\\+\\+|gcc|ssp)")
    set(gcc_runtime TRUE)
  endif()
endforeach()

set(notices "Third-party software in ${PROGRAM_NAME}

${PROGRAM_NAME}, prova ${VERSION}, built from git commit
${COMMIT},
is made of prova's own code, under the MIT licence (LICENSE), and of code
from the Debian packages below, linked into it:
${static_list}
")
if(dynamic_list)
  string(APPEND notices "
It loads these libraries of the system at run time; they are not part of
it, and any compatible version, changed or not, serves in their place:
${dynamic_list}
")
endif()
if(gcc_runtime)
  string(APPEND notices "
GCC's runtime libraries (libgcc, libstdc++, libssp) are under the GNU
General Public License 3 with the GCC Runtime Library Exception 3.1. The
exception lets a program compiled by GCC with these libraries linked in be
conveyed under terms of its own choice; it applies to the program, not to
the libraries, which stay under their licence. Their terms and the
exception's text are in their copyright file below, under the heading of
each package.
")
endif()
if(libc_static AND libc_start_only)
  string(APPEND notices "
Of the GNU C Library (LGPL-2.1-or-later) only the start files and
libc_nonshared.a are linked in; their sources carry the library's
exception, which gives \"unlimited permission to link the compiled version
of this file with other programs, and to distribute those programs without
any restriction coming from the use of this file\". The library itself is
the system's libc.so.6, loaded at run time.
")
elseif(libc_static)
  string(APPEND notices "
The GNU C Library is linked in statically; it is under the GNU Lesser
General Public License 2.1 or later, which follows in full. Its
corresponding source is Debian's source package glibc ${libc_version}
(its .dsc, orig and debian tarballs: apt-get source glibc=${libc_version}).
To run the program with a changed C library, build the C library from
that source with your changes and relink the program with it: build prova
from its source release, prova-${VERSION}.tar.gz, with CMake (see its
README), against the changed library.
")
endif()
string(APPEND notices "
The sources of these packages, at these versions, are Debian's source
packages: apt-get source <source package>=<version> (the source package of
each is named by dpkg-query -W -f='\${source:Package}' <package>), or
https://snapshot.debian.org/. prova's own source is its source release,
prova-${VERSION}.tar.gz, from the same place as this program.
")
# Each package under its own heading; a copyright file that several share
# in full under the first. A .deb names instead the same file as the
# system it installs on has it, from the run-time package of the same
# source (libc6 for the C library's start files, gcc-12-base for GCC's),
# which its dependencies install.
set(given "")
foreach(key ${packages})
  if(NOT kind_${key} STREQUAL "static" OR name_${key} STREQUAL "unknown")
    continue()
  endif()
  get_filename_component(copyright_file /usr/share/doc/${name_${key}}/copyright REALPATH)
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
  set(libc_static FALSE)  # named, not copied
endif()
if(libc_static)
  if(NOT EXISTS /usr/share/common-licenses/LGPL-2.1)
    message(FATAL_ERROR "/usr/share/common-licenses/LGPL-2.1 is missing (Debian's base-files)")
  endif()
  file(READ /usr/share/common-licenses/LGPL-2.1 text)
  string(APPEND notices "\n\n==== GNU Lesser General Public License 2.1 (the GNU C Library)\n\n${text}")
endif()
file(WRITE ${NOTICES} "${notices}")
