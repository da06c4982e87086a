#include "ParakeetModel.h"

#include <gtest/gtest.h>
