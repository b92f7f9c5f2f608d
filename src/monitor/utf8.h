// Kept for code that includes the UTF-8 stepping from its first home; it lives in text/ now.
#pragma once

#include "text/utf8.h"
