#pragma once
#include <model/document/Doc.h>
