#include "main/root.h"

namespace savr {

int Main(int, char**) { return 0; }

}  // namespace savr
