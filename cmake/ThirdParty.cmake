# Run after the program links (cmake -P): from the linker's map, the
# library files it took code from, the Debian package and version of each,
# and the tools that built it, written as
#   SBOM     an SPDX 2.3 JSON document: the program, its libraries, its
#            build tools and the commit of its sources;
#   NOTICES  the licences of the libraries linked in statically, with the
#            way to rebuild the program against a changed library.
# Arguments: MAP PROGRAM PROGRAM_NAME NAME VERSION COMMIT CREATED COPYRIGHT
# TOOLS (comma-separated) SBOM NOTICES.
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

# The library files the program was linked from: archives a member was
# taken from, objects and shared libraries loaded; the project's own have
# relative paths.
set(static_files "")
set(dynamic_files "")
if(EXISTS ${MAP})
  file(STRINGS ${MAP} map_lines REGEX "^(/[^(]+\\.a)\\(|^LOAD /")
  foreach(line ${map_lines})
    if(line MATCHES "^(/[^(]+\\.a)\\(")
      get_filename_component(path "${CMAKE_MATCH_1}" ABSOLUTE)
      list(APPEND static_files ${path})
    elseif(line MATCHES "^LOAD (/.+\\.(o|obj))$")
      get_filename_component(path "${CMAKE_MATCH_1}" ABSOLUTE)
      list(APPEND static_files ${path})
    elseif(line MATCHES "^LOAD (/.+\\.so(\\.[0-9]+)*)$")
      get_filename_component(path "${CMAKE_MATCH_1}" REALPATH)
      list(APPEND dynamic_files ${path})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES static_files)
  list(REMOVE_DUPLICATES dynamic_files)
endif()

# Packages in first-seen order, with the files each gave and how.
set(packages "")
foreach(kind static dynamic)
  foreach(file ${${kind}_files})
    owner_of(${file} package)
    if(NOT package)
      set(package "unknown")
    endif()
    string(MAKE_C_IDENTIFIER "${package}" id)
    if(NOT package IN_LIST packages)
      list(APPEND packages ${package})
      set(files_${id} "")
      set(kind_${id} ${kind})
    endif()
    get_filename_component(name ${file} NAME)
    list(APPEND files_${id} ${name})
  endforeach()
endforeach()

# One SPDX package element of a Debian package.
function(debian_package_element package supplier_result)
  string(REGEX REPLACE ":.*" "" name "${package}")
  set(version NOASSERTION)
  set(architecture "")
  if(DPKG_QUERY AND NOT package STREQUAL "unknown")
    execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version}\t\${Architecture} ${package}
      OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE failed)
    if(NOT failed AND found MATCHES "^([^\t]+)\t(.*)$")
      set(version ${CMAKE_MATCH_1})
      set(architecture ${CMAKE_MATCH_2})
    endif()
  endif()
  string(REGEX REPLACE "[^A-Za-z0-9.]" "-" id "${name}")
  set(element "    {\n      \"SPDXID\": \"SPDXRef-Package-${id}\",\n      \"name\": \"${name}\",\n")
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
  string(APPEND element "      \"licenseConcluded\": \"NOASSERTION\",\n      \"licenseDeclared\": \"NOASSERTION\",\n")
  string(APPEND element "      \"copyrightText\": \"NOASSERTION\"")
  set(${supplier_result} "${element}" PARENT_SCOPE)
endfunction()

file(SHA1 ${PROGRAM} program_sha1)
file(SHA256 ${PROGRAM} program_sha256)
json_escape("${COPYRIGHT}" copyright)
set(elements "")
set(relationships "    {\n      \"spdxElementId\": \"SPDXRef-DOCUMENT\",\n      \"relationshipType\": \"DESCRIBES\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-prova\"\n    }")
string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-prova\",\n      \"relationshipType\": \"CONTAINS\",\n      \"relatedSpdxElement\": \"SPDXRef-File-program\"\n    }")
set(seen "")
foreach(package ${packages})
  string(MAKE_C_IDENTIFIER "${package}" key)
  debian_package_element(${package} element)
  list(JOIN files_${key} ", " names)
  string(APPEND elements ",\n${element},\n      \"comment\": \"linked ${kind_${key}}ally: ${names}\"\n    }")
  string(REGEX REPLACE ":.*" "" name "${package}")
  string(REGEX REPLACE "[^A-Za-z0-9.]" "-" id "${name}")
  if(kind_${key} STREQUAL "static")
    set(how STATIC_LINK)
  else()
    set(how DYNAMIC_LINK)
  endif()
  string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-prova\",\n      \"relationshipType\": \"${how}\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-${id}\"\n    }")
  list(APPEND seen ${name})
