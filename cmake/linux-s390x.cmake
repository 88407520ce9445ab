# Linux on big-endian IBM Z (s390x), cross-built with s390x-linux-gnu-g++.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(PROVA_LINUX_TRIPLET s390x-linux-gnu)
set(PROVA_QEMU qemu-s390x)
set(PROVA_DEBIAN_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
