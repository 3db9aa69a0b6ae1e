#pragma once
// Small helpers for the test environment that tests/run-isolated.sh prepares.
#include <QString>

namespace TestEnv {
// The folder holding stand-ins of outside programs (the build installs them there).
QString testPathDir();
// Puts testPathDir() in front of this process's PATH, so programs started later find the stand-ins.
void preferTestPrograms();
}
