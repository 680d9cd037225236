# The compiler flags of the MS-DOS build, shared by its toolchain file and by the test that
# compiles the core with them on every host. -march=i386: no SSE or cmov, which a real-mode 386
# (and DOSBox) cannot run. -fno-pie: the code sits at fixed addresses in its segment. The path
# buffers take the room of the DOS limits (at most 99 characters), not of a POSIX path, so that
# the stack of the deepest call chain fits beside the data in 64 KiB.
set(QUILLO_DOS_CXX_FLAGS -m16 -march=i386 -fno-pie -fno-pic -ffreestanding -fno-exceptions
    -fno-rtti -fno-threadsafe-statics -fno-stack-protector -fno-asynchronous-unwind-tables
    -fno-unwind-tables -ffunction-sections -fdata-sections -freg-struct-return
    -DQUILLO_PATH_ROOM=128)
