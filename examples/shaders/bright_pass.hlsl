// What glows: the scene's colour above the threshold, the rest black.
float threshold : register(c0);  // in x
sampler2D scene : register(s0);

float4 main(float2 uv : TEXCOORD0) : COLOR {
  return float4(max(tex2D(scene, uv).rgb - threshold, 0), 1);
}
