# Build settings of the project's own targets. Code built along from
# elsewhere (GoogleTest in a cross build) keeps its own warnings.

# Warnings, and warnings as errors when PROVA_WERROR is on (CI sets it).
function(prova_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- $<$<BOOL:${PROVA_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${PROVA_WERROR}>:-Werror>)
  endif()
endfunction()

# The tests' own code, GoogleTest's too, may take options of its own after
# the build type's, PROVA_TEST_CODE_FLAGS (the gate's editions give -Og):
# most of a build with tests is the tests' code, and the program's code
# they test keeps the build type's level. A macro, so that the options are
# those of the folder that calls it.
macro(prova_test_code_options)
  set(PROVA_TEST_CODE_FLAGS "" CACHE STRING "Compiler options for the tests' own code, after the build type's")
  separate_arguments(prova_test_code_flags NATIVE_COMMAND "${PROVA_TEST_CODE_FLAGS}")
  add_compile_options(${prova_test_code_flags})
endmacro()

# How the program links its libraries. PROVA_STATIC: one standalone
# executable where the system can link one (on Windows no DLL beside the
# .exe). Else PROVA_STATIC_RUNTIME: the C++ runtime (libstdc++, libgcc)
# linked in, the C library still the system's. Else everything the
# system's way. macOS links no static executables, and not every Linux
# ships a static C library, so this asks the linker first. MSVC's
# counterpart is the static runtime, which the top-level file sets for the
# whole project. A static link on Linux drops the sections nothing uses
# (--gc-sections): of libstdc++'s members only what the program calls
# stays. The caller's -no-pie gives the plain static link.
function(prova_link_static target)
  if(MSVC OR APPLE OR PROVA_SANITIZE OR PROVA_FUZZ)
    return()
  endif()
  set(unused_sections "")
  if(NOT WIN32)
    set(unused_sections LINKER:--gc-sections)
  endif()
  if(NOT PROVA_STATIC)
    if(PROVA_STATIC_RUNTIME)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc ${unused_sections})
    endif()
    return()
  endif()
  include(CheckLinkerFlag)
  prova_callers_flags()
  # A static PIE keeps address space layout randomization for the program
  # itself; a C library without one (rcrt1.o) gets the plain static link.
  if(NOT WIN32 AND PROVA_STATIC_PIE AND NOT callers_linking MATCHES " -no-pie ")
    check_linker_flag(CXX -static-pie PROVA_STATIC_PIE_LINKS)
  endif()
  check_linker_flag(CXX -static PROVA_STATIC_LINKS)
  if(PROVA_STATIC_PIE_LINKS AND NOT callers_linking MATCHES " -no-pie ")
    # A static PIE relocates itself before main: packed relative relocations
    # take a third off that cost where the linker packs them.
    check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" PROVA_PACKS_RELOCATIONS)
    target_link_options(${target} PRIVATE -static-pie
      $<$<BOOL:${PROVA_PACKS_RELOCATIONS}>:LINKER:-z,pack-relative-relocs> ${unused_sections})
    set_property(TARGET ${target} PROPERTY PROVA_LINKED_STATIC ON)
  elseif(PROVA_STATIC_LINKS)
    target_link_options(${target} PRIVATE -static ${unused_sections})
    set_property(TARGET ${target} PROPERTY PROVA_LINKED_STATIC ON)
  endif()
endfunction()

# The caller's own compile flags (CXXFLAGS, CPPFLAGS, a build type's) and
# link flags (LDFLAGS), each between spaces, with -Wl,-z,lazy read as
# -zlazy, for the choices below to look for.
macro(prova_callers_flags)
  set(callers " ${CMAKE_CXX_FLAGS} ${PROVA_CPPFLAGS} ")
  foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    string(APPEND callers " ${CMAKE_CXX_FLAGS_${config}} ")
  endforeach()
  set(callers_linking " ${CMAKE_EXE_LINKER_FLAGS} ")
  string(REPLACE "," " " callers_linking "${callers_linking}")
  string(REGEX REPLACE " -z +" " -z" callers_linking "${callers_linking}")
