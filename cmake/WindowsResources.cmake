# prova.exe's version resource and application manifest, compiled with the
# toolchain's resource compiler (mingw-w64's windres, or MSVC's rc).
enable_language(RC)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([0-9]+) ([^\n]*)" PROVA_COPYRIGHT "${license}")
set(PROVA_HOLDER "${CMAKE_MATCH_2}")
set(PROVA_MANIFEST ${PROJECT_BINARY_DIR}/prova.manifest)
configure_file(${PROJECT_SOURCE_DIR}/cmake/prova.manifest ${PROVA_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/prova.rc.in ${PROJECT_BINARY_DIR}/prova.rc @ONLY)
target_sources(prova PRIVATE ${PROJECT_BINARY_DIR}/prova.rc)
if(MSVC)
  # The manifest comes with the resource; the linker must not add its own.
  target_link_options(prova PRIVATE /MANIFEST:NO)
endif()
