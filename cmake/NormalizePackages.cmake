# Run by CPack after it made the packages: each is written again in one
# fixed form, so that the same files give the same bytes on any machine.
# CPack's archives keep the order in which the file system lists a folder,
# the builder's owner, a gzip header with the clock's time, zip times in
# the local time zone, and for a .deb ar members dated by the clock and an
# Installed-Size counted from the folders' sizes. Here: members in name
# order, owned by 0/0 (numeric), modes 0755 or 0644, every time the
# release's; gzip without name or time; zip times in UTC; the .deb built by
# dpkg-deb, with Installed-Size as dpkg counts it and Multi-Arch.
set(epoch ${CPACK_PROVA_SOURCE_DATE_EPOCH})

function(require_program variable)
  find_program(${variable} NAMES ${ARGN})
  if(NOT ${variable})
    message(FATAL_ERROR "The packages are written again with ${ARGV1}, which is missing")
  endif()
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: ${failed}")
  endif()
endfunction()

# Folders and programs 0755, the rest 0644, every time the release's.
function(normalize_tree root)
  run(find ${root} -type d -exec chmod 0755 {} +)
  run(find ${root} -type f -perm /111 -exec chmod 0755 {} +)
  run(find ${root} -type f ! -perm /111 -exec chmod 0644 {} +)
  run(find ${root} -exec touch -h -d @${epoch} {} +)
endfunction()

# Installed-Size as dpkg-gencontrol counts it: a file or link takes its
# size rounded up to KiB, anything else 1 KiB.
function(installed_size root result)
  file(GLOB_RECURSE entries RELATIVE ${root} LIST_DIRECTORIES true ${root}/*)
  set(total 1)  # the root folder
  foreach(relative ${entries})
    if(relative MATCHES "^DEBIAN(/|$)")
      continue()
    endif()
    set(entry ${root}/${relative})
    if(IS_SYMLINK ${entry})
      file(READ_SYMLINK ${entry} target)
      string(LENGTH "${target}" size)
    elseif(IS_DIRECTORY ${entry})
      math(EXPR total "${total} + 1")
      continue()
    else()
      file(SIZE ${entry} size)
    endif()
    math(EXPR total "${total} + (${size} + 1023) / 1024")
  endforeach()
  set(${result} ${total} PARENT_SCOPE)
endfunction()

foreach(package ${CPACK_PACKAGE_FILES})
  set(work ${package}.normalize)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  if(package MATCHES "\\.tar\\.gz$")
    require_program(PROVA_TAR tar)
    require_program(PROVA_GZIP gzip)
    run(${CMAKE_COMMAND} -E chdir ${work} ${CMAKE_COMMAND} -E tar xf ${package})
    normalize_tree(${work})
    file(GLOB tops RELATIVE ${work} ${work}/*)
    if(NOT tops)
      message(FATAL_ERROR "${package} unpacked to nothing")
    endif()
    execute_process(
      COMMAND ${PROVA_TAR} --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
        --mtime=@${epoch} -cf - ${tops}
      COMMAND ${PROVA_GZIP} -9n
      WORKING_DIRECTORY ${work}
      OUTPUT_FILE ${package}.new
      RESULTS_VARIABLE results)
    if(NOT results STREQUAL "0;0")
      message(FATAL_ERROR "tar | gzip for ${package}: ${results}")
    endif()
  elseif(package MATCHES "\\.zip$")
    require_program(PROVA_ZIP zip)
    run(${CMAKE_COMMAND} -E chdir ${work} ${CMAKE_COMMAND} -E tar xf ${package})
    normalize_tree(${work})
    # file(GLOB) sorts by bytes, whatever the locale.
    file(GLOB_RECURSE entries RELATIVE ${work} LIST_DIRECTORIES true ${work}/*)
    if(NOT entries)
      message(FATAL_ERROR "${package} unpacked to nothing")
    endif()
    list(JOIN entries "\n" names)
    file(WRITE ${package}.names "${names}\n")
    file(REMOVE ${package}.new)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${PROVA_ZIP} -X -9 -q ${package}.new -@
      WORKING_DIRECTORY ${work}
      INPUT_FILE ${package}.names
      RESULT_VARIABLE failed)
    file(REMOVE ${package}.names)
    if(failed)
      message(FATAL_ERROR "zip for ${package}: ${failed}")
    endif()
  elseif(package MATCHES "\\.deb$")
    require_program(PROVA_DPKG_DEB dpkg-deb)
    set(root ${work}/root)
    run(${PROVA_DPKG_DEB} -R ${package} ${root})
    normalize_tree(${root})
    installed_size(${root} size)
    file(READ ${root}/DEBIAN/control control)
    string(PREPEND control "\n")
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${size}\n" control "${control}")
    if(CPACK_PROVA_DEBIAN_MULTI_ARCH AND NOT control MATCHES "\nMulti-Arch: ")
      string(REGEX REPLACE "\n(Architecture: [^\n]*)\n" "\n\\1\nMulti-Arch: ${CPACK_PROVA_DEBIAN_MULTI_ARCH}\n"
        control "${control}")
    endif()
    string(REGEX REPLACE "^\n" "" control "${control}")
    file(WRITE ${root}/DEBIAN/control "${control}")
    normalize_tree(${root})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
        ${PROVA_DPKG_DEB} --root-owner-group -Zxz --build ${root} ${package}.new
      OUTPUT_QUIET
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-deb --build for ${package}: ${failed}")
    endif()
  else()
    file(REMOVE_RECURSE ${work})
    continue()
  endif()
  file(RENAME ${package}.new ${package})
  file(REMOVE_RECURSE ${work})
endforeach()
