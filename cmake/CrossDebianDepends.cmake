# Included by CPackProject.cmake for a .deb of another processor: the
# dependencies, as dpkg-shlibdeps finds them in the target's library
# packages unpacked at configure time.
# In the build tree, one for each build: never shared, never outside it.
set(work ${CPACK_PROVA_SHLIBDEPS})
file(WRITE ${work}/debian/control
  "Source: prova\n\nPackage: prova\nArchitecture: ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}\n")
set(search)
foreach(package ${CPACK_PROVA_LIBRARY_PACKAGES})
  list(APPEND search -S${package})
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}
    dpkg-shlibdeps -O --warnings=0 ${search} ${CPACK_PROVA_PROGRAM}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE errors
  RESULT_VARIABLE failed)
if(failed OR NOT found MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${found}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
