# Initial cache for a fuzz build: cmake -C fuzz/sanitizers.cmake ...
# The flags are forced so that a build dir made with an older copy of
# this file picks up its changes on the next configure.
#
# Every object in the build dir gets coverage feedback and the sanitizers,
# not only the harnesses: the faults worth finding are in the libraries,
# and the fuzzer can neither steer into nor catch what it cannot see.
# fuzzer-no-link instruments without pulling in libFuzzer's main; the
# fuzz targets add -fsanitize=fuzzer when they link.
set(PH_FUZZ ON CACHE BOOL "")
set(PH_BUILD_GUI OFF CACHE BOOL "")
set(BUILD_TESTING OFF CACHE BOOL "")

set(_ph_fuzz_flags
    "-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fsanitize=float-cast-overflow -fno-sanitize-recover=all")
set(CMAKE_C_FLAGS "${_ph_fuzz_flags}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "${_ph_fuzz_flags}" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS "-fsanitize=address,undefined -fsanitize=float-cast-overflow" CACHE STRING "" FORCE)
