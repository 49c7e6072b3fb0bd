// How a strip decoder ended: DecodeStatus, which ReadStrip hands on to the caller.
#pragma once

#include "tiff/imgwork.h"
