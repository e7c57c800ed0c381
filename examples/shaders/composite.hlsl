// The scene with its blurred glow added, strength times as strong.
float strength : register(c0);  // in x
sampler2D scene : register(s0);
sampler2D glow : register(s1);

float4 main(float2 uv : TEXCOORD0) : COLOR {
  float4 colour = tex2D(scene, uv);
  colour.rgb += tex2D(glow, uv).rgb * strength;
  return colour;
}
