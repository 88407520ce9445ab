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

# A standalone executable where the system can link one: on Windows no DLL
# beside the .exe, on Linux no dynamic loader before main. macOS links no
# static executables, and not every Linux ships a static C library, so this
# asks the linker first. MSVC's counterpart is the static runtime, which the
# top-level file sets for the whole project.
function(prova_link_static target)
  if(NOT PROVA_STATIC OR MSVC OR APPLE OR PROVA_SANITIZE OR PROVA_FUZZ)
    return()
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX -static PROVA_STATIC_LINKS)
  if(PROVA_STATIC_LINKS)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
