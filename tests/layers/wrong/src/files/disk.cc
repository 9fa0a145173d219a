#include "files/disk.h"

#include <unistd.h>

#include "run/loop.h"
#include "text/text.h"
