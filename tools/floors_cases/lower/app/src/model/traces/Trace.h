#pragma once
#include <model/units/Unit.h>
#include <sys/mman.h>

#include "../units/Unit.h"
#include "./Other.h"
#include "model/traces/../units/Unit.h"
