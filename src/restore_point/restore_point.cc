#include "restore_point/restore_point.h"

namespace savr::restore_point {

Error CreateRestorePoint(const std::string&, const std::string&, Duration) {
  return Error::New("restore point creation is not available yet");
}

}  // namespace savr::restore_point
