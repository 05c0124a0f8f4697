# Checks the include floors of api/src and app/src: a file may include its own folder and folders on
# lower floors, never one on its own floor or above, so no two folders can include each other.
#   cmake -DROOT=<source dir> -P tools/check_floors.cmake
# Includes are written from the tree's root ("dsp/ComplexFft.h", "model/traces/Trace.h"); one written
# relative to its own file ("../document/CQM40AppDoc.h") or in angle brackets is resolved the way the
# compiler finds it and checked the same. One without a folder (qm_api.h, a header of the same folder)
# and one outside the tree (a system header) are not checked. Every folder of the tree must be on a
# floor here, so a new folder is placed on purpose.

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source dir> -P check_floors.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

# folder:floor, folders named from the tree's root; a subfolder belongs to the folder named above it.
set(API_FLOORS
    base:1 thread:1 gps:1
    dsp:2 usb:2
    settings:3 sim:3
    plan:4
    corrections:5 engines:5
    device:6
    interface:7)
set(APP_FLOORS
    model/base:1
    model/units:2
    model/settings:3 model/audio:3
    model/traces:4
    model/files:5
    model/view:6
    model/document:7
    ui/widgets:8 ui/view:8 ui/audio:8
    ui/dialogs:9 ui/panel:9
    ui/frame:10
    ui/app:11)

set(failures 0)

# Sets `out` to the floor entry ("folder:floor") `path` lies in, or to "" when none does.
function(floor_of path floors out)
  set(best "")
  set(bestLength 0)
  foreach(entry ${floors})
    string(REGEX REPLACE ":[0-9]+$" "" folder "${entry}")
    string(LENGTH "${folder}" length)
    string(FIND "${path}/" "${folder}/" at)
    if(at EQUAL 0 AND length GREATER bestLength)
      set(best "${entry}")
      set(bestLength ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(check_tree tree floors)
  file(GLOB_RECURSE files RELATIVE "${ROOT}/${tree}" "${ROOT}/${tree}/*.h" "${ROOT}/${tree}/*.cpp"
       "${ROOT}/${tree}/*.inc")
  set(bad 0)
  foreach(file ${files})
    get_filename_component(dir "${file}" DIRECTORY)
    if(dir STREQUAL "")
      continue()
    endif()
    floor_of("${dir}" "${floors}" from)
    if(from STREQUAL "")
      message(SEND_ERROR "${tree}/${file}: its folder is on no floor")
      math(EXPR bad "${bad} + 1")
      continue()
    endif()
    string(REGEX REPLACE "^.*:" "" fromFloor "${from}")
    string(REGEX REPLACE ":[0-9]+$" "" fromFolder "${from}")
    file(STRINGS "${ROOT}/${tree}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]*/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" included "${line}")
      # A quoted name is looked for beside the including file first, then from the tree's root; a name
      # starting with ./ or ../ names a place beside the file whether it is there or not. Either way the
      # name is normalised, so "model/traces/../document/Doc.h" is checked as the folder it reaches.
      set(base "${ROOT}/${tree}")
      string(FIND "${line}" "\"" quoted)
      if((quoted GREATER -1 AND EXISTS "${ROOT}/${tree}/${dir}/${included}") OR included MATCHES "^\\.\\.?/")
        set(base "${ROOT}/${tree}/${dir}")
      endif()
      get_filename_component(absolute "${base}/${included}" ABSOLUTE)
      file(RELATIVE_PATH resolved "${ROOT}/${tree}" "${absolute}")
      if(resolved MATCHES "^\\.\\./")
        continue()
      endif()
      get_filename_component(includedDir "${resolved}" DIRECTORY)
      floor_of("${includedDir}" "${floors}" to)
      if(to STREQUAL "")
        continue()
      endif()
      string(REGEX REPLACE "^.*:" "" toFloor "${to}")
      string(REGEX REPLACE ":[0-9]+$" "" toFolder "${to}")
      if(NOT toFolder STREQUAL fromFolder AND NOT toFloor LESS fromFloor)
        message(SEND_ERROR "${tree}/${file} (floor ${fromFloor}) includes ${included} (floor ${toFloor})")
        math(EXPR bad "${bad} + 1")
      endif()
    endforeach()
  endforeach()
  set(failures ${bad} PARENT_SCOPE)
endfunction()

check_tree(api/src "${API_FLOORS}")
set(apiFailures ${failures})
check_tree(app/src "${APP_FLOORS}")
math(EXPR total "${apiFailures} + ${failures}")
if(total GREATER 0)
  message(FATAL_ERROR "${total} include(s) break the floors")
endif()
message(STATUS "include floors hold in api/src and app/src")
