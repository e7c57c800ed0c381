// Direct3D 9 register types as shader bytecode numbers them
// (D3DSHADER_PARAM_REGISTER_TYPE), for what reads and what writes it.
#pragma once

namespace shadekit {

enum RegisterType : int {
  kTemp = 0,
  kInput = 1,
  kConst = 2,
  kAddressOrTexture = 3,
  kRasterizerOut = 4,
  kAttributeOut = 5,
  kOutput = 6,
  kConstInt = 7,
  kColorOut = 8,
  kDepthOut = 9,
  kSampler = 10,
  kConstBool = 14,
  kLoop = 15,
  kMisc = 17,
  kLabel = 18,
  kPredicate = 19,
};

}  // namespace shadekit
