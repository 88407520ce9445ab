# Linux on ARM64 (aarch64), cross-built with aarch64-linux-gnu-g++.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PROVA_LINUX_TRIPLET aarch64-linux-gnu)
set(PROVA_QEMU qemu-aarch64)
set(PROVA_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
