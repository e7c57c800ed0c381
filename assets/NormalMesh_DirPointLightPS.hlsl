// NormalMesh_DirPointLightPS.hlsl - the demo's pixel shader (ps_2_0),
// compiled at build time into NormalMesh_DirPointLightPS.pso.
//
// Per-pixel Direct3D 9 lighting (docs/shader-constants.md) of one directional
// and one point light:
//   colour = emissive + global ambient * mat ambient
//          + sum over the two lights of attenuation * (mat ambient * light ambient
//              + mat diffuse * light diffuse * max(0, N.L)
//              + mat specular * light specular * max(0, N.H)^power)
//   N = normalise(world normal), V = normalise(camera - P),
//   H = normalise(V + L), clamped to [0, 1], alpha = mat diffuse alpha.
//
// The light slots are fixed, not looked up by type: the demo switches the
// library's default light off and then creates the directional light and the
// point light, in that order, so light 0 is directional (L = -direction,
// attenuation 1) and light 1 is the point light (L towards its position,
// attenuation 1 / (a0 + a1 d + a2 d^2) within the range, 0 beyond). A missing
// light reads as zeros and adds nothing.
//
// 53 of ps_2_0's 64 arithmetic slots (normalize and pow take 3 each), no
// texture instructions.
#define SHADEKIT_PIXEL_SHADER
#include "shadekit.hlsli"

// One light's ambient, diffuse and specular terms, before attenuation.
float3 Shade(float3 N, float3 V, float3 L, float4 ambient, float4 diffuse, float4 specular) {
  float3 H = normalize(V + L);
  float2 d = max(float2(dot(N, L), dot(N, H)), 0);  // N.L, N.H
  float highlight = pow(d.y, SHADEKIT_MATERIAL_POWER.x);
  return SHADEKIT_MATERIAL_AMBIENT.rgb * ambient.rgb +
         SHADEKIT_MATERIAL_DIFFUSE.rgb * diffuse.rgb * d.x +
         SHADEKIT_MATERIAL_SPECULAR.rgb * specular.rgb * highlight;
}

float4 main(float3 worldPosition : TEXCOORD0, float3 worldNormal : TEXCOORD1) : COLOR {
  float3 N = normalize(worldNormal);
  float3 V = normalize(SHADEKIT_CAMERA_POSITION.xyz - worldPosition);
  float3 color =
      SHADEKIT_GLOBAL_AMBIENT.rgb * SHADEKIT_MATERIAL_AMBIENT.rgb + SHADEKIT_MATERIAL_EMISSIVE.rgb;

  // Light 0, directional: L = -direction, attenuation 1.
  color += Shade(N, V, -SHADEKIT_LIGHT0_DIRECTION.xyz, SHADEKIT_LIGHT0_AMBIENT,
                 SHADEKIT_LIGHT0_DIFFUSE, SHADEKIT_LIGHT0_SPECULAR);

  // Light 1, point: L = normalise(position - P), d = |position - P|.
  float3 toLight = SHADEKIT_LIGHT1_POSITION.xyz - worldPosition;
  float d2 = dot(toLight, toLight);
  float inverseD = rsqrt(d2);
  float3 L = toLight * inverseD;
  float d = d2 * inverseD;
  float3 a = SHADEKIT_LIGHT1_ATTENUATION.xyz;
  float attenuation = d <= SHADEKIT_LIGHT1_RANGE.x ? 1 / (a.x + a.y * d + a.z * d2) : 0;
  color += Shade(N, V, L, SHADEKIT_LIGHT1_AMBIENT, SHADEKIT_LIGHT1_DIFFUSE,
                 SHADEKIT_LIGHT1_SPECULAR) * attenuation;

  // Colour and alpha saturated where each is made: saturating the float4
  // would take one more mov.
  return float4(saturate(color), saturate(SHADEKIT_MATERIAL_DIFFUSE.a));
}
