#pragma once

// The version line of the About box, trailing space included.
extern const char* const VELORIN_VERSION_TEXT;
extern const char* const VELORIN_HOME_PAGE;
