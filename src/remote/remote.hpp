#pragma once
// Remote Access to the account service: the device API, the device credentials in account.bin,
// registration and the polling session that runs the jobs account users start.

#include "remote/access.hpp"
#include "remote/app_binding.hpp"
#include "remote/credentials.hpp"
#include "remote/device_api.hpp"
#include "remote/session.hpp"
