# Assembling Direct3D 9 shader assembly with the project's shader-assembler
# at build time, and embedding bytecode into C++.
include_guard(GLOBAL)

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

# Assembles every shader in SOURCE_DIR and writes OUTPUT, a C++ fragment with
# one array per shader: NAME.vsa becomes kNameVertexShader and NAME.psa
# kNamePixelShader (builtin_model.vsa: kBuiltinModelVertexShader).
function(embed_shaders SOURCE_DIR OUTPUT)
  assemble_shaders(${SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/assembled bytecode_files)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_bytecode.cmake)
  add_custom_command(
    OUTPUT ${OUTPUT}
    COMMAND ${CMAKE_COMMAND} "-DINPUTS=${bytecode_files}" -DOUTPUT=${OUTPUT} -P ${script}
    DEPENDS ${bytecode_files} ${script}
    COMMENT "Embedding the shaders of ${SOURCE_DIR}"
    VERBATIM)
endfunction()
