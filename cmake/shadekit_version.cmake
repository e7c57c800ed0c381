# The one place the version is written: the top-level project() and platform/
# (when another project adds that folder alone) both take it from here, and
# the build writes it into shadekit_version.h for the public header.
include_guard(GLOBAL)
set(SHADEKIT_VERSION 0.1.0)
