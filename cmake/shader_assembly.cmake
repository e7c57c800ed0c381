# Compiling HLSL with the project's shader-compiler and assembling Direct3D 9
# shader assembly with its shader-assembler at build time, and embedding
# bytecode into C++.
include_guard(GLOBAL)

# shadekit.hlsli's folder, the -I of every compiled shader.
set(SHADEKIT_HLSL_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/../platform/include)
cmake_path(NORMAL_PATH SHADEKIT_HLSL_INCLUDE_DIR)

# Adds the command that compiles the HLSL SOURCE for PROFILE (vs_2_0, ps_2_0,
# ...) into OUTPUT. A cross build runs the host build's compiler.
function(compile_shader SOURCE PROFILE OUTPUT)
  get_filename_component(name ${OUTPUT} NAME)
  get_filename_component(directory ${OUTPUT} DIRECTORY)
  if(CMAKE_CROSSCOMPILING)
    set(compiler host-shader-compiler)
  else()
    set(compiler shader-compiler)
  endif()
  add_custom_command(
    OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${compiler} -T ${PROFILE} -I ${SHADEKIT_HLSL_INCLUDE_DIR} -o ${OUTPUT} ${SOURCE}
    DEPENDS ${compiler} ${SOURCE} ${SHADEKIT_HLSL_INCLUDE_DIR}/shadekit.hlsli
    COMMENT "Compiling ${name}"
    VERBATIM)
endfunction()

# Adds the command that assembles SOURCE (.vsa or .psa) into OUTPUT.
function(assemble_shader SOURCE OUTPUT)
  get_filename_component(name ${OUTPUT} NAME)
  get_filename_component(directory ${OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND shader-assembler ${SOURCE} ${OUTPUT}
    DEPENDS shader-assembler ${SOURCE}
    COMMENT "Assembling ${name}"
    VERBATIM)
endfunction()

# Assembles every .vsa and .psa in SOURCE_DIR into a .vso or .pso of the same
# name in OUTPUT_DIR; sets OUTPUTS_VAR to their paths.
function(assemble_shaders SOURCE_DIR OUTPUT_DIR OUTPUTS_VAR)
  file(GLOB sources CONFIGURE_DEPENDS ${SOURCE_DIR}/*.vsa ${SOURCE_DIR}/*.psa)
  set(outputs)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(extension ${source} LAST_EXT)
    string(REPLACE "sa" "so" extension ${extension})
    assemble_shader(${source} ${OUTPUT_DIR}/${name}${extension})
    list(APPEND outputs ${OUTPUT_DIR}/${name}${extension})
  endforeach()
  set(${OUTPUTS_VAR} ${outputs} PARENT_SCOPE)
endfunction()

# Writes OUTPUT, a C++ fragment with one array per bytecode file after it:
# NAME.vso becomes kNameVertexShader and NAME.pso kNamePixelShader
# (builtin_model.vso: kBuiltinModelVertexShader).
function(embed_bytecode OUTPUT)
  get_filename_component(name ${OUTPUT} NAME)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_bytecode.cmake)
  add_custom_command(
    OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${ARGN}" -DOUTPUT=${OUTPUT} -P ${script}
    DEPENDS ${ARGN} ${script}
    COMMENT "Embedding shader bytecode in ${name}"
    VERBATIM)
endfunction()

# Assembles every shader in SOURCE_DIR and embeds them as embed_bytecode does
# (NAME.vsa: kNameVertexShader).
function(embed_shaders SOURCE_DIR OUTPUT)
  assemble_shaders(${SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/assembled bytecode_files)
  embed_bytecode(${OUTPUT} ${bytecode_files})
endfunction()
