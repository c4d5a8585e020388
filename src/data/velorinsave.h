#pragma once

#include "safesave.h"
#include "velorinformat.h"

#include <functional>
#include <string>

class CVelorinTempFile;

// Writes every record of the working file `from` (from where it stands) as a .velorin file at
// `path` with `header`, through CSafeSave: the target is replaced only once the whole file is on
// the disk. `step` is called once per record. A read failure of `from` fails the save too.
SaveResult SaveVelorinSafely(CVelorinTempFile& from, const std::string& path, const VelorinHeader& header,
    const std::function<void()>& step = {});
