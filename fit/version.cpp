/*
 * Joins the build's constants and the SIMD level, queried on each call, into four newline-ended
 * lines.
 */
#include "fit/version.h"

#include "commit.h"
#include "engine/simd.h"

namespace vintrel {

// An empty build type reads "build without a build type".
std::string version_text() {
  std::string build = VINTREL_BUILD_TYPE;
  return std::string("vintrel-fit ") + VINTREL_VERSION + "\ncommit " + VINTREL_COMMIT + "\nbuild " +
         (build.empty() ? "without a build type" : build) + "\ninstruction set " +
         simd_level_name(simd_level()) + "\n";
}

}  // namespace vintrel
