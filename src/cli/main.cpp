#include "cli/CommandLine.h"
#include "cli/ProcessLimits.h"

#include <clocale>

int main(int argc, char** argv) {
    // First of all: a closed standard error must not be taken over by a file opened later.
    OpenStandardDescriptors();
    std::setlocale(LC_ALL, "");
    return RunWithinProcessLimits(argc, argv, &RunCommandLine);
}
