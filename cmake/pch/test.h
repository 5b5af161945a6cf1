// The precompiled header of the test programs: the common one and GoogleTest/GoogleMock.
#include "common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