endforeach()
string(REPLACE "," ";" tools "${TOOLS}")
set(tool_ids "")
foreach(tool ${tools})
  owner_of(${tool} package)
  if(NOT package)
    continue()
  endif()
  string(REGEX REPLACE ":.*" "" name "${package}")
  string(REGEX REPLACE "[^A-Za-z0-9.]" "-" id "${name}")
  if(id IN_LIST tool_ids)
    continue()
  endif()
  list(APPEND tool_ids ${id})
  if(NOT name IN_LIST seen)
    list(APPEND seen ${name})
    debian_package_element(${package} element)
    get_filename_component(tool_name ${tool} NAME)
    string(APPEND elements ",\n${element},\n      \"comment\": \"build tool: ${tool_name}\"\n    }")
  endif()
  string(APPEND relationships ",\n    {\n      \"spdxElementId\": \"SPDXRef-Package-${id}\",\n      \"relationshipType\": \"BUILD_TOOL_OF\",\n      \"relatedSpdxElement\": \"SPDXRef-Package-prova\"\n    }")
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
      \"filesAnalyzed\": false,
      \"licenseConcluded\": \"MIT\",
      \"licenseDeclared\": \"MIT\",
      \"copyrightText\": \"${copyright}\"
    }${elements}
  ],
  \"files\": [
    {
      \"SPDXID\": \"SPDXRef-File-program\",
      \"fileName\": \"./${PROGRAM_NAME}\",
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
      \"licenseConcluded\": \"MIT\",
      \"copyrightText\": \"${copyright}\"
    }
  ],
  \"relationships\": [
${relationships}
  ]
}
")

# The notices: for each package whose code is linked in statically, what it
# is and its copyright file as Debian ships it; the C library's licence in
# full, as it asks.
set(notices "Third-party software in ${PROGRAM_NAME}

${PROGRAM_NAME} (prova ${VERSION}, built from git commit ${COMMIT}) is linked
statically with code from the Debian packages below. Their copyright
files follow, as Debian ships them; the files each gave are named.

prova's own code is under the MIT licence (LICENSE). The GNU C Library is
under the GNU Lesser General Public License 2.1 or later; the GCC runtime
libraries (libgcc, libstdc++, libssp) are under the GNU General Public
License 3 with the GCC Runtime Library Exception, which places no
condition on the program they are linked into. The mingw-w64 runtime and
winpthreads of the Windows programs are under the licences named in their
copyright file (Zope Public License 2.1, MIT and others).

To run the program with a changed library, rebuild it from its source
release, prova-${VERSION}.tar.gz, which builds with CMake (see its README),
against the library you changed: the sources of these packages, at these
versions, are at https://snapshot.debian.org/ or from
\"apt-get source <package>=<version>\".
")
set(library_notices "")
set(copyright_files "")
set(lgpl_needed FALSE)
foreach(package ${packages})
  string(MAKE_C_IDENTIFIER "${package}" key)
  if(NOT kind_${key} STREQUAL "static" OR package STREQUAL "unknown")
    continue()
  endif()
  string(REGEX REPLACE ":.*" "" name "${package}")
  execute_process(COMMAND ${DPKG_QUERY} -W -f=\${Version} ${package} OUTPUT_VARIABLE version ERROR_QUIET)
  list(JOIN files_${key} ", " names)
  string(APPEND notices "\n  ${name} ${version}: ${names}")
  if(name MATCHES "^libc6")
    set(lgpl_needed TRUE)
  endif()
  get_filename_component(copyright_file /usr/share/doc/${name}/copyright REALPATH)
  if(EXISTS ${copyright_file} AND NOT copyright_file IN_LIST copyright_files)
    list(APPEND copyright_files ${copyright_file})
    file(READ ${copyright_file} text)
    string(APPEND library_notices "\n\n==== ${name} (/usr/share/doc/${name}/copyright)\n\n${text}")
  endif()
endforeach()
string(APPEND notices "\n${library_notices}")
if(lgpl_needed)
  if(NOT EXISTS /usr/share/common-licenses/LGPL-2.1)
    message(FATAL_ERROR "/usr/share/common-licenses/LGPL-2.1 is missing (Debian's base-files)")
  endif()
  file(READ /usr/share/common-licenses/LGPL-2.1 text)
  string(APPEND notices "\n\n==== GNU Lesser General Public License 2.1\n\n${text}")
endif()
file(WRITE ${NOTICES} "${notices}")
