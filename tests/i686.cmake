# The unit tests as a 32-bit x86 program, run under qemu-i386: the portable
# code meets 32-bit sizes and pointers, as on the PC, with the test suite
# around it. GoogleTest is built from Debian's sources for this target.
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686")
set(CMAKE_C_FLAGS_INIT "-m32 -march=i686") # GoogleTest's project checks C too
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
set(NORVIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
