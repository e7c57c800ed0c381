# The warnings every target of the project is built with. clang's -Wconversion
# also takes in -Wsign-conversion, which GCC's does not: turned back off so that
# code clean under one compiler is clean under the other. Included by the
# top-level project and by platform/ when another project adds that alone.
include_guard(GLOBAL)
option(SHADEKIT_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (always so under CI)" OFF)
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wpedantic -Wconversion $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>)
# CI (CI set in the environment, as CI services do) always builds with warnings as errors.
if(SHADEKIT_WARNINGS_AS_ERRORS OR NOT "$ENV{CI}" STREQUAL "")
  target_compile_options(project_warnings INTERFACE -Werror)
endif()
# gcc 12 at -O3 reports overlapping copies inside std::string concatenation
# that cannot happen (GCC bug 105329, fixed in 13); it fires in any Release build.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(project_warnings INTERFACE -Wno-restrict)
endif()
