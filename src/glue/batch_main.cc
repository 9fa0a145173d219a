// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// talvorin-batch: see glue/glue.h and talvorin-batch(8).

#include <string>
#include <vector>

#include "glue/glue.h"

int main(int argc, char** argv) {
  return talvorin::glue::BatchMain(talvorin::glue::LinuxSystem(),
                                   std::vector<std::string>(argv, argv + argc));
}
