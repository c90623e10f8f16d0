#pragma once
// The OS layer: results, channels, error texts and configuration shared by every module.
// Narrower interfaces (processes, sockets, files) have headers of their own beside this one.

#include "platform/channel.hpp"
#include "platform/config.hpp"
#include "platform/os_error.hpp"
#include "platform/result.hpp"
