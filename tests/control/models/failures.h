// Shared helpers of the model tests: failures as "code text" lines.
#pragma once

#include <string>
#include <vector>

#include "control/models/validation.h"

namespace orvane::control::models {

inline std::vector<std::string> Lines(const ValidationResult& result) {
  std::vector<std::string> lines;
  if (!result) return lines;
  for (const ValidationError& failure : Flatten(*result)) {
    lines.push_back(std::to_string(failure.Code) + " " + failure.Message);
  }
  return lines;
}

}  // namespace orvane::control::models
