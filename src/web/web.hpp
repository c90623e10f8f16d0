#pragma once
// The LAN web server: its settings, TLS, request handling, login and sessions. Started from
// the GUI thread; requests are handled on its listener threads.

#include "web/auth.hpp"
#include "web/certificate.hpp"
#include "web/request.hpp"
#include "web/server.hpp"
#include "web/settings.hpp"
