#pragma once

namespace parlandrix::app {

// Assembles the application and runs its event loop; the process ends inside it.
[[noreturn]] void run();

}  // namespace parlandrix::app
