// Moved to tests/support, where what several tests share lives; this name stays for tests written against it.
#pragma once

#include "../support/xvfb_server.h"
