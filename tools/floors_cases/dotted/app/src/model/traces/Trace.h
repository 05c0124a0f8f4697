#pragma once
#include "model/traces/../document/Doc.h"
