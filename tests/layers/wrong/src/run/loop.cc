#include "run/loop.h"

#include <sys/stat.h>
#include <zlib.h>

#include "loop.h"
#include "files/disk.h"
#include "version.h"
