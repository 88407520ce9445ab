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

# How the program links its libraries. PROVA_STATIC: one standalone
# executable where the system can link one (on Windows no DLL beside the
# .exe). Else PROVA_STATIC_RUNTIME: the C++ runtime (libstdc++, libgcc)
# linked in, the C library still the system's. Else everything the
# system's way. macOS links no static executables, and not every Linux
# ships a static C library, so this asks the linker first. MSVC's
# counterpart is the static runtime, which the top-level file sets for the
# whole project.
function(prova_link_static target)
  if(MSVC OR APPLE OR PROVA_SANITIZE OR PROVA_FUZZ)
    return()
  endif()
  if(NOT PROVA_STATIC)
    if(PROVA_STATIC_RUNTIME)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
    return()
  endif()
  include(CheckLinkerFlag)
  # A static PIE keeps address space layout randomization for the program
  # itself; a C library without one (rcrt1.o) gets the plain static link.
  if(NOT WIN32 AND PROVA_STATIC_PIE)
    check_linker_flag(CXX -static-pie PROVA_STATIC_PIE_LINKS)
  endif()
  check_linker_flag(CXX -static PROVA_STATIC_LINKS)
  if(PROVA_STATIC_PIE_LINKS)
    # A static PIE relocates itself before main: packed relative relocations
    # take a third off that cost where the linker packs them.
    check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" PROVA_PACKS_RELOCATIONS)
    target_link_options(${target} PRIVATE -static-pie
      $<$<BOOL:${PROVA_PACKS_RELOCATIONS}>:LINKER:-z,pack-relative-relocs>)
    set_property(TARGET ${target} PROPERTY PROVA_LINKED_STATIC ON)
  elseif(PROVA_STATIC_LINKS)
    target_link_options(${target} PRIVATE -static)
    set_property(TARGET ${target} PROPERTY PROVA_LINKED_STATIC ON)
  endif()
endfunction()

# The distribution's hardening of a program and the code linked into it:
# a stack protector, checked C library calls, a read-only relocation table
# bound at start (Linux), a position-independent program (a static PIE
# where the toolchain links one), and on Windows the image flags that let
# the system move it, keep data from running and serve it on a terminal
# server. Left out of the sanitizer and fuzz builds, which bring their own
# checks and interceptors, and from PROVA_HARDEN=OFF. _FORTIFY_SOURCE needs
# an optimized build, and the caller's own level (CXXFLAGS, CPPFLAGS) wins.
function(prova_harden target)
  if(MSVC OR PROVA_SANITIZE OR PROVA_FUZZ OR NOT PROVA_HARDEN)
    return()  # MSVC: /GS, /DYNAMICBASE, /NXCOMPAT and /TSAWARE are its defaults
  endif()
  set(callers "${CMAKE_CXX_FLAGS} ${PROVA_CPPFLAGS}")
  foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
    string(APPEND callers " ${CMAKE_CXX_FLAGS_${config}}")
  endforeach()
  set(options -fstack-protector-strong -Wformat -Werror=format-security)
  if(NOT callers MATCHES "_FORTIFY_SOURCE")
    set(optimized "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    if("${CMAKE_CXX_FLAGS} " MATCHES "(^| )-O([1-9sz]|fast)? ")
      set(optimized 1)
    endif()
    list(APPEND options "$<${optimized}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  target_compile_options(${target} PRIVATE ${options})
  get_target_property(type ${target} TYPE)
  # The stack protector's runtime (libssp on Windows) comes with the link,
  # also of whatever links the library.
  if(NOT type STREQUAL "EXECUTABLE")
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} INTERFACE -fstack-protector-strong)
    return()
  endif()
  target_link_options(${target} PRIVATE -fstack-protector-strong)
  if(WIN32)
    target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
    endif()
  elseif(NOT APPLE)
    # PIE by hand: CMake's own -pie would come after -static-pie and undo it.
    target_compile_options(${target} PRIVATE -fPIE)
    target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack
      $<$<NOT:$<BOOL:$<TARGET_PROPERTY:PROVA_LINKED_STATIC>>>:-pie>)
  endif()
endfunction()
