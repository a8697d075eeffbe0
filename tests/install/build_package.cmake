# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package afresh in OUT: cmake -DCPACK=<cpack> -DCONFIG=<CPackConfig.cmake>
# -DOUT=<folder> -P build_package.cmake
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${CONFIG}" -B "${OUT}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cpack failed: ${result}")
endif()
file(GLOB packages "${OUT}/*.deb")
list(LENGTH packages count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} packages instead of one: ${packages}")
endif()
