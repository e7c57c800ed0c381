// The library's built-in model shader, pixel stage (ps_2_0): the texture at
// s0 (white for untextured materials) times the lit colour, plus the specular
// colour, as Direct3D 9's default texture stage does. The vertex stage leaves
// the specular alpha 0, so adding all of it keeps the alpha the lit one.
#define SHADEKIT_PIXEL_SHADER
#include "shadekit.hlsli"

float4 main(float2 texcoord : TEXCOORD0, float4 lit : COLOR0, float4 specular : COLOR1) : COLOR {
  return tex2D(SHADEKIT_TEXTURE, texcoord) * lit + specular;
}
