# Renders the manual as man does, and fails on any warning of groff's:
#   cmake -DMAN=<man> -DMANUAL=<prova.1> -P CheckManual.cmake
set(ENV{MANWIDTH} 80)
execute_process(COMMAND ${MAN} --warnings -E UTF-8 -l ${MANUAL}
  OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE failed)
if(failed OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "${MANUAL} does not render cleanly (${failed}):\n${warnings}")
endif()
