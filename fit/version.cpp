#include "fit/version.h"

#include "commit.h"

namespace vintrel {

std::string version_text() {
  std::string build = VINTREL_BUILD_TYPE;
  return std::string("vintrel-fit ") + VINTREL_VERSION + "\ncommit " + VINTREL_COMMIT + "\nbuild " +
         (build.empty() ? "without a build type" : build) + "\n";
}

}  // namespace vintrel
