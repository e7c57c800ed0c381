// The library's pixel stage of 2D draws: the image at s0 as it is.
sampler2D image : register(s0);

float4 main(float2 texcoord : TEXCOORD0) : COLOR {
  return tex2D(image, texcoord);
}
