// Whole logical files of a container for the container tests: read in one call.
#pragma once

#include <string>
#include <vector>

#include "qwCompoundFile.h"

namespace brindex::testing {

// The content of Name; empty when it cannot be opened.
inline std::vector<uint8_t> ReadWholeFile(TqwCompoundFileIntf& cf, const std::u16string& name) {
  TqwHandle handle = cf.OpenFile(name, 0);
  if (handle < 0) return {};
  std::vector<uint8_t> data(static_cast<size_t>(cf.GetFileSize(handle)));
  int32_t read = cf.FileRead(handle, 0, data.data(), static_cast<int32_t>(data.size()));
  cf.CloseFile(handle);
  data.resize(read < 0 ? 0 : static_cast<size_t>(read));
  return data;
}

}  // namespace brindex::testing
