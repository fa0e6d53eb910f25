// What a build of vintrel-fit is: its version, commit, build type and the instruction
// set its batch evaluation uses here.
#pragma once

#include <string>

namespace vintrel {

// "vintrel-fit 0.2.0\ncommit ...\nbuild ...\ninstruction set ...\n": the lines --version
// prints.
std::string version_text();

}  // namespace vintrel
