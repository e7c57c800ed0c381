# The build options' older spellings (PLATFORM_BUILD_TESTS and so on) still
# work: each one given is taken as its SHADEKIT_* name, with one line saying
# so. Included before the options are declared.
include_guard(GLOBAL)
foreach(name BUILD_TESTS BUILD_FUZZERS BUILD_BENCHMARKS WARNINGS_AS_ERRORS HOST_TOOLS_DIR)
  if(DEFINED PLATFORM_${name} AND NOT DEFINED SHADEKIT_${name})
    message(DEPRECATION "PLATFORM_${name} is deprecated: read as SHADEKIT_${name}")
    set(SHADEKIT_${name} "${PLATFORM_${name}}")
  endif()
endforeach()