endmacro()

# The distribution's hardening of a program and the code linked into it:
# a stack protector, checked C library calls, a read-only relocation table
# bound at start (Linux), a position-independent program (a static PIE
# where the toolchain links one), and on Windows the image flags that let
# the system move it, keep data from running and serve it on a terminal
# server. Left out of the sanitizer and fuzz builds, which bring their own
# checks and interceptors, and from PROVA_HARDEN=OFF. Each is added only
# where the caller's own flags choose nothing of its kind: an explicit
# -fno-stack-protector, -fno-pie, -no-pie, -z lazy, -z norelro or
# -z execstack wins. _FORTIFY_SOURCE needs an optimized build.
function(prova_harden target)
  if(MSVC OR PROVA_SANITIZE OR PROVA_FUZZ OR NOT PROVA_HARDEN)
    return()  # MSVC: /GS, /DYNAMICBASE, /NXCOMPAT and /TSAWARE are its defaults
  endif()
  prova_callers_flags()
  set(compile_options "")
  set(stack_protector "")
  if(NOT callers MATCHES " -f(no-)?stack-protector")
    set(stack_protector -fstack-protector-strong)
  endif()
  list(APPEND compile_options ${stack_protector})
  if(NOT callers MATCHES " -W(no-)?format[ =]")
    list(APPEND compile_options -Wformat)
  endif()
  if(NOT callers MATCHES " -W(no-)?(error=)?format-security ")
    list(APPEND compile_options -Werror=format-security)
  endif()
  if(NOT callers MATCHES "_FORTIFY_SOURCE")
    set(optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    if(callers MATCHES " -O([1-9sz]|fast)? ")
      set(optimized 1)
    endif()
    list(APPEND compile_options "$<${optimized}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  # -fno-pie or -no-pie from the caller: a program at a fixed address.
  set(compile_pie ON)
  set(link_pie ON)
  if(callers MATCHES " -fno-(pie|PIE) " OR callers_linking MATCHES " -no-pie ")
    set(compile_pie OFF)
    set(link_pie OFF)
  elseif(callers MATCHES " -f(pie|PIE) ")
    set(compile_pie OFF)  # chosen already
  endif()
  if(callers_linking MATCHES " -(static-)?pie ")
    set(link_pie OFF)  # chosen already
  endif()
  target_compile_options(${target} PRIVATE ${compile_options})
  get_target_property(type ${target} TYPE)
  # The stack protector's runtime (libssp on Windows) comes with the link,
  # also of whatever links the library.
  if(NOT type STREQUAL "EXECUTABLE")
    if(compile_pie)
      set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    endif()
    target_link_options(${target} INTERFACE ${stack_protector})
    return()
  endif()
  target_link_options(${target} PRIVATE ${stack_protector})
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
    endif()
  elseif(NOT APPLE)
    set(link_options "")
    if(NOT callers_linking MATCHES " -z(no)?relro ")
      list(APPEND link_options -Wl,-z,relro)
    endif()
    if(NOT callers_linking MATCHES " -z(now|lazy) ")
      list(APPEND link_options -Wl,-z,now)
    endif()
    if(NOT callers_linking MATCHES " -z(no)?execstack ")
      list(APPEND link_options -Wl,-z,noexecstack)
    endif()
    if(compile_pie)
      target_compile_options(${target} PRIVATE -fPIE)
    endif()
    if(link_pie)
      # PIE by hand: CMake's own -pie would come after -static-pie and undo it.
      list(APPEND link_options $<$<NOT:$<BOOL:$<TARGET_PROPERTY:PROVA_LINKED_STATIC>>>:-pie>)
    endif()
    target_link_options(${target} PRIVATE ${link_options})
  endif()
endfunction()
