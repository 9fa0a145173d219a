// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// talvorin-deliver: see glue/glue.h and talvorin-deliver(8).

#include <string>
#include <vector>

#include "glue/glue.h"

int main(int argc, char** argv) {
  return talvorin::glue::DeliverMain(talvorin::glue::LinuxSystem(),
                                     std::vector<std::string>(argv, argv + argc));
}
