// Kept for code that includes the token replacement from its first home; it lives in text/ now.
#pragma once

#include "text/token_replace.h"
