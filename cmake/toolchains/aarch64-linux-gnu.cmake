# Cross build for 64-bit Arm with Debian's cross compiler
# (g++-aarch64-linux-gnu); test programs run under qemu-user, which finds
# the target's loader and libraries in the cross compiler's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LUMASPLIT_TRIPLET aarch64-linux-gnu)
set(LUMASPLIT_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
