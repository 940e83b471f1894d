#include "core/file_names.h"

#include <gtest/gtest.h>
