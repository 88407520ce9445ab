# 32-bit Windows, cross-built with mingw-w64. It runs on every Windows.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PROVA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
