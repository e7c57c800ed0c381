// NormalMesh_DirPointLightVS.hlsl - the demo's vertex shader (vs_2_0),
// compiled at build time into NormalMesh_DirPointLightVS.vso.
//
// The vertex half of per-pixel lighting: it only transforms. The pixel shader
// (NormalMesh_DirPointLightPS.hlsl) does all the lighting from the world-space
// position and normal passed on here. 11 instruction slots, no temporaries.
#include "shadekit.hlsli"

struct VertexOut {
  float4 position : POSITION;        // clip space
  float4 worldPosition : TEXCOORD0;  // (x, y, z, 1)
  // Not normalised: the world matrix's 3 x 3 part is enough for rotations and
  // translations, and the pixel shader normalises after interpolation anyway.
  float3 worldNormal : TEXCOORD1;
};

VertexOut main(float4 position : POSITION, float3 normal : NORMAL) {
  VertexOut o;
  o.position = mul(position, SHADEKIT_WORLD_VIEW_PROJECTION);
  o.worldPosition = mul(position, SHADEKIT_WORLD);
  o.worldNormal = mul(normal, (float3x3)SHADEKIT_WORLD);
  return o;
}
