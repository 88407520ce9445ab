# Linux on 32-bit ARM (armhf), cross-built with arm-linux-gnueabihf-g++.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(PROVA_LINUX_TRIPLET arm-linux-gnueabihf)
set(PROVA_QEMU qemu-arm)
set(PROVA_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
