# The three programs for NVIDIA GPUs, built whenever nvcc is found: app/main.cpp, the host
# code of tollard_host (compiled once, by the C++ compiler) and every device unit gpu/*.cu
# compiled by nvcc. They differ only in how their device code is packaged:
#   tollard-rdc   relocatable device code linked with the device runtime, PTX only for the
#                 oldest architecture this toolkit supports; the driver compiles it at load time
#   tollard-ptx   PTX only for that architecture, compiled by the driver at load time
#   tollard-sass  machine code for every real architecture the toolkit supports, no PTX
# The architecture lists are cache settings, so that a different toolkit can build its own.
if(TOLLARD_SANITIZE)
  # The sanitizers instrument host code; nvcc's device link cannot take their link options,
  # and nothing here could run the CUDA programs anyway.
  message(STATUS "TOLLARD_SANITIZE is set: the CUDA programs are not built")
  return()
endif()

include(CheckLanguage)
check_language(CUDA)
if(NOT CMAKE_CUDA_COMPILER)
  message(STATUS "nvcc not found: the CUDA programs are not built")
  return()
endif()

# Every real architecture the toolkit can generate code for, as CMake's "NN-real" entries.
function(tollard_toolkit_real_architectures out)
  execute_process(COMMAND ${CMAKE_CUDA_COMPILER} --list-gpu-code
                  OUTPUT_VARIABLE codes RESULT_VARIABLE status ERROR_QUIET)
  set(archs)
  if(status EQUAL 0)
    string(REGEX MATCHALL "sm_[0-9]+" codes "${codes}")
    foreach(code ${codes})
      string(REPLACE "sm_" "" number ${code})
      list(APPEND archs "${number}-real")
    endforeach()
    list(REMOVE_DUPLICATES archs)
  endif()
  if(NOT archs)
    # What CUDA 13.0 lists.
    set(archs 75-real 80-real 86-real 87-real 88-real 89-real 90-real 100-real 103-real 110-real 120-real 121-real)
  endif()
  set(${out} "${archs}" PARENT_SCOPE)
endfunction()

tollard_toolkit_real_architectures(TOLLARD_TOOLKIT_REAL_ARCHS)
set(TOLLARD_RDC_ARCHITECTURES "75-virtual" CACHE STRING
    "CUDA architectures of tollard-rdc (relocatable device code; PTX only by default)")
set(TOLLARD_PTX_ARCHITECTURES "75-virtual" CACHE STRING
    "CUDA architectures of tollard-ptx (PTX only by default)")
set(TOLLARD_SASS_ARCHITECTURES "${TOLLARD_TOOLKIT_REAL_ARCHS}" CACHE STRING
    "CUDA architectures of tollard-sass (machine code only)")

# enable_language needs some architecture to test the compiler with; the programs set their own.
if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
  set(CMAKE_CUDA_ARCHITECTURES 75-virtual)
endif()
enable_language(CUDA)
# CMake 3.25 does not know nvcc's C++20 switch (nvcc has it since CUDA 12); tell it, so that
# the C++20 of the project applies to the units too.
if(NOT CMAKE_CUDA20_STANDARD_COMPILE_OPTION)
  set(CMAKE_CUDA20_STANDARD_COMPILE_OPTION "-std=c++20")
  set(CMAKE_CUDA20_EXTENSION_COMPILE_OPTION "-std=c++20")
  list(APPEND CMAKE_CUDA_COMPILE_FEATURES cuda_std_20)
endif()
set(CMAKE_CUDA_STANDARD 20)
set(CMAKE_CUDA_STANDARD_REQUIRED ON)
set(CMAKE_CUDA_EXTENSIONS OFF)

file(GLOB TOLLARD_CUDA_UNITS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gpu/*.cu)

function(tollard_cuda_program name architectures relocatable)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/app/main.cpp ${TOLLARD_CUDA_UNITS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${TOLLARD_WARNINGS}>
                                         $<$<COMPILE_LANGUAGE:CUDA>:-Xcompiler=-Wall,-Wextra>)
  set_target_properties(${name} PROPERTIES
    CUDA_ARCHITECTURES "${architectures}"
    CUDA_SEPARABLE_COMPILATION ${relocatable}
    CUDA_RUNTIME_LIBRARY Static)
  target_link_libraries(${name} PRIVATE tollard_host)
  if(relocatable)
    # The device runtime, which no kernel calls but the relocatable build links as it should.
    find_library(TOLLARD_CUDADEVRT cudadevrt HINTS ${CMAKE_CUDA_IMPLICIT_LINK_DIRECTORIES} REQUIRED)
    target_link_libraries(${name} PRIVATE ${TOLLARD_CUDADEVRT})
    set_target_properties(${name} PROPERTIES CUDA_RESOLVE_DEVICE_SYMBOLS ON)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

tollard_cuda_program(tollard-rdc "${TOLLARD_RDC_ARCHITECTURES}" ON)
tollard_cuda_program(tollard-ptx "${TOLLARD_PTX_ARCHITECTURES}" OFF)
tollard_cuda_program(tollard-sass "${TOLLARD_SASS_ARCHITECTURES}" OFF)
