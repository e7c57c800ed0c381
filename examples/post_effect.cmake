# The post-effect example, built with the project (the Windows build too)
# into bin/, beside the demo's box model, with its pixel shaders built from
# examples/shaders/ next to it: compiled from HLSL, or assembled where the
# hand-written assembly takes fewer instruction slots than the compiler's.
add_executable(post-effect ${CMAKE_CURRENT_LIST_DIR}/post_effect.cpp)
target_link_libraries(post-effect PRIVATE shadekit project_warnings)
compile_shader(${CMAKE_CURRENT_LIST_DIR}/shaders/bright_pass.hlsl ps_2_0 ${SHADEKIT_BIN_DIR}/bright_pass.pso)
set(POST_EFFECT_SHADERS ${SHADEKIT_BIN_DIR}/bright_pass.pso)
foreach(name blur composite)
  assemble_shader(${CMAKE_CURRENT_LIST_DIR}/shaders/${name}.psa ${SHADEKIT_BIN_DIR}/${name}.pso)
  list(APPEND POST_EFFECT_SHADERS ${SHADEKIT_BIN_DIR}/${name}.pso)
endforeach()
add_custom_target(post_effect_shaders ALL DEPENDS ${POST_EFFECT_SHADERS})
add_dependencies(post-effect post_effect_shaders assets)
