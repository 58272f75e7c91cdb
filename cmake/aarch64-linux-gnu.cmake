# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu (and
# libc6-dev-arm64-cross), whose programs run under qemu-user:
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The engine has no SSE2 there, so this build compiles and runs its portable
# code on a second instruction set and a second code generator. glibc's acos
# and atan are the same generic code on both, so the outputs must equal those
# of the x86-64 build bit for bit (tests/windows/golden_outputs.txt).
# Floating-point flags come from cmake/bit_exact.cmake, as for every build;
# GCC for aarch64 also contracts a*b+c into fused multiply-adds by default,
# which -ffp-contract=off stops.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VECSPAN_ARM64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${VECSPAN_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VECSPAN_ARM64_TRIPLET}-g++)

set(VECSPAN_ARM64_SYSROOT /usr/${VECSPAN_ARM64_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${VECSPAN_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Debian's qemu-user, which finds the target's loader and C
# library in the cross sysroot.
find_program(VECSPAN_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VECSPAN_QEMU_AARCH64} -L ${VECSPAN_ARM64_SYSROOT})
