# Cross build for the device: 32-bit ARM, Debian 12 armhf through multiarch
# (the armhf libraries live in /usr/lib/arm-linux-gnueabihf beside the host's).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Test binaries (discovery and runs) go through user-mode emulation. No -L:
# the cross loader under /usr/arm-linux-gnueabihf does not match the
# multiarch libc, and mixing the two breaks every threaded program.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

# GCC notes every function whose argument passing changed in GCC 7.1 on ARM:
# nothing here links against code built by an older compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# pkg-config must see the armhf .pc files only, or it hands out the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
