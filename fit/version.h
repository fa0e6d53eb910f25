// What a build of vintrel-fit is: its version, commit and build type.
#pragma once

#include <string>

namespace vintrel {

// "vintrel-fit 0.2.0\ncommit ...\nbuild ...\n": the lines --version prints.
std::string version_text();

}  // namespace vintrel
