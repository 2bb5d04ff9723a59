# The fuzz build (TOLLARD_FUZZ=ON, clang only, a build directory of its own: scripts/fuzz.sh
# uses build-fuzz). Everything of ours is compiled with libFuzzer's coverage hooks and under
# AddressSanitizer and UndefinedBehaviorSanitizer, so that the fuzzer sees the branches of the
# parsers it drives and any fault in them stops the run; the targets themselves link
# libFuzzer's main (fuzz/CMakeLists.txt). Included before the libraries are defined.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TOLLARD_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
endif()
if(TOLLARD_SANITIZE)
  message(FATAL_ERROR "TOLLARD_FUZZ brings its own sanitizers; leave TOLLARD_SANITIZE empty")
endif()
set(TOLLARD_FUZZ_SANITIZERS address,undefined)
add_compile_options(-fsanitize=fuzzer-no-link,${TOLLARD_FUZZ_SANITIZERS} -fno-omit-frame-pointer
                    -fno-sanitize-recover=all -g)
add_link_options(-fsanitize=${TOLLARD_FUZZ_SANITIZERS})
