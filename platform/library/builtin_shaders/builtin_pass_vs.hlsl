// The library's vertex stage of screen passes and 2D draws: the position is
// in clip space already, the texture coordinates pass on. Compiled for
// vs_2_0 (builtin_pass.vso, with a ps_2_0) and for vs_3_0 (builtin_pass3.vso:
// a ps_3_0 runs only with a vs_3_0).
struct VertexOut {
  float4 position : POSITION;
  float4 texcoord : TEXCOORD0;
};

VertexOut main(float4 position : POSITION, float4 texcoord : TEXCOORD0) {
  VertexOut o;
  o.position = position;
  o.texcoord = texcoord;
  return o;
}
