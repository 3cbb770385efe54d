// The host API of the library, all in one include.
#pragma once

#include "VTClient.h"
#include "VTClientConfiguration.h"
#include "VTError.h"
#include "VTLogLevel.h"
#include "VTMediaConfiguration.h"
#include "VTUser.h"
#include "VTUserConfiguration.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/AssertionHandler.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSObject.h"
