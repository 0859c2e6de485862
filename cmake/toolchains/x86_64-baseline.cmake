# This machine's own x86-64 build, its programs run under qemu-user on a
# CPU model without FMA or AVX2: glibc then picks the baseline variants of
# its libm functions (log among them) instead of the FMA ones a recent host
# gets, and the thresholds must come out the same. Naming the system makes
# CMake treat this as a cross build, which is what puts the emulator in
# front of every test.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-x86_64 -cpu Nehalem)
