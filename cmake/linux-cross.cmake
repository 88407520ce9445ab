# Cross-builds for Linux on another processor with Debian's cross compilers;
# the programs run under qemu-user. Included by the toolchain file of each
# processor, which sets PROVA_LINUX_TRIPLET, PROVA_QEMU and
# PROVA_DEBIAN_ARCHITECTURE.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${PROVA_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PROVA_LINUX_TRIPLET}-g++)
set(CMAKE_STRIP ${PROVA_LINUX_TRIPLET}-strip)
set(CMAKE_OBJCOPY ${PROVA_LINUX_TRIPLET}-objcopy)

# The target's own C library as Debian ships it now (libc6-dev:<arch>,
# multiarch, as Debian's cross builds use it), where it is installed, in
# place of the older copy the cross compiler comes with (the *-cross
# packages under /usr/<triplet>): its headers before the cross copy's, its
# start files and libraries (/usr/lib/<multiarch>) first. The C++ headers
# and libraries stay the cross compiler's.
# The multiarch name, which is not always the compiler's (i386-linux-gnu
# for i686-linux-gnu-g++).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
  OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT multiarch)
  set(multiarch ${PROVA_LINUX_TRIPLET})
endif()
set(PROVA_MULTIARCH_LIBC OFF)
if(EXISTS /usr/lib/${multiarch}/libc.so AND EXISTS /usr/include/${multiarch}/bits)
  set(PROVA_MULTIARCH_LIBC ON)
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
      continue()  # the cross copy of the C library's headers
    endif()
    list(APPEND flags -isystem "${real}")
  endforeach()
  list(JOIN flags " " flags)
  set(CMAKE_CXX_FLAGS_INIT "${flags}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-B/usr/lib/${multiarch}/ -L/usr/lib/${multiarch} -L/lib/${multiarch}")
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
