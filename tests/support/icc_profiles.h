// ICC profiles as lcms2 writes them, for the files that carry one.
#pragma once

#include <lcms2.h>

#include "tests/support/tiff_files.h"

namespace testing_support {

// The profile's bytes; the profile is closed.
inline Bytes SavedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace testing_support
