# Read by CPack for each package it makes: the release's time and UTC for
# every tool it runs, whatever the caller's environment, and for a .deb of
# another processor its dependencies.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PROVA_SOURCE_DATE_EPOCH})
set(ENV{TZ} UTC)
# A UTF-8 locale, in which every tool reads and writes any path: in the C
# locale cmake -E tar extracts nothing from a path with a non-ASCII letter.
set(ENV{LC_ALL} C.UTF-8)
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_PROVA_CROSS_DEBIAN)
  include(${CMAKE_CURRENT_LIST_DIR}/CrossDebianDepends.cmake)
endif()
