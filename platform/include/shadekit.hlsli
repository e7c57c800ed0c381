// The registers shadekit fills before each model draw, by name, for HLSL
// shaders: #include "shadekit.hlsli" and read SHADEKIT_WORLD_VIEW_PROJECTION
// and the rest; the compiler lays the shader's own uniforms around them.
// Vertex shaders get the vertex registers; define SHADEKIT_PIXEL_SHADER
// before the #include in a pixel shader for the pixel registers (the two
// stages hold the camera, material and lights in different registers).
// The layout and what each register holds: docs/shader-constants.md.
//
// The matrices are column major (the compiler's default), as the library
// stores them: mul(position, SHADEKIT_WORLD_VIEW_PROJECTION). Each light slot
// is eight registers, SHADEKIT_LIGHTi_TYPE to SHADEKIT_LIGHTi_ATTENUATION.
#ifndef SHADEKIT_HLSLI
#define SHADEKIT_HLSLI

#ifndef SHADEKIT_PIXEL_SHADER
// Vertex shaders: c0-c127 are the library's, c128 on the program's.
float4x4 SHADEKIT_WORLD_VIEW_PROJECTION : register(c0);
float4x4 SHADEKIT_WORLD : register(c4);
float4x4 SHADEKIT_VIEW : register(c8);
float4x4 SHADEKIT_PROJECTION : register(c12);
float4x4 SHADEKIT_WORLD_VIEW : register(c16);
float4x4 SHADEKIT_WORLD_INVERSE_TRANSPOSE : register(c28);
float4 SHADEKIT_CAMERA_POSITION : register(c20);
float4 SHADEKIT_MATERIAL_DIFFUSE : register(c21);
float4 SHADEKIT_MATERIAL_AMBIENT : register(c22);
float4 SHADEKIT_MATERIAL_SPECULAR : register(c23);
float4 SHADEKIT_MATERIAL_EMISSIVE : register(c24);
float4 SHADEKIT_MATERIAL_POWER : register(c25);
float4 SHADEKIT_GLOBAL_AMBIENT : register(c26);
float4 SHADEKIT_LIGHT_COUNT : register(c27);
float4 SHADEKIT_LIGHT0_TYPE : register(c32);
float4 SHADEKIT_LIGHT0_POSITION : register(c33);
float4 SHADEKIT_LIGHT0_DIRECTION : register(c34);
float4 SHADEKIT_LIGHT0_DIFFUSE : register(c35);
float4 SHADEKIT_LIGHT0_SPECULAR : register(c36);
float4 SHADEKIT_LIGHT0_AMBIENT : register(c37);
float4 SHADEKIT_LIGHT0_RANGE : register(c38);
float4 SHADEKIT_LIGHT0_ATTENUATION : register(c39);
float4 SHADEKIT_LIGHT1_TYPE : register(c40);
float4 SHADEKIT_LIGHT1_POSITION : register(c41);
float4 SHADEKIT_LIGHT1_DIRECTION : register(c42);
float4 SHADEKIT_LIGHT1_DIFFUSE : register(c43);
float4 SHADEKIT_LIGHT1_SPECULAR : register(c44);
float4 SHADEKIT_LIGHT1_AMBIENT : register(c45);
float4 SHADEKIT_LIGHT1_RANGE : register(c46);
float4 SHADEKIT_LIGHT1_ATTENUATION : register(c47);
float4 SHADEKIT_LIGHT2_TYPE : register(c48);
float4 SHADEKIT_LIGHT2_POSITION : register(c49);
float4 SHADEKIT_LIGHT2_DIRECTION : register(c50);
float4 SHADEKIT_LIGHT2_DIFFUSE : register(c51);
float4 SHADEKIT_LIGHT2_SPECULAR : register(c52);
float4 SHADEKIT_LIGHT2_AMBIENT : register(c53);
float4 SHADEKIT_LIGHT2_RANGE : register(c54);
float4 SHADEKIT_LIGHT2_ATTENUATION : register(c55);
float4 SHADEKIT_LIGHT3_TYPE : register(c56);
float4 SHADEKIT_LIGHT3_POSITION : register(c57);
float4 SHADEKIT_LIGHT3_DIRECTION : register(c58);
float4 SHADEKIT_LIGHT3_DIFFUSE : register(c59);
float4 SHADEKIT_LIGHT3_SPECULAR : register(c60);
float4 SHADEKIT_LIGHT3_AMBIENT : register(c61);
float4 SHADEKIT_LIGHT3_RANGE : register(c62);
float4 SHADEKIT_LIGHT3_ATTENUATION : register(c63);
float4 SHADEKIT_LIGHT4_TYPE : register(c64);
float4 SHADEKIT_LIGHT4_POSITION : register(c65);
float4 SHADEKIT_LIGHT4_DIRECTION : register(c66);
float4 SHADEKIT_LIGHT4_DIFFUSE : register(c67);
float4 SHADEKIT_LIGHT4_SPECULAR : register(c68);
float4 SHADEKIT_LIGHT4_AMBIENT : register(c69);
float4 SHADEKIT_LIGHT4_RANGE : register(c70);
float4 SHADEKIT_LIGHT4_ATTENUATION : register(c71);
float4 SHADEKIT_LIGHT5_TYPE : register(c72);
float4 SHADEKIT_LIGHT5_POSITION : register(c73);
float4 SHADEKIT_LIGHT5_DIRECTION : register(c74);
float4 SHADEKIT_LIGHT5_DIFFUSE : register(c75);
float4 SHADEKIT_LIGHT5_SPECULAR : register(c76);
float4 SHADEKIT_LIGHT5_AMBIENT : register(c77);
float4 SHADEKIT_LIGHT5_RANGE : register(c78);
float4 SHADEKIT_LIGHT5_ATTENUATION : register(c79);
float4 SHADEKIT_LIGHT6_TYPE : register(c80);
float4 SHADEKIT_LIGHT6_POSITION : register(c81);
float4 SHADEKIT_LIGHT6_DIRECTION : register(c82);
float4 SHADEKIT_LIGHT6_DIFFUSE : register(c83);
float4 SHADEKIT_LIGHT6_SPECULAR : register(c84);
float4 SHADEKIT_LIGHT6_AMBIENT : register(c85);
float4 SHADEKIT_LIGHT6_RANGE : register(c86);
float4 SHADEKIT_LIGHT6_ATTENUATION : register(c87);
float4 SHADEKIT_LIGHT7_TYPE : register(c88);
float4 SHADEKIT_LIGHT7_POSITION : register(c89);
float4 SHADEKIT_LIGHT7_DIRECTION : register(c90);
float4 SHADEKIT_LIGHT7_DIFFUSE : register(c91);
float4 SHADEKIT_LIGHT7_SPECULAR : register(c92);
float4 SHADEKIT_LIGHT7_AMBIENT : register(c93);
float4 SHADEKIT_LIGHT7_RANGE : register(c94);
float4 SHADEKIT_LIGHT7_ATTENUATION : register(c95);
#else
// Pixel shaders: c0-c23 are the library's, c24 on the program's.
float4 SHADEKIT_CAMERA_POSITION : register(c0);
float4 SHADEKIT_MATERIAL_DIFFUSE : register(c1);
float4 SHADEKIT_MATERIAL_AMBIENT : register(c2);
float4 SHADEKIT_MATERIAL_SPECULAR : register(c3);
float4 SHADEKIT_MATERIAL_EMISSIVE : register(c4);
float4 SHADEKIT_MATERIAL_POWER : register(c5);
float4 SHADEKIT_GLOBAL_AMBIENT : register(c6);
float4 SHADEKIT_LIGHT_COUNT : register(c7);
float4 SHADEKIT_LIGHT0_TYPE : register(c8);
float4 SHADEKIT_LIGHT0_POSITION : register(c9);
float4 SHADEKIT_LIGHT0_DIRECTION : register(c10);
float4 SHADEKIT_LIGHT0_DIFFUSE : register(c11);
float4 SHADEKIT_LIGHT0_SPECULAR : register(c12);
float4 SHADEKIT_LIGHT0_AMBIENT : register(c13);
float4 SHADEKIT_LIGHT0_RANGE : register(c14);
float4 SHADEKIT_LIGHT0_ATTENUATION : register(c15);
float4 SHADEKIT_LIGHT1_TYPE : register(c16);
float4 SHADEKIT_LIGHT1_POSITION : register(c17);
float4 SHADEKIT_LIGHT1_DIRECTION : register(c18);
float4 SHADEKIT_LIGHT1_DIFFUSE : register(c19);
float4 SHADEKIT_LIGHT1_SPECULAR : register(c20);
float4 SHADEKIT_LIGHT1_AMBIENT : register(c21);
float4 SHADEKIT_LIGHT1_RANGE : register(c22);
float4 SHADEKIT_LIGHT1_ATTENUATION : register(c23);
#endif

// Model draws bind the material's texture to s0 and its bump image to s1.
sampler2D SHADEKIT_TEXTURE : register(s0);
sampler2D SHADEKIT_BUMP_TEXTURE : register(s1);

#endif
