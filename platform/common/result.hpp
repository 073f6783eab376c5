// Kept for keldrin-services until it includes <keldrin/base/result.hpp> itself.
#pragma once

#include "base/include/keldrin/base/result.hpp"
