# Cross-builds for Linux on another processor with Debian's cross compilers;
# the programs run under qemu-user. Included by the toolchain file of each
# processor, which sets PROVA_LINUX_TRIPLET, PROVA_QEMU and
# PROVA_DEBIAN_ARCHITECTURE.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${PROVA_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PROVA_LINUX_TRIPLET}-g++)
set(CMAKE_STRIP ${PROVA_LINUX_TRIPLET}-strip)
set(CMAKE_OBJCOPY ${PROVA_LINUX_TRIPLET}-objcopy)

# The target's own C library as Debian ships it now (libc6-dev:<arch>), in
# place of the older copy the cross compiler comes with (the *-cross
# packages under /usr/<triplet>): installed multiarch, as Debian's cross
# builds use it, where it is; else the archive's libc6-dev, libc6 and
# linux-libc-dev of the target, fetched (apt-get download) and unpacked
# into the build tree once (PROVA_TARGET_ROOT), as a multiarch package
# must have the build machine's version exactly and the archive does not
# always hold that version for every processor (s390x). Its headers come
# before the compiler's own, its start files and libraries first. The C++
# headers and libraries stay the cross compiler's.
# The multiarch name, which is not always the compiler's (i386-linux-gnu
# for i686-linux-gnu-g++).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
  OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT multiarch)
  set(multiarch ${PROVA_LINUX_TRIPLET})
endif()
# The try_compile projects read this file again: they are told the root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PROVA_TARGET_ROOT)
set(root "")
if(EXISTS /usr/lib/${multiarch}/libc.so AND EXISTS /usr/include/${multiarch}/bits)
  set(PROVA_TARGET_ROOT "")
else()
  if(NOT DEFINED PROVA_TARGET_ROOT)
    set(PROVA_TARGET_ROOT ${CMAKE_BINARY_DIR}/debian/target-root)
  endif()
  set(root ${PROVA_TARGET_ROOT})
  if(root AND NOT EXISTS ${root}.owners)
    find_program(PROVA_APT_GET apt-get)
    find_program(PROVA_DPKG_DEB dpkg-deb)
    set(fetched ${root}.debs)
    file(REMOVE_RECURSE ${root} ${fetched})
    file(MAKE_DIRECTORY ${fetched})
    set(owners "")
    # One apt-get for the three: each start reads the whole package lists.
    include(${CMAKE_CURRENT_LIST_DIR}/AptCache.cmake)
    if(PROVA_APT_GET AND PROVA_DPKG_DEB)
      execute_process(COMMAND ${PROVA_APT_GET} ${prova_apt_options} download libc6-dev:${PROVA_DEBIAN_ARCHITECTURE}
        libc6:${PROVA_DEBIAN_ARCHITECTURE} linux-libc-dev:${PROVA_DEBIAN_ARCHITECTURE}
        WORKING_DIRECTORY ${fetched} OUTPUT_QUIET ERROR_QUIET)
    endif()
    foreach(package libc6-dev libc6 linux-libc-dev)
      file(GLOB deb ${fetched}/${package}_*_${PROVA_DEBIAN_ARCHITECTURE}.deb)
      if(NOT deb)
        set(owners "")
        break()
      endif()
      execute_process(COMMAND ${PROVA_DPKG_DEB} -x ${deb} ${root} COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${PROVA_DPKG_DEB} -f ${deb} Version
        OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      # Which package each library file comes from, for the bill.
      execute_process(COMMAND ${PROVA_DPKG_DEB} --fsys-tarfile ${deb} COMMAND tar -t
        OUTPUT_VARIABLE listed COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "[^\n]+\\.(a|o|so[.0-9]*)\n" files "${listed}")
      foreach(file ${files})
        string(REGEX REPLACE "^\\.?(.*)\n$" "\\1" file "${file}")
        string(APPEND owners "${file}\t${package}:${PROVA_DEBIAN_ARCHITECTURE}\t${version}\n")
      endforeach()
    endforeach()
    file(REMOVE_RECURSE ${fetched})
    if(owners)
      # Links out of the root point into it; linker scripts name its files.
      file(GLOB_RECURSE links LIST_DIRECTORIES false ${root}/*)
      foreach(link ${links})
        if(IS_SYMLINK ${link})
          file(READ_SYMLINK ${link} target)
          if(target MATCHES "^/")
            file(REMOVE ${link})
            file(CREATE_LINK ${root}${target} ${link} SYMBOLIC)
          endif()
        elseif(link MATCHES "\\.so$")
          file(READ ${link} script LIMIT 64)
          if(script MATCHES "^/\\* GNU ld script")
            file(READ ${link} script)
            # Quoted: the build tree's path may hold spaces.
            string(REGEX REPLACE " /(usr/lib/[^ )]+)" " \"${root}/\\1\"" script "${script}")
            string(REGEX REPLACE " /(lib/[^ )]+)" " \"${root}/\\1\"" script "${script}")
            file(WRITE ${link} "${script}")
          endif()
        endif()
      endforeach()
      file(WRITE ${root}.owners "${owners}")
    else()
      file(REMOVE_RECURSE ${root})
      message(WARNING "libc6-dev:${PROVA_DEBIAN_ARCHITECTURE} is neither installed nor fetched (dpkg --add-architecture "
        "${PROVA_DEBIAN_ARCHITECTURE} && apt-get update): building against the cross compiler's own copy")
    endif()
  endif()
  if(NOT EXISTS ${root}.owners)
    set(root "")
    set(PROVA_TARGET_ROOT "")
  endif()
endif()
set(PROVA_MULTIARCH_LIBC OFF)
if(NOT PROVA_TARGET_ROOT AND EXISTS /usr/lib/${multiarch}/libc.so AND EXISTS /usr/include/${multiarch}/bits)
  set(PROVA_MULTIARCH_LIBC ON)
endif()
if(PROVA_MULTIARCH_LIBC OR root)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE failed)
  if(failed OR NOT search MATCHES "#include <...> search starts here:\n(.*)\nEnd of search list")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no include directories")
  endif()
  string(REPLACE "\n" ";" directories "${CMAKE_MATCH_1}")
  set(flags -nostdinc)
  foreach(directory ${directories})
    string(STRIP "${directory}" directory)
    get_filename_component(real "${directory}" REALPATH)
    if(real STREQUAL "/usr/${PROVA_LINUX_TRIPLET}/include")
      # The cross copy of the C library's headers: the target's own instead.
      if(root)
        # Quoted in the flags: the build tree's path may hold spaces.
        list(APPEND flags -isystem "\"${root}/usr/include/${multiarch}\"" -isystem "\"${root}/usr/include\"")
      endif()
      continue()
    endif()
    if(root AND real MATCHES "^/usr/include(/|$)")
      continue()  # the build machine's own
    endif()
    list(APPEND flags -isystem "${real}")
  endforeach()
  list(JOIN flags " " flags)
  set(CMAKE_CXX_FLAGS_INIT "${flags}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT
    "\"-B${root}/usr/lib/${multiarch}/\" \"-L${root}/usr/lib/${multiarch}\" \"-L${root}/lib/${multiarch}\"")
endif()

# Static programs need no loader; a dynamic one finds the target's
# libraries under the cross compiler's root.
find_program(PROVA_QEMU_PROGRAM ${PROVA_QEMU})
if(PROVA_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROVA_QEMU_PROGRAM} -L /usr/${PROVA_LINUX_TRIPLET})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${PROVA_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
