# The build number every output names beside the version: the number of commits up to the checked
# out one, counted when the build is configured, from the source tree alone (never the clock or the
# host), so two builds of one commit name the same build. A tree without its whole git history (no
# checkout, no git, a shallow clone) counts as build 0.
#
# Included, it defines vellumark_build_number(). Run as a script,
#   cmake -DVELLUMARK_SOURCE=<folder> -P cmake/VellumarkBuildNumber.cmake
# it prints the number it finds for <folder>.

# vellumark_build_number(<source folder> <number variable> <files variable>)
# Sets <number variable> to the build number and <files variable> to the git files whose change
# moves it (HEAD, the branch it names or, while that branch is only packed, its folder, and the
# packed branches): configuring again when one of them changes keeps the number current.
function(vellumark_build_number source number_variable files_variable)
  set(number 0)
  set(files "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    # The checkout's own history only: a source folder inside another git tree has none.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --is-shallow-repository --show-toplevel
      WORKING_DIRECTORY ${source} RESULT_VARIABLE status OUTPUT_VARIABLE answers
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(whole FALSE)
    if(status EQUAL 0)
      string(REPLACE "\n" ";" answers "${answers}")
      list(GET answers 0 shallow)
      list(GET answers -1 top)
      file(REAL_PATH "${source}" source_path)
      file(REAL_PATH "${top}" top)
      if(shallow STREQUAL "false" AND top STREQUAL source_path)
        set(whole TRUE)
      endif()
    endif()
    if(whole)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
        WORKING_DIRECTORY ${source} RESULT_VARIABLE status OUTPUT_VARIABLE count
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(status EQUAL 0 AND count MATCHES "^[0-9]+$")
        set(number ${count})
      endif()
      set(paths HEAD packed-refs)
      execute_process(COMMAND ${GIT_EXECUTABLE} symbolic-ref -q HEAD
        WORKING_DIRECTORY ${source} RESULT_VARIABLE status OUTPUT_VARIABLE branch
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(status EQUAL 0 AND branch MATCHES "^refs/")
        list(APPEND paths ${branch})
      endif()
      foreach(path IN LISTS paths)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${path}
          WORKING_DIRECTORY ${source} RESULT_VARIABLE status OUTPUT_VARIABLE file
          OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(status EQUAL 0 AND EXISTS "${file}")
          list(APPEND files ${file})
        elseif(status EQUAL 0 AND path STREQUAL branch)
          # A branch kept only in packed-refs gets its own file at its next commit, in this folder.
          get_filename_component(folder "${file}" DIRECTORY)
          if(EXISTS "${folder}")
            list(APPEND files ${folder})
          endif()
        endif()
      endforeach()
    endif()
  endif()
  set(${number_variable} ${number} PARENT_SCOPE)
  set(${files_variable} ${files} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vellumark_build_number("${VELLUMARK_SOURCE}" number files)
  message(NOTICE "${number}")
endif()
