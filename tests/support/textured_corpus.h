// What the models of the shared corpus's textured/ folder make the library
// say, for the tests that load them.
#pragma once

#include <string>

namespace test_support {

// The stderr of loading a model of textured/, as the corpus README describes
// its images: one line for the image that is missing, one for the name its
// author wrote as an absolute Windows path, read as the file of that name
// beside the model; nothing for the others. folder is textured/ as the
// program is given it ("Z:" before it under Wine).
inline std::string TexturedCorpusErrors(const std::string& folder, const std::string& model) {
  const std::string start = "LoadModel: " + folder + "/" + model + ": tex ";
  if (model == "vastspace-defender.mqo") {
    return start + "steelface.bmp: not found (looked for " + folder + "/steelface.bmp)\n";
  }
  if (model == "lsbattle-cube.mqo") {
    return start + R"(C:\Users\Daiju\Dropbox\kiclab\python\sogebu\buturi\img\cube\check.png)" +
           ": outside the model's folder; read as " + folder + "/check.png instead\n";
  }
  return "";
}

}  // namespace test_support
