# Writes OUT with the version: the project version, and when the sources are
# a git checkout, "+" and what git describe says of them (otherwise what the
# environment's ZDR_COMMIT says, when it is set). Run at every build;
# the file is only rewritten when the text changes.
set(version "${PROJECT_VERSION}")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --always --dirty
    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE described
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND described)
    set(version "${version}+${described}")
  endif()
endif()
# Sources without their .git (a container build) get the commit handed in.
# Only what git describe could say: the version is one word of the ready line.
string(REGEX REPLACE "[^A-Za-z0-9._-]" "" commit "$ENV{ZDR_COMMIT}")
if(version STREQUAL "${PROJECT_VERSION}" AND NOT commit STREQUAL "")
  set(version "${version}+${commit}")
endif()
set(text "// Made by cmake/version.cmake at build time.\n#define ZDR_VERSION \"${version}\"\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUT}" "${text}")
endif()
