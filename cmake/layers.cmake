# One library per folder, layered base < gpu < net < work < api < app. tollard_layer(target folder
# allowed...) makes the folder's include check a part of building target: the check
# (cmake/check_layers.cmake) runs whenever a file of the folder changes, and an include of a
# header from a folder above, or beside, fails the build.
function(tollard_layer target folder)
  set(allowed ${ARGN})
  file(GLOB_RECURSE layer_files CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.h ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.cu)
  set(stamp ${PROJECT_BINARY_DIR}/layers/${folder}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DFOLDER=${folder} "-DALLOWED=${allowed}"
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${layer_files} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the includes of ${folder}/"
    VERBATIM)
  if(NOT TARGET tollard_layer_${folder})
    add_custom_target(tollard_layer_${folder} DEPENDS ${stamp})
  endif()
  add_dependencies(${target} tollard_layer_${folder})
endfunction()
