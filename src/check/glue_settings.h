// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// The glue's settings as a run started by the glue gets them, on the machine the check sees.

#ifndef TALVORIN_CHECK_GLUE_SETTINGS_H_
#define TALVORIN_CHECK_GLUE_SETTINGS_H_

#include <string_view>

#include "glue/settings.h"

namespace talvorin {

class Platform;

// The glue's settings file (TALVORIN_GLUE_CONF, else the default), read.
glue::Settings ReadGlueSettings(Platform& platform);

// `key` from the environment, else from `settings`; a variable set to nothing counts as unset,
// as the platform cannot tell the two apart.
glue::Setting GlueSettingOf(Platform& platform, const glue::Settings& settings,
                            std::string_view key);

}  // namespace talvorin

#endif  // TALVORIN_CHECK_GLUE_SETTINGS_H_
