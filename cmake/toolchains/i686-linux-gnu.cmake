# Cross build for 32-bit x86 with Debian's cross compiler
# (g++-i686-linux-gnu); test programs run under qemu-user, which finds the
# target's loader and libraries in the cross compiler's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LUMASPLIT_TRIPLET i686-linux-gnu)
set(LUMASPLIT_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
