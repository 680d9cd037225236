# Builds 16-bit real-mode programs for MS-DOS on a 386 or later with the host's gcc (or clang):
# -m16 code, freestanding, with our own start-up, linker script and runtime routines in dos/,
# and no C library or libgcc. The result is an .EXE of the small model.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(QUILLO_DOS ON)

if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
if(NOT CMAKE_ASM_COMPILER)
  set(CMAKE_ASM_COMPILER ${CMAKE_CXX_COMPILER})
endif()

# Nothing links before the linker script is known; the compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include(${CMAKE_CURRENT_LIST_DIR}/dos_flags.cmake)
list(JOIN QUILLO_DOS_CXX_FLAGS " " CMAKE_CXX_FLAGS_INIT)
# The program is optimised as a whole (-flto): its code has to fit one 64 KiB segment.
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os -flto -DNDEBUG")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -Os -flto -nostdlib -static -Wl,--gc-sections \
-Wl,--no-check-sections -Wl,--build-id=none")

find_program(QUILLO_DOSBOX dosbox)
