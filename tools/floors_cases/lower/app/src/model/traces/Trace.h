#pragma once
#include "../units/Unit.h"
#include <model/units/Unit.h>
#include <sys/mman.h>
#include "./Other.h"
