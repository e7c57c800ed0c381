// The library's built-in model shader, vertex stage (vs_2_0): the Direct3D 9
// light model evaluated per vertex for the first four lights, with the
// registers of docs/shader-constants.md by the names of shadekit.hlsli. As in
// Direct3D 9, the lit colour (emissive + ambient + diffuse) and the specular
// colour leave separately, so that the pixel stage can modulate the first by
// the texture and add the second; vertex colours replace the material's
// diffuse where SHADEKIT_LIGHT_COUNT.y is 1.
//
// Normals go through the inverse transpose of the world matrix, so they stay
// perpendicular to the surface under a non-uniform scale.
#include "shadekit.hlsli"

struct VertexOut {
  float4 position : POSITION;
  float4 texcoord : TEXCOORD0;
  float4 lit : COLOR0;       // alpha: the diffuse colour's
  float4 specular : COLOR1;  // alpha 0: the pixel stage adds all four components
};

// One light slot's share of the lit and specular colours. Each slot is
// handled the same way whatever its type: directional lights (type 3) shine
// along -direction at full strength, the others from their position,
// attenuated within their range; an empty slot (type 0) adds nothing.
void AddLight(float3 P, float3 N, float3 V, float3 diffuseColor, float4 type, float4 position,
              float4 direction, float4 diffuse, float4 specular, float4 ambient, float4 range,
              float4 attenuation, inout float3 lit, inout float3 specularSum) {
  float directional = type.x >= 2.5;
  float used = 0 < type.x;
  float3 toLight = position.xyz - P;
  float d2 = dot(toLight, toLight);
  float inverseD = rsqrt(d2);
  float3 L = toLight * inverseD;
  float d = d2 * inverseD;
  // An empty slot has all attenuations 0: its denominator is raised to
  // 1e-20, as 1/0 would be infinite, and infinity times the slot's 0 is NaN,
  // which Direct3D 9 drivers turn into black.
  float strength = 1 / max(attenuation.x + attenuation.y * d + attenuation.z * d2, 1e-20);
  strength *= range.x >= d;
  L += directional * (-L - direction.xyz);
  strength += directional * (1 - strength);
  strength *= used;
  float NdotL = max(dot(N, L), 0);
  float NdotH = max(dot(N, normalize(V + L)), 0);
  float highlight = pow(NdotH, SHADEKIT_MATERIAL_POWER.x);
  lit += (ambient.rgb * SHADEKIT_MATERIAL_AMBIENT.rgb + diffuse.rgb * diffuseColor * NdotL) * strength;
  specularSum += specular.rgb * SHADEKIT_MATERIAL_SPECULAR.rgb * highlight * strength;
}

#define ADD_LIGHT(i)                                                                          \
  AddLight(P, N, V, diffuseColor.rgb, SHADEKIT_LIGHT##i##_TYPE, SHADEKIT_LIGHT##i##_POSITION, \
           SHADEKIT_LIGHT##i##_DIRECTION, SHADEKIT_LIGHT##i##_DIFFUSE,                        \
           SHADEKIT_LIGHT##i##_SPECULAR, SHADEKIT_LIGHT##i##_AMBIENT,                         \
           SHADEKIT_LIGHT##i##_RANGE, SHADEKIT_LIGHT##i##_ATTENUATION, lit, specular)

VertexOut main(float4 position : POSITION, float3 normal : NORMAL, float4 texcoord : TEXCOORD0,
               float4 color : COLOR0) {
  VertexOut o;
  o.position = mul(position, SHADEKIT_WORLD_VIEW_PROJECTION);
  o.texcoord = texcoord;
  float3 P = mul(position, SHADEKIT_WORLD).xyz;
  float3 N = normalize(mul(normal, (float3x3)SHADEKIT_WORLD_INVERSE_TRANSPOSE));
  float3 V = normalize(SHADEKIT_CAMERA_POSITION.xyz - P);
  // The diffuse colour: the material's, or the vertex's where asked.
  float4 diffuseColor = lerp(SHADEKIT_MATERIAL_DIFFUSE, color, SHADEKIT_LIGHT_COUNT.y);
  float3 lit = SHADEKIT_GLOBAL_AMBIENT.rgb * SHADEKIT_MATERIAL_AMBIENT.rgb +
               SHADEKIT_MATERIAL_EMISSIVE.rgb;
  float3 specular = 0;
  ADD_LIGHT(0);
  ADD_LIGHT(1);
  ADD_LIGHT(2);
  ADD_LIGHT(3);
  o.lit = saturate(float4(lit, diffuseColor.a));
  o.specular = saturate(float4(specular, 0));
  return o;
}
