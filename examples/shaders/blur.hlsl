// One direction of a five-tap Gaussian blur.
float2 texelStep : register(c0);  // one texel along the blur
sampler2D source : register(s0);

static const float weights[3] = {0.375, 0.25, 0.0625};

float4 main(float2 uv : TEXCOORD0) : COLOR {
  float4 colour = tex2D(source, uv) * weights[0];
  for (int i = 1; i < 3; ++i) {
    colour += tex2D(source, uv + i * texelStep) * weights[i];
    colour += tex2D(source, uv - i * texelStep) * weights[i];
  }
  return colour;
}
