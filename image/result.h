// What a file operation of the image library reports back.
#pragma once

#include <string>

namespace velmir::image {

struct Result {
  bool ok = true;
  // When !ok: what failed, naming the file and, for record files, the line.
  std::string error;

  static Result Ok() { return {}; }
  static Result Fail(std::string text) { return {false, std::move(text)}; }
};

}  // namespace velmir::image
