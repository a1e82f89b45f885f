/*
 * Passes the arguments after the program name to quillory::run.
 */
#include <string>
#include <vector>

#include "app/application.h"

int main(int argc, char** argv) { quillory::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); }
