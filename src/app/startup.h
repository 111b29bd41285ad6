#pragma once

class Desktop;
class StampreelApplication;

// Start-up after the application object exists: the named lock, the main
// window, the message loop. Returns the process's exit code.
int RunStampreel(StampreelApplication& app, Desktop& desktop);
