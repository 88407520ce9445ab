# Cross-builds for Linux on another processor with Debian's cross compilers;
# the programs run under qemu-user. Included by the toolchain file of each
# processor, which sets PROVA_LINUX_TRIPLET and PROVA_QEMU.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${PROVA_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PROVA_LINUX_TRIPLET}-g++)
set(CMAKE_STRIP ${PROVA_LINUX_TRIPLET}-strip)
set(CMAKE_OBJCOPY ${PROVA_LINUX_TRIPLET}-objcopy)

# Static programs need no loader; a dynamic one finds the target's
# libraries under its multiarch root.
find_program(PROVA_QEMU_PROGRAM ${PROVA_QEMU})
if(PROVA_QEMU_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROVA_QEMU_PROGRAM} -L /usr/${PROVA_LINUX_TRIPLET})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${PROVA_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
