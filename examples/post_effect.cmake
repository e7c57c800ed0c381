# The post-effect example, built with the project (the Windows build too)
# into bin/, beside the demo's box model, with its pixel shaders compiled
# from examples/shaders/ next to it.
add_executable(post-effect ${CMAKE_CURRENT_LIST_DIR}/post_effect.cpp)
target_link_libraries(post-effect PRIVATE shadekit project_warnings)
set(POST_EFFECT_SHADERS)
foreach(name bright_pass blur composite)
  compile_shader(${CMAKE_CURRENT_LIST_DIR}/shaders/${name}.hlsl ps_2_0 ${SHADEKIT_BIN_DIR}/${name}.pso)
  list(APPEND POST_EFFECT_SHADERS ${SHADEKIT_BIN_DIR}/${name}.pso)
endforeach()
add_custom_target(post_effect_shaders ALL DEPENDS ${POST_EFFECT_SHADERS})
add_dependencies(post-effect post_effect_shaders assets)
