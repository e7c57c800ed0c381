# The system packages the project builds against, found once for every
# directory: pkg-config's imported targets are GLOBAL so that the fuzzers and
# the benchmarks link the same targets as the library.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
if(NOT WIN32)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET GLOBAL fontconfig)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET GLOBAL freetype2)
  pkg_check_modules(MOJOSHADER REQUIRED IMPORTED_TARGET GLOBAL mojoshader)
  pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET GLOBAL sdl2)
  find_package(OpenGL REQUIRED)
endif()
