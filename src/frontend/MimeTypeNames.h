// Type names from the shared MIME database, installed as the engine's type-name service.
#pragma once

#include "common/Platform.h"

class TMimeTypeNames : public ITypeNames {
 public:
  std::string TypeName(const std::string& fileName, bool isFolder) override;
};
