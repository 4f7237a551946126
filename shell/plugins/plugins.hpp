#pragma once

// Every plug-in of the shell, for the program to register in its order.

#include "plugins/logging.hpp"
#include "plugins/notifier.hpp"
#include "plugins/opener.hpp"
#include "plugins/process.hpp"
#include "plugins/single_instance.hpp"
#include "plugins/store.hpp"
#include "plugins/updater.hpp"
