// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// talvorin-serve: see glue/glue.h and talvorin-serve(8).

#include <string>
#include <vector>

#include "glue/glue.h"

int main(int argc, char** argv) {
  return talvorin::glue::ServeMain(talvorin::glue::LinuxSystem(),
                                   std::vector<std::string>(argv, argv + argc));
}
