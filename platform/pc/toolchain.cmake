# Builds NorvixOS for the bare 32-bit PC with the host's g++ in 32-bit mode
# (Debian's g++-multilib): its static libstdc++ and libgcc, exceptions
# included, run on bare metal once the runtime in this folder supplies the
# few C library calls they make.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER g++)
# Nothing can be run while CMake probes the compiler: link probes as libraries.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# No SIMD state is saved or set up on this machine; the x87 unit is.
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686 -mno-sse -mno-sse2 -mno-mmx -mno-3dnow -fno-pic -fno-pie -fno-stack-protector -fno-threadsafe-statics -ffunction-sections -fdata-sections")
set(NORVIX_PC ON CACHE BOOL "Build the PC kernel" FORCE)
set(NORVIX_TESTS OFF CACHE BOOL "No host tests in the PC build" FORCE)
