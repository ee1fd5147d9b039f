// The XML-valued members of the settings record that have their own types.
#pragma once

#include "Kestrum/DbEngine30/NotifyParams.h"
