# What Debian's cross toolchains share, for LUMASPLIT_TRIPLET: the compilers
# named after the triplet, headers and libraries looked up only under
# /usr/<triplet> (the host's own never match the target), and LUMASPLIT_QEMU
# as the emulator, so that try_run, gtest_discover_tests and ctest run the
# target's programs on this machine.
set(CMAKE_C_COMPILER ${LUMASPLIT_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LUMASPLIT_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LUMASPLIT_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMASPLIT_QEMU} -L /usr/${LUMASPLIT_TRIPLET})
