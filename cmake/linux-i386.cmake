# Linux on 32-bit x86, cross-built with i686-linux-gnu-g++.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PROVA_LINUX_TRIPLET i686-linux-gnu)
set(PROVA_QEMU qemu-i386)
set(PROVA_DEBIAN_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
