// The outbound client lives in common/ so that the connector uses the same one.
#pragma once

#include "common/TCPQuery.h"
