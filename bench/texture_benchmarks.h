// Loading the textured corpus models (../shared/corpus/textured): the
// library's whole model load, images included, against stb_image decoding
// the same image files alone.
#pragma once

#include <string>

namespace bench {

struct TexturedCorpus {
  int models = 0;
  int images = 0;  // distinct files the models' materials resolve to
  double megapixels = 0;
};

std::string TexturedLoadBenchmarkName(bool library);

// Library: LoadModel and ReleaseModel of every model, on the library's null
// driver (parsing, finding, decoding, alpha planes and mipmaps; no device to
// upload to). Baseline: reading each distinct image file and
// stbi_load_from_memory to RGBA, then freeing it. False with the cause when
// the corpus is absent or unreadable.
bool RegisterTexturedLoadBenchmarks(const std::string& corpusDirectory, TexturedCorpus* corpus,
                                    std::string* error);

}  // namespace bench
