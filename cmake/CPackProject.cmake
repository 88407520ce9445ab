# Read by CPack for each package it makes: the release's time and UTC for
# every tool it runs, whatever the caller's environment, and for a .deb of
# another processor its dependencies.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PROVA_SOURCE_DATE_EPOCH})
set(ENV{TZ} UTC)
set(ENV{LC_ALL} C)
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_PROVA_CROSS_DEBIAN)
  include(${CMAKE_CURRENT_LIST_DIR}/CrossDebianDepends.cmake)
endif()
