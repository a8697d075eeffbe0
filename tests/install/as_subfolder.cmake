# SPDX-License-Identifier: GPL-3.0-or-later
# The project configured as a subfolder of another (add_subdirectory), configuring only: every path
# of its CMake files must lead into its own source and build folders, not the parent's.
# cmake -DSOURCE=<the project's folder> -DWORK=<an empty folder to use> -P as_subfolder.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/parent")
file(WRITE "${WORK}/parent/CMakeLists.txt"
     "cmake_minimum_required(VERSION 3.25)\nproject(Parent LANGUAGES CXX)\nadd_subdirectory(\"${SOURCE}\" aurelix)\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/parent" -B "${WORK}/build" -DCMAKE_BUILD_TYPE=Release
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring as a subfolder failed:\n${out}")
endif()
set(build "${WORK}/build/aurelix")
# Each layer's include folder leads to the layer's sources.
foreach(layer analysis concurrency passby recording platform display measurement report cli app)
    if(NOT EXISTS "${build}/layers/${layer}/${layer}/CMakeLists.txt")
        message(FATAL_ERROR "the include folder of the layer ${layer} does not lead to ${SOURCE}/${layer}")
    endif()
endforeach()
# The package's licence is the project's.
file(STRINGS "${build}/CPackConfig.cmake" licence REGEX "CPACK_RESOURCE_FILE_LICENSE")
if(NOT licence MATCHES "\"${SOURCE}/LICENSE\"")
    message(FATAL_ERROR "the package's licence is not ${SOURCE}/LICENSE: ${licence}")
endif()
file(REMOVE_RECURSE "${WORK}")
