# Installs the build tree into a scratch prefix and checks that the extension program lands in
# libexec/tavelin. Run as: cmake -DBUILD=<build tree> -DPREFIX=<scratch> -P CheckInstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} --component extension
  RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed: ${result}")
endif()
set(program ${PREFIX}/libexec/tavelin/tavelin-camera-extension)
if(NOT EXISTS ${program} OR IS_DIRECTORY ${program})
  message(FATAL_ERROR "no ${program}")
endif()
execute_process(COMMAND test -x ${program} RESULT_VARIABLE notExecutable)
file(REMOVE_RECURSE ${PREFIX})
if(notExecutable)
  message(FATAL_ERROR "${program} is not executable")
endif()
message(STATUS "installed ${program}")
