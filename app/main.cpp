// The veskar executable.
#include "veskar/shell/startup.hpp"

int main(int argc, char** argv) { return veskar::run_veskar(argc, argv, &veskar::build_app_context); }
