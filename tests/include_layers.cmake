cmake_minimum_required(VERSION 3.25)
# Checks that every layer includes only itself and the layers below it:
#   cmake -DROOT=<source tree> -P tests/include_layers.cmake
# Each folder is listed with the folders its files may include, besides
# their own; inside the model, the folder of its foundations includes neither
# of its two subfolders, and those two do not include each other. The public
# headers (<eis/...>, model/api/include/eis) include the standard library
# alone, for they are installed without the rest of the tree.
set(below_api "solver/elimination;solver/refinement;model/files;model/collocation;model/collocation/assembly;model/collocation/configurations;model/driver")
set(allowed_solver/elimination "")
set(allowed_solver/refinement "solver/elimination")
set(allowed_model/files "")
set(allowed_model/collocation "solver/elimination;solver/refinement;model/files")
set(allowed_model/collocation/assembly "${allowed_model/collocation};model/collocation")
set(allowed_model/collocation/configurations "${allowed_model/collocation};model/collocation")
set(allowed_model/driver "solver/elimination;solver/refinement;model/files;model/collocation;model/collocation/assembly")
set(allowed_model/api/include/eis "")
set(allowed_model/api "${below_api};model/api/include/eis")
set(allowed_model/python "model/api/include/eis")
set(allowed_programs "model/driver;model/collocation/configurations;model/collocation")
set(folders solver/elimination solver/refinement model/files model/collocation
            model/collocation/assembly model/collocation/configurations model/driver
            model/api/include/eis model/api model/python programs)

set(faults 0)
foreach(folder IN LISTS folders)
  file(GLOB sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  if(NOT sources)
    message(SEND_ERROR "${folder}: no sources found")
    math(EXPR faults "${faults} + 1")
  endif()
  foreach(source IN LISTS sources)
    # Headers of the tree by their path from its top, in quotes or angle
    # brackets, and the public headers by <eis/...>; the rest are the
    # system's.
    file(STRINGS "${source}" includes REGEX "^#include [\"<]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include [\"<]([^\">]*)[\">].*" "\\1" included "${line}")
      if(included MATCHES "^eis/")
        set(included "model/api/include/${included}")
      elseif(NOT included MATCHES "^(solver|model|programs|tests|bench|fuzz)/")
        if(line MATCHES "^#include \"")
          set(included "${folder}/${included}")  # beside the file itself
        else()
          continue()
        endif()
      endif()
      get_filename_component(included_folder "${included}" DIRECTORY)
      if(included_folder STREQUAL folder)
        continue()
      endif()
      if(NOT included_folder IN_LIST allowed_${folder})
        file(RELATIVE_PATH name "${ROOT}" "${source}")
        message(SEND_ERROR "${name}: ${line} reaches a layer it may not use")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults EQUAL 0)
  message(STATUS "every include runs downward")
endif()
