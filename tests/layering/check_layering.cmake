# Checks the layering of src/: every #include "folder/..." of a file must point
# to its own folder or to a folder of a lower layer, so the folders' include
# graph cannot have a circle; and the application object is reached only from
# app/ and main.cpp. Run as: cmake -DSRC=<src folder> -P check_layering.cmake
#
# Layers, lowest first; a folder may include the folders of the layers below.
set(layers
  "platform"
  "calendar"
  "data"
  "net"
  "net/presence"
  "ui"
  "notes"
  "addr"
  "compose"
  "schedule"
  "app"
  ".")
set(errors "")
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
foreach(file IN LISTS files)
  cmake_path(GET file PARENT_PATH folder)
  if(folder STREQUAL "")
    set(folder ".")
  endif()
  list(FIND layers ${folder} own)
  if(own EQUAL -1)
    string(APPEND errors "\n  ${file}: folder ${folder} has no layer")
    continue()
  endif()
  file(STRINGS ${SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"/]+)/.*$" "\\1" target "${line}")
    # A folder inside another is a layer of its own (net/presence).
    string(REGEX REPLACE "^[^\"]*\"([^\"/]+/[^\"/]+)/.*$" "\\1" nested "${line}")
    list(FIND layers "${nested}" nestedLayer)
    if(NOT nested STREQUAL line AND NOT nestedLayer EQUAL -1)
      set(target ${nested})
    endif()
    list(FIND layers ${target} other)
    if(other EQUAL -1 OR other GREATER own OR (other EQUAL own AND NOT target STREQUAL folder))
      string(APPEND errors "\n  ${file} includes ${target}/, which ${folder}/ may not use")
    endif()
  endforeach()
  if(NOT folder MATCHES "^(app|\\.)$")
    file(STRINGS ${SRC}/${file} global REGEX "app/Korvid\\.h|CKorvidApp::Instance")
    if(global)
      string(APPEND errors "\n  ${file} reaches the application object")
    endif()
  endif()
endforeach()
if(errors)
  message(FATAL_ERROR "Layering broken:${errors}")
endif()
list(LENGTH files count)
message(STATUS "Layering holds for ${count} files")
