cmake_minimum_required(VERSION 3.25)
# Run at build time (cmake -P) for one folder's library: fails when a file of FOLDER includes a
# project header from a folder that is not in ALLOWED. The folders are layered
#   base  <  gpu  <  net  <  work  <  api  <  app
# and a folder may include headers of its own and of the folders below it only, so the
# dependencies point one way and no cycle can form.
#   -DROOT=<project root> -DFOLDER=<folder> -DALLOWED=<folder;folder...> -DSTAMP=<file to touch>
set(project_folders base gpu net work api app tools tests bench)
file(GLOB_RECURSE files ${ROOT}/${FOLDER}/*.h ${ROOT}/${FOLDER}/*.cpp ${ROOT}/${FOLDER}/*.cu)
set(refused "")
foreach(file ${files})
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" folder "${line}")
    if(folder IN_LIST project_folders AND NOT folder STREQUAL FOLDER AND NOT folder IN_LIST ALLOWED)
      file(RELATIVE_PATH name ${ROOT} ${file})
      string(APPEND refused "  ${name}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(refused)
  message(FATAL_ERROR "${FOLDER}/ may include only ${FOLDER}/ and the folders below it (${ALLOWED})\n"
                      "these includes point upward or sideways:\n${refused}")
endif()
# Generators differ in which output folders they make beforehand (Ninja does, Makefiles do not).
get_filename_component(stamp_folder ${STAMP} DIRECTORY)
file(MAKE_DIRECTORY ${stamp_folder})
file(TOUCH ${STAMP})
