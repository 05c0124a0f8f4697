#pragma once
#include "../document/Doc.h"
