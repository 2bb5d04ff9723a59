# The CPU build's device code: the CPU device (gpu/device/*.cpp) and every device unit
# (gpu/*.cu) compiled by the C++ compiler against it. A source's language is fixed per
# directory, so each unit is reached through a one-line .cpp that includes it; those wrappers
# are generated here in the build directory, and the glob picks up a new unit at the next
# build without any edit to this file.
file(GLOB TOLLARD_CPU_DEVICE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gpu/device/*.cpp)
file(GLOB TOLLARD_DEVICE_UNITS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/gpu/*.cu)

set(TOLLARD_CPU_UNIT_WRAPPERS)
foreach(unit ${TOLLARD_DEVICE_UNITS})
  get_filename_component(unit_name ${unit} NAME_WE)
  set(wrapper ${PROJECT_BINARY_DIR}/cpu_units/${unit_name}.cpp)
  # file(CONFIGURE) rewrites the wrapper only when its text changes, so nothing rebuilds
  # for nothing; the unit itself is tracked as the wrapper's include.
  file(CONFIGURE OUTPUT ${wrapper} CONTENT "#include \"${unit}\"\n" @ONLY)
  list(APPEND TOLLARD_CPU_UNIT_WRAPPERS ${wrapper})
endforeach()

# Wrappers of units that no longer exist go, so the build directory mirrors gpu/.
file(GLOB TOLLARD_OLD_WRAPPERS ${PROJECT_BINARY_DIR}/cpu_units/*.cpp)
foreach(old ${TOLLARD_OLD_WRAPPERS})
  if(NOT old IN_LIST TOLLARD_CPU_UNIT_WRAPPERS)
    file(REMOVE ${old})
  endif()
endforeach()

add_library(tollard_gpu_cpu OBJECT ${TOLLARD_CPU_DEVICE_SOURCES} ${TOLLARD_CPU_UNIT_WRAPPERS})
target_include_directories(tollard_gpu_cpu PUBLIC ${PROJECT_SOURCE_DIR})
# The runtime facade (gpu/device/cuda_api.h) refuses to compile without nvcc or this definition:
# what links the CPU device may include it, host code of tollard_host may not.
target_compile_definitions(tollard_gpu_cpu PUBLIC TOLLARD_CPU_DEVICE_BUILD)
target_compile_options(tollard_gpu_cpu PRIVATE ${TOLLARD_WARNINGS})
# The kernels are long unrolled functions whose speed hangs on where they start: at GCC's
# 16-byte default, an unrelated change elsewhere in the program once left the AVX-512 SHA-512
# kernel 2.5 times slower (one thread of benchmark mode 1,560 against 1,780 khash/s, with the
# same kernel code at another address). Each kernel starts on a 64-byte line.
if(NOT MSVC)
  target_compile_options(tollard_gpu_cpu PRIVATE -falign-functions=64)
endif()
# The fast paths instantiate the kernels' templates on vector words inside functions compiled
# for their processor features (GCC's target attribute with flatten, which inlines them there);
# g++ still notes the ABI a vector return would have in a function without those features,
# which no call takes.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tollard_gpu_cpu PRIVATE -Wno-psabi)
endif()
target_link_libraries(tollard_gpu_cpu PUBLIC Threads::Threads tollard_hash tollard_base)
tollard_layer(tollard_gpu_cpu gpu base)

# Under AddressSanitizer the units' kernels, long unrolled chains over arrays of lanes, took
# GCC up to 25 minutes each to compile, nearly all of it in the use-after-scope checks of
# those arrays at -O2. The units keep every other check (heap, stack and global bounds, and
# every UndefinedBehaviorSanitizer check) at -O1, and compile in about a minute.
if(TOLLARD_SANITIZE MATCHES "address")
  set_source_files_properties(${TOLLARD_CPU_UNIT_WRAPPERS} PROPERTIES
    COMPILE_OPTIONS "-O1;-fno-sanitize-address-use-after-scope")
endif()
