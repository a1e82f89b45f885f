#include "app/application.h"

int main() { quillory::run(); }
